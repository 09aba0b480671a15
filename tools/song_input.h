#pragma once
// The song a program was given: a module file as it is, or a song source (a name ending in
// .zsong) compiled in memory, as zumq-build would compile it, with its errors as "FILE:LINE: ...".
// A program compiles sources where it is linked with the song compiler and defines
// ZUMQ_PLAYS_SONG_SOURCES (not in the Windows build, which has none).

#include <cstdint>
#include <string>
#include <vector>

#include "tools/file_io/module_file.h"
#if ZUMQ_PLAYS_SONG_SOURCES
#include "tools/song_compiler/song_compiler.h"
#endif

namespace zumq {

inline bool isSongSourcePath(const std::string& path) {
    const std::string extension = ".zsong";
    return path.size() > extension.size() && path.compare(path.size() - extension.size(), extension.size(), extension) == 0;
}

// 1 with the module's bytes, or 0 with the reason (the path first). songFiles, when given, gets
// the files a source's compile read besides the source (its includes and samples).
inline int readSongInput(const std::string& path, std::vector<uint8_t>& bytes, std::string& error,
                         std::vector<std::string>* songFiles = nullptr) {
    if (!isSongSourcePath(path)) return readModuleBytes(path, bytes, error);
#if ZUMQ_PLAYS_SONG_SOURCES
    CompileReport report;
    const int built = buildSongModule(path, bytes, error, &report);
    if (songFiles) songFiles->assign(report.files.begin() + (report.files.empty() ? 0 : 1), report.files.end());
    return built;
#else
    (void)songFiles;
    error = path + ": this build has no song compiler: compile it with zumq-build";
    return 0;
#endif
}

}  // namespace zumq
