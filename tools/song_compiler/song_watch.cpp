#include "tools/song_compiler/song_watch.h"

#include <sys/stat.h>

#include "module/song_module.h"
#include "tools/file_io/bounded_file.h"
#include "tools/song_input.h"
#include "tools/song_compiler/song_compiler.h"
#include "tools/song_compiler/song_source.h"

namespace zumq {

namespace {

FileStamp stampOf(const std::string& path) {
    FileStamp stamp;
    stamp.path = path;
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
        stamp.modified = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
        stamp.size = int64_t(info.st_size);
    }
    return stamp;
}

std::vector<FileStamp> stampsOf(const std::vector<FileStamp>& files) {
    std::vector<FileStamp> now;
    for (const FileStamp& file : files) now.push_back(stampOf(file.path));
    return now;
}

void compileWatched(const std::string& source, WatchedCompile& result) {
    // The source is stamped before it is read, so that a save during the compile is seen by the
    // next poll; the files it names are known only once it has been read.
    const FileStamp sourceBefore = stampOf(source);
    if (!isSongSourcePath(source)) {
        // A module, exported by another tool: its own file is all there is to follow.
        result.files.assign(1, sourceBefore);
        result.compiled = readFileBounded(source, kMaxModuleBytes, result.bytes, result.error, FileKinds::RegularOnly);
        return;
    }
    SongSource song;
    // Every file the player follows must be a regular one: a FIFO put in a file's place would
    // hold the compile in open() or read() until someone writes to it.
    const int parsed = parseSongFile(source, song, result.error, FileKinds::RegularOnly);
    result.files.assign(1, sourceBefore);
    for (size_t k = 1; k < song.files.size(); ++k) result.files.push_back(stampOf(song.files[k]));
    if (!parsed) return;
    ModuleDescription module;
    if (!compileSong(song, module, result.error, nullptr, &result.stop)) return;
    result.compiled = writeCheckedModule(source, module, result.bytes, result.error);
}

}  // namespace

SongWatch::~SongWatch() {
    if (!thread_.joinable()) return;
    running_->stop.store(true);
    thread_.join();
}

void SongWatch::takeFiles(WatchedCompile& result) {
    compiled = std::move(result.files);
    lastPoll = compiled;
}

int SongWatch::compile(std::vector<uint8_t>& bytes, std::string& error) {
    WatchedCompile result;
    compileWatched(source, result);
    takeFiles(result);
    if (!result.compiled) {
        error = result.error;
        return 0;
    }
    bytes = std::move(result.bytes);
    return 1;
}

bool SongWatch::changedAndSettled() {
    const std::vector<FileStamp> now = stampsOf(compiled);
    const bool settled = now == lastPoll;
    lastPoll = now;
    return settled && now != compiled;
}

int SongWatch::pollCompile(std::vector<uint8_t>& bytes, std::string& error) {
    if (!thread_.joinable()) {
        if (!changedAndSettled()) return -1;
        running_ = std::make_shared<WatchedCompile>();
        thread_ = std::thread([path = source, result = running_] {
            compileWatched(path, *result);
            result->done.store(true, std::memory_order_release);
        });
        return -1;
    }
    if (!running_->done.load(std::memory_order_acquire)) return -1;
    thread_.join();
    WatchedCompile& result = *running_;
    takeFiles(result);
    const int compiledNow = result.compiled;
    if (compiledNow) bytes = std::move(result.bytes);
    else error = result.error;
    running_.reset();
    return compiledNow;
}

}  // namespace zumq
