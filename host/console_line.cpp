/*
 * Redraws one status line in place.
 */
#include "host/console_line.h"

namespace zumq {

void printConsoleLine(std::FILE* out, int32_t position, int32_t row) {
    std::fputs("   :   ", out);
    std::fputs("\r", out);
    std::fprintf(out, "%.2d:%.2d", int(position), int(row));
    std::fputs("\r", out);
    // With no newline written, a line-buffered stream would otherwise hold the text back.
    std::fflush(out);
}

}  // namespace zumq
