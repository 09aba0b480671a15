// The module loader's fuzz seeds are written by the project's module writer. Each seed in
// fuzz/corpus/module_load/ must still load and render, so that a change of the format or of the
// loader's rules cannot quietly turn the corpus into a set of refusals. With
// ZUMQ_WRITE_FUZZ_SEEDS=1 in the environment the test writes the seeds afresh first. The embedded
// song itself is too long for a seed (most of it is sample data); it is cut down from its source.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/module_store.h"
#include "tests/reliability/reliability_modules.h"
#include "tools/song_compiler/song_compiler.h"
#include "tools/song_compiler/song_source.h"

namespace zumq::reliability {
namespace {

const std::string kSeedDirectory = ZUMQ_SOURCE_DIR "/fuzz/corpus/module_load/";

constexpr int kSeedPatterns = 4;
constexpr int kSeedRows = 8;
constexpr int32_t kSeedStoredFrames = 128;

// The embedded song compiled from its source and cut down to a seed: its tracks, instruments,
// presets and effect settings as they are, its first patterns cut to a few rows, every sample to a
// few frames (a packed stream to its first bytes, which the decoder takes as a damaged stream).
ModuleDescription embeddedSongSeed() {
    SongSource song;
    std::string error;
    ModuleDescription m;
    EXPECT_EQ(parseSongFile(ZUMQ_SOURCE_DIR "/song/song.zsong", song, error), 1) << error;
    EXPECT_EQ(compileSong(song, m, error), 1) << error;
    if (m.patterns.size() > size_t(kSeedPatterns)) m.patterns.resize(kSeedPatterns);
    for (PatternDescription& pattern : m.patterns) {
        pattern.rows = std::min(pattern.rows, kSeedRows);
        for (std::vector<CellBytes>& rows : pattern.cells)
            if (rows.size() > size_t(kSeedRows)) rows.resize(kSeedRows);
    }
    for (uint8_t& entry : m.orderList) entry = uint8_t(entry % m.patterns.size());
    if (m.orderList.size() > 8) m.orderList.resize(8);
    if (m.positionTrackEnable.size() > m.orderList.size()) m.positionTrackEnable.resize(m.orderList.size());
    for (InstrumentDescription& instrument : m.instruments) {
        const int32_t perStored = instrument.sampleEncoding == 3 ? 1 : 2;
        for (SlotDescription& slot : instrument.slots) {
            if (!slot.slotPresent) continue;
            for (ChannelData* channel : {&slot.left, &slot.right}) {
                if (channel->pcm.size() > size_t(kSeedStoredFrames)) channel->pcm.resize(kSeedStoredFrames);
                if (channel->packed && channel->packed->size() > 200) channel->packed->resize(200);
            }
            slot.frameCount = kSeedStoredFrames * perStored;
            if (slot.loopMode != 0) {
                slot.loopStart = 0;
                slot.loopEnd = *slot.frameCount;
            }
        }
    }
    return m;
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> seedModules() {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds;
    for (const auto& [name, description] : formatVariants()) seeds.emplace_back(name, writeSongModule(description));
    seeds.emplace_back("embedded_song_cut", writeSongModule(embeddedSongSeed()));
    return seeds;
}

std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FuzzSeeds, EverySeedLoadsAndRenders) {
    const char* write = std::getenv("ZUMQ_WRITE_FUZZ_SEEDS");
    if (write != nullptr && std::string(write) == "1") {
        std::filesystem::create_directories(kSeedDirectory);
        for (const auto& [name, bytes] : seedModules()) {
            std::ofstream out(kSeedDirectory + name, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
    }

    SongEngine engine = newSongEngine();
    int seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kSeedDirectory)) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        const std::vector<uint8_t> bytes = readBytes(entry.path().string());
        EXPECT_LE(bytes.size(), size_t(65536)) << "a seed this long slows every fuzz run";
        ModuleError error;
        ASSERT_EQ(loadSongModule(*engine, bytes.data(), bytes.size(), 0, &error), 1) << error.message;
        startPlayback(*engine);
        std::vector<int32_t> frames;
        renderFrames(*engine, 3000, frames);
        seeds += 1;
    }
    EXPECT_GE(seeds, int(seedModules().size()));
}

// The writer's modules themselves, whether or not the files are current.
TEST(FuzzSeeds, WrittenModulesLoad) {
    SongEngine engine = newSongEngine();
    for (const auto& [name, bytes] : seedModules()) {
        SCOPED_TRACE(name);
        ModuleError error;
        EXPECT_EQ(loadSongModule(*engine, bytes.data(), bytes.size(), 0, &error), 1) << error.message;
    }
}

}  // namespace
}  // namespace zumq::reliability
