#pragma once
// OutputFile: where a tool writes what it makes, opened so that it never destroys what it should
// not and never leaves a result that looks complete when it is not. A stream output refuses a
// terminal, the tool's own input and an existing module; a file the tool created is removed
// after a failed write, and a WAV cut short keeps a header that matches the frames it holds.

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zumq {

struct OutputFile {
    std::string name;  // as messages show it: the path or "standard output"
    std::FILE* stream = nullptr;
    bool regular = false;  // a regular file: it can be trimmed, rewritten or removed
    bool created = false;  // it did not exist before the tool opened it
    bool standardOutput = false;
};

// What an output must not be: the file the input was read from (dev/ino; absent when
// inputKnown is false).
struct InputIdentity {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
};
InputIdentity identityOf(const std::string& path);

// Opens path ("-": standard output) for binary output. Returns 0 with error ("NAME: why") when
// the output is a terminal, is the input, or is an existing module, or cannot be opened.
int openOutputFile(OutputFile& output, const std::string& path, const InputIdentity& input, std::string& error);

// Flushes and closes; returns 0 with error ("write error on NAME: reason") when anything written
// did not reach the output. Standard output is flushed, not closed.
int closeOutputFile(OutputFile& output, std::string& error);

// After a failed write: removes a regular file the tool created; otherwise does what
// keepWavWhole does. Closes the output.
void discardOutputFile(OutputFile& output, bool wav);

// After an interruption: trims a regular file to the whole frames it holds and, for a WAV,
// rewrites the header's sizes to match them. Closes the output.
void keepWavWhole(OutputFile& output, bool wav);

}  // namespace zumq
