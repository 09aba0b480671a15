#pragma once
// Running the built programs from tests: a scratch folder per test, and a program or a shell
// command run as a child process with its exit status, standard output and error collected.

#include <fcntl.h>
#include <sys/resource.h>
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

inline void writeFileText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline void writeFileData(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

struct ToolRun {
    int status = -1;  // the exit code, or 128 + the signal that ended the program
    std::string out, err;
    long peakKilobytes = 0;  // the process's peak resident size, its waited-for children included
};

// Runs argv[0] with the arguments that follow and waits for it. Standard input is /dev/null;
// standard error, and standard output when captureOut, go to files of the scratch folder.
inline ToolRun runArgv(const ScratchFolder& scratch, const std::vector<std::string>& arguments, bool captureOut = true) {
    const std::string outPath = scratch / "tool.out", errPath = scratch / "tool.err";
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const auto redirect = [](const std::string& path, int flags, int target) {
            const int fd = open(path.c_str(), flags, 0644);
            if (fd >= 0 && fd != target) dup2(fd, target), close(fd);
        };
        redirect("/dev/null", O_RDONLY, 0);
        if (captureOut) redirect(outPath, O_WRONLY | O_CREAT | O_TRUNC, 1);
        redirect(errPath, O_WRONLY | O_CREAT | O_TRUNC, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    ToolRun run;
    int raw = 0;
    struct rusage usage {};
    if (pid > 0 && wait4(pid, &raw, 0, &usage) == pid) {
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
        run.peakKilobytes = usage.ru_maxrss;
    }
    run.out = captureOut ? readFileText(outPath) : "";
    run.err = readFileText(errPath);
    return run;
}

inline std::string program(const std::string& name) { return std::string(ZUMQ_BINARY_DIR "/") + name; }

// Runs one of the built programs by name with the given arguments.
inline ToolRun runTool(const ScratchFolder& scratch, const std::string& name, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), program(name));
    return runArgv(scratch, arguments);
}

// Runs command through the shell, which may redirect standard output itself (then captureOut is
// false) or standard error.
inline ToolRun runCommand(const ScratchFolder& scratch, const std::string& command, bool captureOut = true) {
    return runArgv(scratch, {"/bin/sh", "-c", command}, captureOut);
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace zumq
