// The looping buffer's length for a latency and the stretch behind the play cursor.
#include "audio/output_ring.h"

#include <gtest/gtest.h>

namespace zumq {
namespace {

struct LatencyCase {
    int32_t ms;
    int32_t frames;
    int32_t bytes;
    const char* why;
};

// At 44100 frames a second, 20 ms is 882 frames; at 4 bytes a frame and six latencies that makes
// 882 * 4 * 6 = 21168 bytes. The frames are rounded before the multiplication, so 11 ms gives 485
// * 24 = 11640.
TEST(OutputRing, BufferIsSixLatenciesOfClampedMilliseconds) {
    constexpr LatencyCase kCases[] = {
        {20, 882, 21168, "the player's latency: 120 ms of sound"},
        {10, 441, 10584, "lowest latency kept"},
        {9, 441, 10584, "below 10 ms raised to 10"},
        {-5, 441, 10584, "negative raised to 10"},
        {250, 11025, 264600, "highest latency kept"},
        {251, 11025, 264600, "above 250 ms lowered to 250"},
        {11, 485, 11640, "485.1 frames round down"},
        {13, 573, 13752, "573.3 frames round down"},
        {15, 662, 15888, "661.5 frames: tie to even, up"},
        {25, 1102, 26448, "1102.5 frames: tie to even, down"},
        {17, 750, 18000, "749.7 frames round up"},
    };
    for (const LatencyCase& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(latencyFrames(c.ms), c.frames);
        EXPECT_EQ(outputBufferBytes(c.ms), c.bytes);
        // 24 is six latencies of 4-byte frames, so the ring always holds whole frames and its end
        // never cuts one in two.
        EXPECT_EQ(outputBufferBytes(c.ms) % 24, 0);
    }
}

// All values are byte offsets or lengths in a ring of buffer bytes; last is where the previous
// stretch ended and cursor is where the new one ends.
struct RegionCase {
    uint32_t last, cursor, buffer;
    RingRegions expected;
    const char* why;
};

// With last 20000 and cursor 596 in 21168 bytes, the tail gives 21168 - 20000 = 1168 bytes and the
// head 596, together 1764. Equal positions mean an empty stretch, not a full lap.
TEST(OutputRing, StretchBehindCursorSplitsWhereTheRingWraps) {
    constexpr RegionCase kCases[] = {
        {0, 0, 21168, {0, 0, 0, 0}, "cursor has not moved: nothing"},
        {1764, 1764, 21168, {1764, 0, 0, 0}, "not moved in the middle: nothing"},
        {0, 1764, 21168, {0, 1764, 0, 0}, "one plain region"},
        {19404, 21164, 21168, {19404, 1760, 0, 0}, "up to the last frame"},
        {19404, 0, 21168, {19404, 1764, 0, 0}, "cursor wrapped to 0: empty second region"},
        {20000, 596, 21168, {20000, 1168, 0, 596}, "wrapped: tail first, then the head"},
        {21164, 4, 21168, {21164, 4, 0, 4}, "one frame each side of the seam"},
        {4, 0, 21168, {4, 21164, 0, 0}, "almost a whole buffer"},
    };
    for (const RegionCase& c : kCases) {
        SCOPED_TRACE(c.why);
        const RingRegions r = regionsBehindCursor(c.last, c.cursor, c.buffer);
        EXPECT_EQ(r.start1, c.expected.start1);
        EXPECT_EQ(r.length1, c.expected.length1);
        EXPECT_EQ(r.start2, c.expected.start2);
        EXPECT_EQ(r.length2, c.expected.length2);
        // Whatever the split, both lengths added to last must arrive at the cursor: 20000 + 1168 +
        // 596 = 21764, which is 596 modulo 21168.
        EXPECT_EQ((r.length1 + r.length2 + c.last) % c.buffer, c.cursor % c.buffer);
    }
}

}  // namespace
}  // namespace zumq
