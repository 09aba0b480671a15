#pragma once
// Reading module files for the tools: a file's bytes, or the embedded song's.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_state.h"

namespace zumq {

// The embedded song when path is empty, otherwise the file's bytes, refused beyond
// kMaxModuleBytes (readFileBounded).
int readModuleBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

// An engine on the heap that frees the song loaded into it (pattern block, sample buffers) with
// itself, so that every program ends having released what it allocated.
struct ToolEngineRelease {
    void operator()(EngineState* engine) const;
};
using ToolEngine = std::unique_ptr<EngineState, ToolEngineRelease>;
ToolEngine makeToolEngine();

// How messages name the module read from path: the path, "standard input" or "embedded song".
std::string moduleName(const std::string& path);

}  // namespace zumq
