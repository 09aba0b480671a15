#pragma once
// Encoder path of packed sample streams: libwavpack codes one mono 16-bit channel in its hybrid
// (lossy) mode as a single block, and the block is rewritten into the player's container (a
// 20-byte header, renumbered metadata, the bitstream last). Every stream is checked when made:
// the player's decoder must give exactly the samples libwavpack decodes from the codec's block,
// apart from -32768, which the player clips to -32767.

#include <cstdint>
#include <string>
#include <vector>

namespace zumq {

enum class PackedEncoderMode { Fast, Normal, High, VeryHigh, Extra };

struct PackedEncoderSettings {
    float bitsPerSample = 3.0f;  // hybrid bit rate, 2 .. 23.9 bits per sample
    PackedEncoderMode mode = PackedEncoderMode::High;
    int32_t extraLevel = 2;      // 1 .. 6, used by the extra mode only (on top of very high)
};

// One coded channel and what went into it.
struct PackedEncoding {
    std::vector<int16_t> codedInput;   // the PCM given to the codec
    int32_t adjustedFrame = -1;        // frame whose value was nudged to break shared low bits, or -1
    int32_t adjustedFrom = 0;          // its original value
    std::vector<uint8_t> codecBlock;   // the codec's block as it wrote it
    std::vector<uint8_t> stream;       // the player's stream
    std::vector<int32_t> codecDecoded; // libwavpack's decoding of codecBlock
};

// Codes frames samples of pcm (1 .. 131072, the longest block the library makes). Returns 1 with the verified stream in stream, or 0 with error set.
int encodePackedSample(const int16_t* pcm, uint32_t frames, const PackedEncoderSettings& settings,
                       std::vector<uint8_t>& stream, std::string& error);

// As encodePackedSample, keeping every intermediate.
int encodePackedChannel(const int16_t* pcm, uint32_t frames, const PackedEncoderSettings& settings,
                        PackedEncoding& encoding, std::string& error);

// The steps of the path, usable on their own.
int encodeCodecBlock(const int16_t* pcm, uint32_t frames, const PackedEncoderSettings& settings,
                     std::vector<uint8_t>& block, std::string& error);
int decodeCodecBlock(const std::vector<uint8_t>& block, std::vector<int32_t>& samples, std::string& error);
int transcodeCodecBlock(const std::vector<uint8_t>& block, std::vector<uint8_t>& stream, std::string& error);

// True when every sample shares its low bits in the way the codec removes before coding (all
// even, all odd, or bit 1 always equal to bit 0), which needs a sub-block the stream cannot carry.
bool hasSharedLowBits(const int16_t* pcm, uint32_t frames);

// Decodes stream with the player's decoder into frames samples.
std::vector<int16_t> decodeWithPlayer(const std::vector<uint8_t>& stream, uint32_t frames);

// First frame where the player's samples differ from the codec's (with -32768 read as -32767),
// or -1 when they agree everywhere.
int64_t firstMismatch(const std::vector<int16_t>& player, const std::vector<int32_t>& codec);

}  // namespace zumq
