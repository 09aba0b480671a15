#pragma once
// Reading module files for the tools, and loading module bytes into an engine with the loader's
// message on refusal.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine_state.h"

namespace zumq {

// Reads a whole file; on failure returns 0 with a message naming the file and the reason.
int readFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

// The embedded song when path is empty, otherwise the file's bytes.
int readModuleBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

// Builds the wave tables and loads the module; on refusal returns 0 with the loader's message.
int prepareEngine(EngineState& engine, const std::vector<uint8_t>& module, std::string& error);

}  // namespace zumq
