#pragma once
// The test program's own folder for temporary files: made on first use under the system's
// temporary folder, removed with everything in it when the program ends. ctest runs every test
// in a process of its own and in parallel, so fixed file names inside it never meet.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>


namespace zumq {

class ScratchDir {
public:
    ScratchDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/zumq-test-XXXXXX";
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The folder, with a trailing slash.
inline std::string scratchDir() {
    static ScratchDir dir;
    return dir.path() + "/";
}

inline std::string scratchPath(const std::string& name) { return scratchDir() + name; }

}  // namespace zumq
