// The extended-module files of held voices that the speed comparison with xmp plays: the layout
// field by field, and (where xmp is installed) xmp plays them for as long as they say.

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "base/byte_order.h"
#include "bench/fixtures/workload_modules.h"
#include "bench/fixtures/xm_writer.h"
#include "tests/support/tool_run.h"

namespace zumq {
namespace {

TEST(XmWriterTest, WritesTheHeadersPatternsAndSampleInPlace) {
    struct Case {
        XmVoicesModule module;
        int patterns, patternRows;
        size_t size;  // 336 header bytes, 9 + the cells a pattern, 263 + 40 + 40000 of the instrument
    };
    // 84 rows: one pattern; its first row 16 cells of 3 bytes, the other 83 rows 16 empty cells.
    // 500 rows: two patterns of 250; the first 64 x 3 + 249 x 64 bytes, the second 250 x 64.
    const Case kCases[] = {{{16, 84}, 1, 84, 336 + 9 + 48 + 83 * 16 + 40303},
                           {{64, 500}, 2, 250, 336 + 9 + 192 + 249 * 64 + 9 + 250 * 64 + 40303}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.module.channels);
        const std::vector<uint8_t> xm = writeXmVoicesModule(c.module);
        ASSERT_EQ(xm.size(), c.size);
        EXPECT_EQ(std::string(xm.begin(), xm.begin() + 17), "Extended Module: ");
        EXPECT_EQ(xm[37], 0x1A);
        EXPECT_EQ(loadU16(&xm[58]), 0x0104);
        EXPECT_EQ(loadU32(&xm[60]), 276u);
        EXPECT_EQ(loadU16(&xm[64]), c.patterns);  // the song's orders
        EXPECT_EQ(loadU16(&xm[68]), c.module.channels);
        EXPECT_EQ(loadU16(&xm[70]), c.patterns);
        EXPECT_EQ(loadU16(&xm[72]), 1);
        EXPECT_EQ(loadU16(&xm[76]), 6);
        EXPECT_EQ(loadU16(&xm[78]), 125);
        EXPECT_EQ(xm[80], 0);
        EXPECT_EQ(xm[81], c.patterns > 1 ? 1 : 0);
        EXPECT_EQ(xmSongFrames(c.module), uint64_t(c.patterns) * c.patternRows * 5292);
        const uint8_t* pattern = &xm[336];
        EXPECT_EQ(loadU32(pattern), 9u);
        EXPECT_EQ(loadU16(pattern + 5), c.patternRows);
        for (int ch = 0; ch < c.module.channels; ++ch) {
            EXPECT_EQ(pattern[9 + 3 * ch], 0x83);
            EXPECT_EQ(pattern[10 + 3 * ch], 49 + loopVoiceSemitones(ch));
            EXPECT_EQ(pattern[11 + 3 * ch], 1);
        }
        const uint8_t* sample = &xm[xm.size() - 40303 + 263];
        EXPECT_EQ(loadU32(sample), 40000u);
        EXPECT_EQ(loadU32(sample + 4), 2000u);
        EXPECT_EQ(loadU32(sample + 8), 38000u);
        EXPECT_EQ(sample[14], 0x11);  // a forward loop of 16-bit data
        const std::vector<int16_t> pcm = loopVoicePcm();
        int16_t value = 0;
        for (size_t u = 0; u < pcm.size(); ++u) {
            value = int16_t(value + loadI16(sample + 40 + 2 * u));
            ASSERT_EQ(value, pcm[u]) << "frame " << u;
        }
    }
}

TEST(XmWriterTest, XmPlaysTheModuleForItsLength) {
    if (std::system("command -v xmp >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmp is not installed";
    const ScratchFolder scratch;
    const XmVoicesModule module{16, 17};
    writeFileData(scratch / "voices.xm", writeXmVoicesModule(module));
    const ToolRun run = runCommand(scratch, "xmp --norc --nocmd -q -i spline -d file -o '" + (scratch / "out.raw") +
                                                "' '" + (scratch / "voices.xm") + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<uint8_t> raw = readFileData(scratch / "out.raw");
    ASSERT_EQ(raw.size(), 4 * xmSongFrames(module));  // stereo 16-bit frames
    double energy = 0.0;
    for (size_t k = 0; k + 1 < raw.size(); k += 2) energy += std::abs(loadI16(&raw[k]));
    EXPECT_GT(energy / double(raw.size() / 2), 1000.0) << "the voices are heard";
}

}  // namespace
}  // namespace zumq
