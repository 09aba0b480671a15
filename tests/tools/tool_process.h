#pragma once
// Running the built programs from tests: a scratch folder per test, and a shell command run with
// its standard output and error captured.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace zumq {

// A folder of one test's own, removed with what it holds when the test ends.
struct ScratchFolder {
    ScratchDir dir;
    std::string path = dir.path();
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

inline std::string readFileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> readFileData(const std::string& path) {
    const std::string text = readFileText(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

inline void writeFileData(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

struct ToolRun {
    int status = -1;  // the exit code, or 128 + the signal that ended the program
    std::string out, err;
};

// Runs command through the shell. Unless the command redirects them itself, standard output and
// error are captured, and standard input is /dev/null.
inline ToolRun runCommand(const ScratchFolder& scratch, const std::string& command, bool captureOut = true) {
    const std::string out = scratch / "tool.out", err = scratch / "tool.err";
    const std::string full = "(" + command + ")" + (captureOut ? " >" + out : "") + " 2>" + err + " </dev/null";
    const int raw = std::system(full.c_str());
    ToolRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
    run.out = captureOut ? readFileText(out) : "";
    run.err = readFileText(err);
    return run;
}

inline std::string program(const char* name) { return std::string(ZUMQ_BINARY_DIR "/") + name; }

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace zumq
