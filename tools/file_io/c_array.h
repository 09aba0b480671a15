#pragma once
// A module as C source, for programs that carry their song inside them and open it with
// zumq_song_open(NAME, NAME_size, ...): an array of the module's bytes and its size.

#include <cstdint>
#include <string>
#include <vector>

namespace zumq {

// Whether name can name the array: a C identifier (a letter or '_', then letters, digits, '_').
bool isCIdentifier(const std::string& name);

// The C source of bytes as `const unsigned char NAME[]` and `const size_t NAME_size`, sixteen
// bytes a line, with a comment naming where the module came from.
std::string cArraySource(const std::vector<uint8_t>& bytes, const std::string& name, const std::string& origin);

}  // namespace zumq
