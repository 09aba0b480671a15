/*
 * Checks the block of names that can follow a module in a file: how it is written, read back,
 * refused, and passed over by the module loader. The block holds entries of kind, index, length
 * and name bytes, closed by an 8-byte footer, so it can be reached from either side.
 * readSongTrailer starts from the known end of the module and reports an error text with a file
 * offset, while findSongTrailer has only the file's end to go by and returns empty names on
 * failure. The last test joins both halves: the loader's count of module bytes tells the trailer
 * reader where to start.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "module/module_writer.h"
#include "module/song_module.h"
#include "module/song_trailer.h"

namespace zumq {
namespace {

// Entries, then their byte count and the magic.
std::vector<uint8_t> withFooter(std::vector<uint8_t> entries) {
    // The size is a four-byte little-endian number of which only the low byte is filled, so the
    // entries must stay below 256 bytes. The ten bytes of kTitleAndTrack give 10, 0, 0, 0.
    const uint8_t count = uint8_t(entries.size());
    entries.insert(entries.end(), {count, 0, 0, 0, 'Z', 'Q', 'N', 'M'});
    return entries;
}

// The title "Hi" (kind 1, index 0, length 2) and track 1 "ab".
const std::vector<uint8_t> kTitleAndTrack = withFooter({1, 0, 2, 'H', 'i', 3, 1, 2, 'a', 'b'});

TEST(SongTrailer, WritesTheNamesItHoldsAndReadsThemBack) {
    SongTrailer names;
    names.title = "Hi";
    // A name's position is its index. The empty track 0 gets no entry, yet "ab" keeps index 1.
    names.trackNames = {"", "ab"};
    EXPECT_EQ(writeSongTrailer(names), kTitleAndTrack);
    EXPECT_TRUE(writeSongTrailer(SongTrailer{}).empty()) << "no names, no trailer";

    names.author = "Zoë";
    names.instrumentNames = {"kick", "", "bass"};
    std::vector<uint8_t> file = {1, 2, 3};  // stands for the module
    const std::vector<uint8_t> trailer = writeSongTrailer(names);
    file.insert(file.end(), trailer.begin(), trailer.end());
    SongTrailer back;
    std::string error;
    ASSERT_EQ(readSongTrailer(file.data(), file.size(), 3, back, error), 1) << error;
    EXPECT_EQ(back.title, "Hi");
    EXPECT_EQ(back.author, "Zoë");
    EXPECT_EQ(back.trackNames, (std::vector<std::string>{"", "ab"}));
    EXPECT_EQ(back.instrumentNames, (std::vector<std::string>{"kick", "", "bass"}));
    EXPECT_EQ(findSongTrailer(file.data(), file.size()).instrumentNames, back.instrumentNames) << "found from the end";
    // back still holds the names of the previous read, so this also shows that a successful read
    // without a trailer clears them.
    ASSERT_EQ(readSongTrailer(file.data(), 3, 3, back, error), 1) << "nothing after the module: no names";
    EXPECT_TRUE(isEmpty(back));
    // Three bytes are fewer than the footer's eight, so the search from the end has no footer to
    // look at.
    EXPECT_TRUE(isEmpty(findSongTrailer(file.data(), 3)));
}

struct BrokenTrailer {
    const char* why;
    std::vector<uint8_t> trailer;
    const char* error;
};

// The module ends at offset 100 of the file; the trailer starts there.
TEST(SongTrailer, ATrailerThatBreaksARuleIsNotReadAtAll) {
    // Each offset names the item at fault, counted from the file's start. A first title entry "Hi"
    // fills 100 to 104, so the next entry starts at 105; a bad length points at the length byte,
    // 102, and bad text at the name's first byte, 103, even when the bad byte is the second.
    const BrokenTrailer cases[] = {
        {"other trailing bytes", {0, 0, 0, 0, 'X', 'Q', 'N', 'M'}, "trailing bytes that do not end in a name trailer at offset 100"},
        {"the magic cut", {0, 0, 0, 0, 'Z', 'Q', 'N'}, "trailing bytes that do not end in a name trailer at offset 100"},
        {"a size past the end", {1, 0, 2, 'H', 'i', 6, 0, 0, 0, 'Z', 'Q', 'N', 'M'},
         "a name trailer whose size is not the rest of the file at offset 105"},
        {"an entry cut short", withFooter({1, 0, 2, 'H', 'i', 3, 1}), "a name entry cut short at offset 105"},
        {"an unknown kind", withFooter({5, 0, 2, 'H', 'i'}), "a name entry of an unknown kind at offset 100"},
        {"a title at index 1", withFooter({1, 1, 2, 'H', 'i'}), "a name entry of an unknown kind at offset 100"},
        {"a track named twice", withFooter({3, 0, 1, 'a', 3, 0, 1, 'b'}), "a name given twice at offset 104"},
        {"an empty name", withFooter({1, 0, 0}), "a name of a wrong length at offset 102"},
        {"a name past the end", withFooter({1, 0, 3, 'H', 'i'}), "a name of a wrong length at offset 102"},
        {"a control character", withFooter({1, 0, 2, 'H', 0x1b}), "a name that is not printable UTF-8 at offset 103"},
        {"a lone continuation byte", withFooter({1, 0, 2, 'H', 0x80}), "a name that is not printable UTF-8 at offset 103"},
    };
    for (const BrokenTrailer& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<uint8_t> file(100, 0);
        file.insert(file.end(), c.trailer.begin(), c.trailer.end());
        SongTrailer names;
        // A refused read must empty the output, not leave earlier names in it.
        names.title = "left over";
        std::string error;
        EXPECT_EQ(readSongTrailer(file.data(), file.size(), 100, names, error), 0);
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(isEmpty(names));
        EXPECT_TRUE(isEmpty(findSongTrailer(file.data(), file.size())));
    }
}

TEST(SongTrailer, OnlyPrintableUtf8OfAtMost255BytesIsStorable) {
    EXPECT_TRUE(isStorableName("Harbour Lights"));
    EXPECT_TRUE(isStorableName("Café ♫ 𝄞"));
    // An entry stores the length in one byte, hence the limit of 255.
    EXPECT_TRUE(isStorableName(std::string(255, 'a')));
    EXPECT_FALSE(isStorableName(std::string(256, 'a')));
    // The space after an escape such as \x85 ends it; a hex digit there would be taken into the
    // escape. The last string stops after two bytes of a three-byte character.
    for (const char* bad : {"tab\there", "bell\a", "del\x7f", "\xc2\x85 C1 control", "\xc0\xaf overlong",
                            "\xed\xa0\x80 surrogate", "cut \xe2\x82"})
        EXPECT_FALSE(isStorableName(bad)) << bad;
}

// The loader reads nothing after the module's last field: with the names after it, a module loads
// with the same contents and ends where it ended.
TEST(SongTrailer, TheLoaderTakesAModuleWithNamesAsItTakesItWithout) {
    ModuleDescription module;
    module.tempo = 99;
    // Written before the names are set, so the two byte strings can differ only through them.
    const std::vector<uint8_t> bare = writeSongModule(module);
    module.names.title = "Named";
    module.names.trackNames = {"lead"};
    const std::vector<uint8_t> named = writeSongModule(module);
    // std::equal below reads bare.size() bytes from named, so named must be at least that long.
    ASSERT_GT(named.size(), bare.size());
    EXPECT_TRUE(std::equal(bare.begin(), bare.end(), named.begin())) << "the module's bytes are unchanged";

    auto contents = std::make_unique<ModuleContents>();
    ModuleError error;
    ASSERT_EQ(readSongModule(*contents, named.data(), named.size(), &error), 1) << error.message;
    EXPECT_EQ(contents->moduleBytes, bare.size());
    EXPECT_EQ(contents->tempo, 99);
    SongTrailer names;
    std::string trailerError;
    ASSERT_EQ(readSongTrailer(named.data(), named.size(), contents->moduleBytes, names, trailerError), 1);
    EXPECT_EQ(names.title, "Named");
    EXPECT_EQ(names.trackNames, std::vector<std::string>{"lead"});
    releaseModuleContents(*contents);
}

}  // namespace
}  // namespace zumq
