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
    off_t start = 0;       // where the output begins in it (standard output may be a file the
                           // shell opened, at its end for >>)
    bool created = false;  // it did not exist before the tool opened it
    bool standardOutput = false;
    // The WAV header as written, which keepWavWhole mends: standard output opened for writing
    // only cannot be read back.
    std::vector<uint8_t> wavHeader;
};

// What an output must not be: the file the input was read from (dev/ino; absent when
// inputKnown is false).
struct InputIdentity {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
};
InputIdentity identityOf(const std::string& path);
bool sameFile(const InputIdentity& a, const InputIdentity& b);

// Files of the kinds the suite reads as input, which no output replaces: modules (by their
// magic), song sources (by their .zsong name) and WAV files (by their RIFF/WAVE header).
struct ProtectedKinds {
    bool modules = false;
    bool songSources = false;
    bool wavFiles = false;
};
// Why the existing regular file at path (open as fd, positioned anywhere) is not to be replaced:
// "this is a module and is not overwritten; name another output", or a song source, or a WAV
// file; nullptr when it is none of the kinds.
const char* protectedInputReason(int fd, const std::string& path, const ProtectedKinds& kinds);
// The same for a path not open yet; nullptr also when it does not exist or is not a regular file.
const char* protectedInputReason(const std::string& path, const ProtectedKinds& kinds);

// Opens path ("-": standard output) for binary output. Returns 0 with error ("NAME: why") when
// the output is a terminal, is the input or another file the input was made from (songFiles: a
// song source's includes and samples), is an existing module or song source, or cannot be opened.
int openOutputFile(OutputFile& output, const std::string& path, const InputIdentity& input, std::string& error,
                   const std::vector<std::string>& songFiles = {});

// Flushes and closes; returns 0 with error ("write error on NAME: reason") when anything written
// did not reach the output. Standard output is flushed, not closed.
int closeOutputFile(OutputFile& output, std::string& error);

// After a failed write: removes a regular file the tool created; otherwise does what
// keepWavWhole does. Closes the output.
void discardOutputFile(OutputFile& output, bool wav);

// After an interruption: trims a regular file (standard output too, when the shell made it one)
// to the whole frames it holds and, for a WAV, rewrites the header's sizes to match them. Closes
// the output (standard output is only flushed).
void keepWavWhole(OutputFile& output, bool wav);

}  // namespace zumq
