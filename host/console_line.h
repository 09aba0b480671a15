#pragma once
// The console line: the song's order position and row, refreshed in place every 10 ms.

#include <cstdint>
#include <cstdio>

namespace zumq {

// Prints, as four separate pieces, "   :   ", "\r", "%.2d:%.2d" with position and row, "\r",
// then flushes: the blanks wipe the previous numbers, and the trailing carriage return leaves the
// cursor at the start of the line, so no newline is ever written. "%.2d" pads to two digits and
// never cuts a longer number.
void printConsoleLine(std::FILE* out, int32_t position, int32_t row);

}  // namespace zumq
