// The console line where there is room: its text, cut to the terminal, and its rewriting in place.
#include "host/status_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zumq {
namespace {

TEST(StatusLine, SaysWhatAppliesOnOneLineThatFitsTheTerminal) {
    struct Case {
        StatusLine status;
        int32_t width;
        const char* text;
    };
    // A volume of -1, a total of 0 and an empty title each leave their part out, and minutes run
    // past 60: 3661 seconds read 61:01. In the last case width 30 cuts the text to 29 characters,
    // the 28 up to the bracket and one separating space.
    const Case kCases[] = {
        {{3, 17, 41, 162, false, -1, ""}, 80, "03:17  0:41 / 2:42"},
        {{3, 17, 41, 162, true, -1, ""}, 80, "03:17  0:41 / 2:42  [paused]"},
        {{0, 4, 0, 0, false, 7, ""}, 80, "00:04  0:00  volume 7/10"},
        {{12, 0, 3599, 3661, false, -1, "Harbour Lights"}, 80, "12:00  59:59 / 61:01  Harbour Lights"},
        {{3, 17, 41, 162, true, 10, "Harbour Lights"}, 30, "03:17  0:41 / 2:42  [paused] "},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(statusText(c.status, c.width), c.text);
    }
}

TEST(StatusLine, ARewriteBlanksWhatALongerLineLeft) {
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    size_t previous = 0;
    // The first text has 31 characters and the second 18, so the second call must add 13 blanks;
    // previous carries the length from one call to the next.
    printStatusLine(out, "03:17  0:41 / 2:42  volume 7/10", previous);
    printStatusLine(out, "03:18  0:41 / 2:42", previous);
    // The stream sets text and size for good only on closing, so they are read after it; the
    // buffer is then the caller's to free.
    std::fclose(out);
    EXPECT_EQ(std::string(text, size), "\r03:17  0:41 / 2:42  volume 7/10\r\r03:18  0:41 / 2:42             \r");
    std::free(text);
}

TEST(StatusLine, TheTimeOfARowIsTheRowsBeforeItAtTheSongsTempo) {
    SongTimes times;
    times.rowFrames = 5513;  // 120 bpm, 4 rows a beat
    times.songLength = 2;
    times.rowsBefore[1] = 64;
    times.rowsBefore[2] = 96;
    // At 44100 frames a second, 63 rows are 347319 frames or 7.88 s, cut to 7; 64 rows are 8.0007
    // s and 96 rows 12.001 s.
    EXPECT_EQ(secondsAt(times, 0, 0), 0);
    EXPECT_EQ(secondsAt(times, 0, 63), 7);
    EXPECT_EQ(secondsAt(times, 1, 0), 8);
    EXPECT_EQ(passSeconds(times), 12);
}

}  // namespace
}  // namespace zumq
