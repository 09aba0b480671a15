#pragma once
// Sample data: one channel's stored samples read into a buffer at the output rate.

#include <cstdint>

#include "module/module_reader.h"

namespace zumq {

// Checks one channel's sample-data record and moves past it: the size word, the bytes it needs, and
// for a packed stream of encoding 7 that claims frames at least kMinSoundingPackedBytes bytes.
// Returns 0 with the reason in the reader.
int skipSampleData(ModuleReader& reader, uint32_t frames, uint8_t sampleEncoding);
// One channel's sample-data record: a new zero-filled buffer of frames + 4 samples holding the
// raw PCM, the decoded packed stream (encoding 7) or silence (packed data of other encodings is
// skipped). Returns null, with the reason in the reader, when skipSampleData refuses the record or
// memory runs out.
int16_t* readSampleData(ModuleReader& reader, uint32_t frames, uint8_t sampleEncoding);
// A half-rate buffer of n frames at the output rate: a new zero-filled buffer of 2n + 4 samples,
// every second sample halfway between its neighbours (the halving truncated toward zero); the
// last frame leans toward the already written output[loopStart] when loopMode is nonzero (a
// loopStart outside the new buffer counts as no loop). Null when memory runs out.
int16_t* doubleSampleRate(const int16_t* halfRate, uint32_t n, int8_t loopMode, int32_t loopStart);

}  // namespace zumq
