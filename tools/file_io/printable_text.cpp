/*
 * Copies text byte by byte, expanding each control byte to four characters, so a newline becomes
 * \x0a; a backslash already in the text passes through unchanged.
 */
#include "tools/file_io/printable_text.h"

namespace zumq {

std::string printableText(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            shown += c;
            continue;
        }
        shown += "\\x";
        shown += kHex[byte >> 4];
        shown += kHex[byte & 15];
    }
    return shown;
}

}  // namespace zumq
