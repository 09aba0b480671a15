#pragma once
// SongCompiler: turns a parsed SongSource into a ModuleDescription: makes every sample from its
// recipe or file, stores it at full rate, half rate or packed, tunes the slots from the samples'
// pitches, lays the parts into pattern cells and fills the track, order and master settings.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "module/module_writer.h"
#include "tools/song_compiler/sample_recipes.h"
#include "tools/song_compiler/song_source.h"

namespace zumq {

// The pitch a synth oscillator plays for note 48 (its wave tables hold about 44100 entries per
// cycle and are stepped 65 times faster): sampled slots are tuned against it.
constexpr double kNote48Hz = 64.94;

struct CompileReport {
    int samples = 0;
    int packedChannels = 0;
    int stereoSlots = 0;
    size_t moduleBytes = 0;
    std::vector<std::string> warnings;  // "FILE:LINE: warning: ..."
    std::vector<std::string> files;     // every file the compile read or named, the source first
};

// Returns 1 with the module in module, or 0 with error ("FILE:LINE: ..." where a line is to blame).
// A compile in the background gives up, between one sample or slot and the next, once stop is set.
int compileSong(const SongSource& song, ModuleDescription& module, std::string& error, CompileReport* report = nullptr,
                const std::atomic<bool>* stop = nullptr);

// Writes the module's bytes (emptying module) and refuses them, naming the source, when they are
// more than the tools read (kMaxModuleBytes).
int writeCheckedModule(const std::string& sourcePath, ModuleDescription& module, std::vector<uint8_t>& bytes,
                       std::string& error);

// Parses and compiles the file and writes the module bytes.
int buildSongModule(const std::string& sourcePath, std::vector<uint8_t>& bytes, std::string& error,
                    CompileReport* report = nullptr);

// Halves the rate of 44100 Hz PCM with a windowed-sinc low-pass (n / 2 frames, rounded down).
std::vector<int16_t> halveRate(const std::vector<int16_t>& pcm);

}  // namespace zumq
