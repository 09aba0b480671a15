#include "module/module_writer.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/byte_order.h"

namespace zumq {
namespace {

TEST(CellBytes, StartsEmptyAndSettersWriteTheirBytes) {
    CellBytes cell;
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(cell.bytes[2 * k], 121) << "no note in column " << k;
        EXPECT_EQ(cell.bytes[2 * k + 1], 255) << "no instrument in column " << k;
    }
    EXPECT_EQ(cell.bytes[32], 255);
    EXPECT_EQ(cell.bytes[33], 255);
    for (int c = 34; c < 42; ++c) EXPECT_EQ(cell.bytes[c], 0) << c;

    setNote(cell, 15, 60, 3);
    setNoteOff(cell, 1);
    setVolume(cell, 64);
    setPan(cell, 0);
    setCommand(cell, 3, 240, 71);
    setCommand(cell, 0, 6, 2);
    EXPECT_EQ(cell.bytes[30], 60);
    EXPECT_EQ(cell.bytes[31], 3);
    EXPECT_EQ(cell.bytes[2], 120);
    EXPECT_EQ(cell.bytes[3], 255);
    EXPECT_EQ(cell.bytes[32], 64);
    EXPECT_EQ(cell.bytes[33], 0);
    EXPECT_EQ(cell.bytes[40], 240);
    EXPECT_EQ(cell.bytes[41], 71);
    EXPECT_EQ(cell.bytes[34], 6);
    EXPECT_EQ(cell.bytes[35], 2);
}

// A slot's stored samples: frameCount of them at full rate, frameCount / 2 at half rate, taken
// from the PCM and padded with zeros; an unset frameCount follows the PCM.
struct StoredCase {
    uint8_t sampleEncoding;
    std::vector<int16_t> pcm;
    int32_t frameCount;  // -1: unset
    int32_t writtenFrameCount;
    std::vector<int16_t> stored;
    const char* why;
};

TEST(ModuleWriter, WritesTheSamplesTheSlotStores) {
    const StoredCase cases[] = {
        {3, {1, 2, 3}, -1, 3, {1, 2, 3}, "full rate, frameCount from the PCM"},
        {0, {1, 2, 3}, -1, 6, {1, 2, 3}, "half rate: frameCount twice the PCM"},
        {0, {1, 2, 3}, 3, 3, {1}, "half rate, odd frameCount: one stored frame"},
        {3, {1, 2}, 4, 4, {1, 2, 0, 0}, "a short PCM is padded with zeros"},
    };
    // The default module's first instrument starts at 704; its slot 0 fields after the 9 bytes
    // of the instrument header: present, baseNote, loops, loopMode, then frameCount at +11, the
    // size word at +24 and the samples at +28.
    for (const StoredCase& c : cases) {
        SCOPED_TRACE(c.why);
        ModuleDescription module;
        InstrumentDescription& instrument = addInstrument(module);
        instrument.sampleEncoding = c.sampleEncoding;
        SlotDescription& slot = addSlot(instrument, 0, c.pcm);
        if (c.frameCount >= 0) slot.frameCount = c.frameCount;
        EXPECT_EQ(slotFrameCount(instrument, slot), c.writtenFrameCount);
        const std::vector<uint8_t> bytes = writeSongModule(module);
        const size_t slotAt = 704 + 9;
        EXPECT_EQ(bytes[slotAt], 1);
        EXPECT_EQ(loadI32(&bytes[slotAt + 11]), c.writtenFrameCount);
        EXPECT_EQ(loadI32(&bytes[slotAt + 24]), -1);
        for (size_t u = 0; u < c.stored.size(); ++u) EXPECT_EQ(loadI16(&bytes[slotAt + 28 + 2 * u]), c.stored[u]) << u;
        EXPECT_EQ(bytes[slotAt + 28 + 2 * c.stored.size()], 1) << "channelCount follows the samples";
    }
}

}  // namespace
}  // namespace zumq
