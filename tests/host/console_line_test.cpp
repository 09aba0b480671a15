// The console line's exact bytes.
#include "host/console_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zumq {
namespace {

// Captures in memory what printConsoleLine writes. open_memstream allocates the buffer and keeps
// text and size up to date only at a flush or close, so fclose has to come before either is read.
// The string is built from pointer and length, so a zero byte would show up in the comparison too.
// The buffer belongs to the caller, hence the free.
std::string printed(int32_t position, int32_t row) {
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    printConsoleLine(out, position, row);
    std::fclose(out);
    std::string bytes(text, size);
    std::free(text);
    return bytes;
}

struct LineCase {
    int32_t position, row;
    const char* bytes;
    const char* why;
};

TEST(ConsoleLine, BlanksThenPrintsPositionAndRowEndingInACarriageReturn) {
    // The blanking text is seven characters wide, as wide as 254:127, so it covers the longest
    // line listed here.
    constexpr LineCase kCases[] = {
        {0, 0, "   :   \r00:00\r", "the line at load"},
        {3, 17, "   :   \r03:17\r", "one digit padded to two"},
        {12, 5, "   :   \r12:05\r", "position first, row second"},
        {99, 99, "   :   \r99:99\r", "two digits each"},
        {100, 7, "   :   \r100:07\r", "a position of 100 keeps all its digits"},
        {254, 127, "   :   \r254:127\r", "the largest position and row"},
        {-1, 0, "   :   \r-01:00\r", "a negative number keeps its sign and two digits"},
    };
    for (const LineCase& c : kCases) {
        SCOPED_TRACE(c.why);
        const std::string bytes = printed(c.position, c.row);
        EXPECT_EQ(bytes, c.bytes);
        EXPECT_EQ(bytes.find('\n'), std::string::npos);
    }
}

}  // namespace
}  // namespace zumq
