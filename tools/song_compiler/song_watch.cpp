#include "tools/song_compiler/song_watch.h"

#include <sys/stat.h>

#include "module/module_writer.h"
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

}  // namespace

int SongWatch::compile(std::vector<uint8_t>& bytes, std::string& error) {
    // The source is stamped before it is read, so that a save during the compile is seen by the
    // next poll; the files it names are known only once it has been read.
    const FileStamp sourceBefore = stampOf(source);
    SongSource song;
    // Every file the player follows must be a regular one: a FIFO put in a file's place would
    // hold the console in open() or read() until someone writes to it.
    const int parsed = parseSongFile(source, song, error, FileKinds::RegularOnly);
    compiled.assign(1, sourceBefore);
    for (size_t k = 1; k < song.files.size(); ++k) compiled.push_back(stampOf(song.files[k]));
    lastPoll = compiled;
    if (!parsed) return 0;
    ModuleDescription module;
    if (!compileSong(song, module, error)) return 0;
    bytes = writeSongModule(module);
    return 1;
}

bool SongWatch::changedAndSettled() {
    const std::vector<FileStamp> now = stampsOf(compiled);
    const bool settled = now == lastPoll;
    lastPoll = now;
    return settled && now != compiled;
}

}  // namespace zumq
