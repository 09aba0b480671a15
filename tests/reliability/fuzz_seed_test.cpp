// The module loader's fuzz seeds are written by the project's module writer. Each seed in
// fuzz/corpus/module_load/ must still load and render, so that a change of the format or of the
// loader's rules cannot quietly turn the corpus into a set of refusals. With
// ZUMQ_WRITE_FUZZ_SEEDS=1 in the environment the test writes the seeds afresh first.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "song/embedded_song.h"
#include "tests/reliability/reliability_modules.h"

namespace zumq::reliability {
namespace {

const std::string kSeedDirectory = ZUMQ_SOURCE_DIR "/fuzz/corpus/module_load/";

std::vector<std::pair<std::string, std::vector<uint8_t>>> seedModules() {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds;
    for (const auto& [name, description] : formatVariants()) seeds.emplace_back(name, writeSongModule(description));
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
        // The song the player carries, as built now.
        std::ofstream out(kSeedDirectory + "embedded_song", std::ios::binary);
        out.write(reinterpret_cast<const char*>(embeddedSongData()), std::streamsize(embeddedSongSize()));
    }

    auto engine = makeEngine();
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
    releaseEngineSong(*engine);
}

// The writer's modules themselves, whether or not the files are current.
TEST(FuzzSeeds, WrittenModulesLoad) {
    auto engine = makeEngine();
    for (const auto& [name, bytes] : seedModules()) {
        SCOPED_TRACE(name);
        ModuleError error;
        EXPECT_EQ(loadSongModule(*engine, bytes.data(), bytes.size(), 0, &error), 1) << error.message;
    }
    releaseEngineSong(*engine);
}

}  // namespace
}  // namespace zumq::reliability
