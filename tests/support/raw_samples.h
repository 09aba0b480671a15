#pragma once
// Raw 16-bit stereo sound as the disk driver, a pipe sink and zumq-render --format raw write it.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zumq_test {

// The file's samples, left and right in turn.
inline std::vector<int16_t> samplesOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// The index of the first sample of the first frame that is not silent.
inline size_t firstSounding(const std::vector<int16_t>& samples) {
    size_t i = 0;
    while (i < samples.size() && samples[i] == 0) ++i;
    return i & ~size_t(1);
}

}  // namespace zumq_test
