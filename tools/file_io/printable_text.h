#pragma once
// Text from files shown in a message: a name or a token read from a song source, or a path, may
// hold bytes that a terminal takes as commands (escape sequences, carriage returns) or that end
// the message early (NUL). printableText writes each such byte as \xNN, so that the message is
// one line that shows what the file holds.

#include <string>

namespace zumq {

// text with every byte below 0x20 and 0x7F written as \xNN; other bytes (UTF-8 included) as they are.
std::string printableText(const std::string& text);

}  // namespace zumq
