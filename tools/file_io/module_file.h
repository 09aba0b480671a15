#pragma once
// Reading module files for the tools: a file's bytes, or the embedded song's.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine_state.h"

namespace zumq {

// Reads a whole file; on failure returns 0 with a message naming the file and the reason.
int readFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

// The embedded song when path is empty, otherwise the file's bytes.
int readModuleBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

}  // namespace zumq
