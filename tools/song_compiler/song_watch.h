#pragma once
// SongWatch: a song source followed while it is being written. It compiles the source and
// remembers every file the compile read (the source, its includes, its WAV samples) with their
// modification times and sizes; polled, it says when one of them has changed and then stayed
// unchanged for one more poll, so that a file caught halfway through being saved is not compiled.

#include <cstdint>
#include <string>
#include <vector>

namespace zumq {

struct FileStamp {
    std::string path;
    int64_t modified = -1;  // nanoseconds since the epoch; -1: the file is missing
    int64_t size = -1;
    bool operator==(const FileStamp&) const = default;
};

struct SongWatch {
    std::string source;
    std::vector<FileStamp> compiled;  // the files as the latest compile found them
    std::vector<FileStamp> lastPoll;  // as the latest poll found them

    // Compiles the source into module bytes; 1, or 0 with error ("FILE:LINE: ..."). Either way
    // the files it read are watched from here on.
    int compile(std::vector<uint8_t>& bytes, std::string& error);
    // True when a watched file differs from the latest compile and is the same as at the
    // previous poll: time to compile again.
    bool changedAndSettled();
};

}  // namespace zumq
