#pragma once
// SongWatch: a song source followed while it is being written. It compiles the source and
// remembers every file the compile read (the source, its includes, its WAV samples) with their
// modification times and sizes (a module file, not a source, it reads as it is and follows
// alone); polled, it says when one of them has changed and then stayed unchanged for one more
// poll, so that a file caught halfway through being saved is not compiled.
//
// The player polls from its console loop, which must keep answering keys and signals: there a
// compile runs on a thread of its own (pollCompile), since a song that makes many long samples
// takes seconds to compile.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zumq {

struct FileStamp {
    std::string path;
    int64_t modified = -1;  // nanoseconds since the epoch; -1: the file is missing
    int64_t size = -1;
    bool operator==(const FileStamp&) const = default;
};

// One compile of a source: its outcome and the files it read, as they were when it began.
struct WatchedCompile {
    int compiled = 0;
    std::vector<uint8_t> bytes;
    std::string error;
    std::vector<FileStamp> files;
    std::atomic<bool> stop{false};  // asks a compile running in the background to give up
    std::atomic<bool> done{false};
};

struct SongWatch {
    std::string source;
    std::vector<FileStamp> compiled;  // the files as the latest compile found them
    std::vector<FileStamp> lastPoll;  // as the latest poll found them

    SongWatch() = default;
    SongWatch(const SongWatch&) = delete;
    SongWatch& operator=(const SongWatch&) = delete;
    // A compile still running is asked to stop and waited for: at most the making of one sample.
    ~SongWatch();

    // Compiles the source into module bytes (reads a module's); 1, or 0 with error ("FILE:LINE:
    // ...", a module's "FILE: reason"). Either way the files it read are watched from here on.
    int compile(std::vector<uint8_t>& bytes, std::string& error);
    // True when a watched file differs from the latest compile and is the same as at the
    // previous poll: time to compile again.
    bool changedAndSettled();
    // For a loop that must not wait: starts a compile in the background when a watched file has
    // changed and settled, and returns -1 until one has finished; then 1 with its bytes, or 0
    // with its error, as compile does.
    int pollCompile(std::vector<uint8_t>& bytes, std::string& error);

private:
    std::shared_ptr<WatchedCompile> running_;
    std::thread thread_;
    void takeFiles(WatchedCompile& result);
};

}  // namespace zumq
