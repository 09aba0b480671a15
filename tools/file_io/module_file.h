#pragma once
// Reading module files for the tools: a file's bytes, or the embedded song's.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine_state.h"

namespace zumq {

// Reads a whole file ("-": standard input); on failure returns 0 with a message naming the file
// and the reason.
int readFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

// The embedded song when path is empty, otherwise the file's bytes.
int readModuleBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

// How messages name the module read from path: the path, "standard input" or "embedded song".
std::string moduleName(const std::string& path);

}  // namespace zumq
