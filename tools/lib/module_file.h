#pragma once
// Reading module files for the tools, and loading module bytes into an engine with the loader's
// message on refusal.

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

// Builds the wave tables and loads the module to start at startPosition; on refusal returns 0
// with the loader's message.
int prepareEngine(EngineState& engine, const std::vector<uint8_t>& module, std::string& error,
                  int32_t startPosition = 0);

}  // namespace zumq
