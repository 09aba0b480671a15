/*
 * Builds C source text in memory from a module's bytes. The name goes into the text unchanged, so
 * it has to pass isCIdentifier first, while the origin is cleaned by commentSafe before it enters
 * the comment.
 */
#include "tools/file_io/c_array.h"

#include <cstdio>

namespace zumq {

namespace {

bool isIdentifierStart(char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isIdentifierPart(char c) { return isIdentifierStart(c) || (c >= '0' && c <= '9'); }

// The origin as it may stand inside a C comment.
std::string commentSafe(const std::string& text) {
    std::string safe;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        safe += (c == '*' && i + 1 < text.size() && text[i + 1] == '/') || c == '\n' || c == '\r' ? '_' : c;
    }
    return safe;
}

}  // namespace

bool isCIdentifier(const std::string& name) {
    if (name.empty() || !isIdentifierStart(name[0])) return false;
    for (char c : name)
        if (!isIdentifierPart(c)) return false;
    return true;
}

std::string cArraySource(const std::vector<uint8_t>& bytes, const std::string& name, const std::string& origin) {
    std::string source = "/* " + name + ": the zumq module built from " + commentSafe(origin) +
                         " by zumq-build; open it with\n   zumq_song_open(" + name + ", " + name +
                         "_size, error, sizeof error). */\n#include <stddef.h>\n\nconst unsigned char " + name +
                         "[] = {\n";
    // Six characters a byte: a space and five such as "0x1f,".
    source.reserve(source.size() + bytes.size() * 6 + 64);
    char hex[8];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(hex, sizeof hex, "0x%02x,", bytes[i]);
        source += i % 16 == 0 ? "    " : " ";
        source += hex;
        // A line ends after its sixteenth byte or after the last one, so 17 bytes make lines of 16
        // and 1.
        if (i % 16 == 15 || i + 1 == bytes.size()) source += '\n';
    }
    source += "};\nconst size_t " + name + "_size = sizeof " + name + ";\n";
    return source;
}

}  // namespace zumq
