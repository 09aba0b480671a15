// The names stored after a module (song_trailer.h).
#include "module/song_trailer.h"

#include <cstring>

#include "base/byte_order.h"

namespace zumq {

namespace {

// Packs a song's title, author, track names and instrument names into a block appended after the
// module's bytes, and reads them back. Each name is an entry of kind, index, length byte and text;
// a footer holding the entries' total size and a magic closes the block, so it can be found from
// the end of the file. One reader knows where the module ends and refuses anything malformed with
// an offset; the other works that position out from the footer and calls the first, giving an
// empty result on failure.
constexpr char kMagic[4] = {'Z', 'Q', 'N', 'M'};
constexpr size_t kFooterBytes = 8;  // the entry count and the magic
enum TrailerKind : uint8_t { kTitle = 1, kAuthor = 2, kTrackName = 3, kInstrumentName = 4 };

// Length of the well-formed UTF-8 sequence at text[i] that is not a control character, or 0.
size_t printableSequenceLength(const std::string& text, size_t i) {
    const unsigned char lead = text[i];
    if (lead < 0x20 || lead == 0x7F) return 0;
    // Leads 0x80..0xC1 are continuation bytes or overlong forms, and those above 0xF4 would pass
    // U+10FFFF, so they get length 0.
    const size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
    if (length == 1) return 1;
    const unsigned char second = text[i + 1];
    // The second byte rules out what the lead alone cannot: overlong forms after E0 and F0,
    // surrogates after ED, and values above U+10FFFF after F4.
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
        (lead == 0xF4 && second > 0x8F) || (lead == 0xC2 && second < 0xA0))  // C1 controls
        return 0;
    return length;
}

// An empty name is left out, since the reader refuses length 0. Index and length take one byte
// each, so neither may exceed 255.
void appendEntry(std::vector<uint8_t>& out, uint8_t kind, uint8_t index, const std::string& text) {
    if (text.empty()) return;
    out.push_back(kind);
    out.push_back(index);
    out.push_back(uint8_t(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// Grows a name list to reach the index, leaving skipped names empty. The pointer holds only until
// that list grows again. Title and author accept index 0 only.
std::string* nameSlot(SongTrailer& trailer, uint8_t kind, uint8_t index) {
    auto at = [index](std::vector<std::string>& names) {
        if (names.size() <= index) names.resize(size_t(index) + 1);
        return &names[index];
    };
    switch (kind) {
        case kTitle: return index == 0 ? &trailer.title : nullptr;
        case kAuthor: return index == 0 ? &trailer.author : nullptr;
        case kTrackName: return at(trailer.trackNames);
        case kInstrumentName: return at(trailer.instrumentNames);
        default: return nullptr;
    }
}

}  // namespace

bool isStorableName(const std::string& text) {
    if (text.size() > kMaxTrailerText) return false;
    for (size_t i = 0; i < text.size();) {
        const size_t length = printableSequenceLength(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::vector<uint8_t> writeSongTrailer(const SongTrailer& trailer) {
    if (isEmpty(trailer)) return {};
    std::vector<uint8_t> out;
    appendEntry(out, kTitle, 0, trailer.title);
    appendEntry(out, kAuthor, 0, trailer.author);
    for (size_t t = 0; t < trailer.trackNames.size(); ++t) appendEntry(out, kTrackName, uint8_t(t), trailer.trackNames[t]);
    for (size_t i = 0; i < trailer.instrumentNames.size(); ++i)
        appendEntry(out, kInstrumentName, uint8_t(i), trailer.instrumentNames[i]);
    // Taken before the resize, so the stored size excludes the footer.
    const uint32_t entryBytes = uint32_t(out.size());
    out.resize(out.size() + kFooterBytes);
    storeU32(out.data() + entryBytes, entryBytes);
    std::memcpy(out.data() + entryBytes + 4, kMagic, 4);
    return out;
}

// Needs size to be at least moduleBytes, or the subtraction below wraps. No trailing bytes means
// no names, which is a success.
int readSongTrailer(const uint8_t* bytes, size_t size, size_t moduleBytes, SongTrailer& trailer, std::string& error) {
    trailer = SongTrailer();
    if (size == moduleBytes) return 1;
    auto refuse = [&](const char* what, size_t at) {
        // Drops names already read, so a refusal never leaves a partial result.
        trailer = SongTrailer();
        error = std::string(what) + " at offset " + std::to_string(at);
        return 0;
    };
    const size_t trailing = size - moduleBytes;
    if (trailing < kFooterBytes || std::memcmp(bytes + size - 4, kMagic, 4) != 0)
        return refuse("trailing bytes that do not end in a name trailer", moduleBytes);
    if (loadU32(bytes + size - kFooterBytes) != trailing - kFooterBytes)
        return refuse("a name trailer whose size is not the rest of the file", size - kFooterBytes);
    const size_t end = size - kFooterBytes;
    for (size_t at = moduleBytes; at < end;) {
        if (end - at < 3) return refuse("a name entry cut short", at);
        const uint8_t kind = bytes[at], index = bytes[at + 1], length = bytes[at + 2];
        std::string* name = nameSlot(trailer, kind, index);
        if (!name) return refuse("a name entry of an unknown kind", at);
        // Stored names are never empty, so text in the slot means a repeat.
        if (!name->empty()) return refuse("a name given twice", at);
        if (length == 0 || end - at - 3 < length) return refuse("a name of a wrong length", at + 2);
        name->assign(reinterpret_cast<const char*>(bytes + at + 3), length);
        if (!isStorableName(*name)) return refuse("a name that is not printable UTF-8", at + 3);
        // A three-byte title takes 3 + 3 = 6 bytes.
        at += 3 + size_t(length);
    }
    return 1;
}

SongTrailer findSongTrailer(const uint8_t* bytes, size_t size) {
    SongTrailer trailer;
    std::string error;
    if (size < kFooterBytes || std::memcmp(bytes + size - 4, kMagic, 4) != 0) return trailer;
    const uint32_t entryBytes = loadU32(bytes + size - kFooterBytes);
    if (entryBytes > size - kFooterBytes) return trailer;
    // With size 100 and 12 entry bytes, the module ends at 100 - 8 - 12 = 80. The check above
    // keeps this from wrapping.
    readSongTrailer(bytes, size, size - kFooterBytes - entryBytes, trailer, error);
    return trailer;
}

}  // namespace zumq
