#include "tools/file_io/output_file.h"

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "module/song_module.h"
#include "tools/file_io/wav_file.h"

namespace zumq {

namespace {


// Descriptors that programs the tool starts do not inherit; on Windows, bytes without newline
// translation.
constexpr int kOpenFlags =
#if defined(_WIN32)
    O_BINARY;
#else
    O_CLOEXEC;
#endif

// Reads n bytes at the start of the file, or writes them at an offset (the streams' own position
// is not used here).
bool readStart(int fd, void* bytes, size_t n) {
    return lseek(fd, 0, SEEK_SET) == 0 && read(fd, bytes, n) == ssize_t(n) && lseek(fd, 0, SEEK_SET) == 0;
}
bool writeAt(int fd, const void* bytes, size_t n, off_t at) {
    return lseek(fd, at, SEEK_SET) == at && write(fd, bytes, n) == ssize_t(n);
}

// Whether every write goes to the end of the file (>>); switched off before a header is mended.
bool appending(int fd) {
#if defined(F_GETFL) && defined(O_APPEND)
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_APPEND) != 0;
#else
    (void)fd;
    return false;
#endif
}
void stopAppending(int fd) {
#if defined(F_SETFL) && defined(O_APPEND)
    if (appending(fd)) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_APPEND);
#else
    (void)fd;
#endif
}

// Standard output as the shell opened it: a regular file is mended after an interruption as a
// file of the tool's own is, from where the output began in it. Appended to (>>), every write
// goes to the end, a rewritten header too, unless appending is switched off for the mending.
void takeStandardOutput(OutputFile& output) {
    struct stat info {};
    if (fstat(STDOUT_FILENO, &info) != 0 || !S_ISREG(info.st_mode)) return;
    const off_t at = appending(STDOUT_FILENO) ? info.st_size : lseek(STDOUT_FILENO, 0, SEEK_CUR);
    if (at < 0) return;
    output.regular = true;
    output.start = at;
}

bool sameFile(const struct stat& info, const InputIdentity& input) {
    return input.known && info.st_dev == input.device && info.st_ino == input.inode;
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string reason(const std::string& name, const char* why) { return name + ": " + why; }

// Opens a path for writing without truncating it, so that what it holds can be checked first.
// A regular file (existing or new) is opened for reading too; anything else is written through.
int openUntruncated(const std::string& path, bool& created) {
    created = false;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags, 0666);
    if (fd >= 0) {
        created = true;
        return fd;
    }
    if (errno != EEXIST) return -1;
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        return open(path.c_str(), O_RDWR | kOpenFlags);
    return open(path.c_str(), O_WRONLY | kOpenFlags);
}

// Trims a regular output to whole units after the header and returns how many it holds.
uint64_t trimToWholeUnits(int fd, off_t start, size_t headerBytes, size_t unitBytes) {
    struct stat info {};
    const off_t first = start + off_t(headerBytes);
    if (fstat(fd, &info) != 0 || info.st_size < first) return 0;
    const uint64_t units = (uint64_t(info.st_size) - uint64_t(first)) / unitBytes;
    if (ftruncate(fd, first + off_t(units * unitBytes)) != 0) return 0;
    return units;
}

}  // namespace

const char* protectedInputReason(int fd, const std::string& path, const ProtectedKinds& kinds) {
    if (kinds.songSources && endsWith(path, ".zsong")) return "this is a song source and is not overwritten; name another output";
    char start[12] = {};
    const bool read = readStart(fd, start, sizeof start);
    lseek(fd, 0, SEEK_SET);
    if (kinds.modules && read && std::memcmp(start, kModuleMagic, sizeof kModuleMagic) == 0)
        return "this is a module and is not overwritten; name another output";
    if (kinds.wavFiles && read && std::memcmp(start, "RIFF", 4) == 0 && std::memcmp(start + 8, "WAVE", 4) == 0)
        return "this is a WAV file and is not overwritten; name another output";
    return nullptr;
}

const char* protectedInputReason(const std::string& path, const ProtectedKinds& kinds) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
    const int fd = open(path.c_str(), O_RDONLY | kOpenFlags);
    if (fd < 0) return nullptr;
    const char* reason = protectedInputReason(fd, path, kinds);
    close(fd);
    return reason;
}

bool sameFile(const InputIdentity& a, const InputIdentity& b) {
    return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

InputIdentity identityOf(const std::string& path) {
    InputIdentity identity;
    struct stat info {};
    if (!path.empty() && path != "-" && stat(path.c_str(), &info) == 0) {
        identity.known = true;
        identity.device = info.st_dev;
        identity.inode = info.st_ino;
    }
    return identity;
}

int openOutputFile(OutputFile& output, const std::string& path, const InputIdentity& input, std::string& error,
                   const std::vector<std::string>& songFiles) {
    output = OutputFile{};
    if (path == "-") {
        output.name = "standard output";
        output.standardOutput = true;
        output.stream = stdout;
        if (isatty(STDOUT_FILENO)) {
            error = "standard output is a terminal: name a file with -o, or redirect the output";
            return 0;
        }
        takeStandardOutput(output);
        return 1;
    }
    output.name = path;
    const int fd = openUntruncated(path, output.created);
    if (fd < 0) {
        error = reason(path, std::strerror(errno));
        return 0;
    }
    struct stat info {};
    const char* refusal = nullptr;
    if (fstat(fd, &info) != 0) refusal = std::strerror(errno);
    else if (sameFile(info, input)) refusal = "this is the module being read; name another output";
    else if (isatty(fd)) refusal = "this is a terminal; name a file";
    for (const std::string& file : songFiles)
        if (!refusal && sameFile(info, identityOf(file))) refusal = "the song reads this file; name another output";
    output.regular = refusal == nullptr && S_ISREG(info.st_mode);
    if (output.regular && !output.created && !refusal)
        refusal = protectedInputReason(fd, path, ProtectedKinds{true, true, false});
    if (!refusal && output.regular && ftruncate(fd, 0) != 0) refusal = std::strerror(errno);
    if (!refusal && !(output.stream = fdopen(fd, "wb"))) refusal = std::strerror(errno);
    if (refusal) {
        close(fd);
        if (output.created) unlink(path.c_str());
        error = reason(path, refusal);
        return 0;
    }
    return 1;
}

int closeOutputFile(OutputFile& output, std::string& error) {
    errno = 0;
    bool ok = std::fflush(output.stream) == 0 && std::ferror(output.stream) == 0;
    int savedErrno = errno;
    if (!output.standardOutput) {
        if (std::fclose(output.stream) != 0 && ok) {
            ok = false;
            savedErrno = errno;
        }
        output.stream = nullptr;
    }
    if (!ok) error = "write error on " + output.name + ": " + (savedErrno ? std::strerror(savedErrno) : "short write");
    return ok ? 1 : 0;
}

void discardOutputFile(OutputFile& output, bool wav) {
    if (output.regular && output.created) {
        std::fclose(output.stream);
        output.stream = nullptr;
        unlink(output.name.c_str());
        return;
    }
    keepWavWhole(output, wav);
}

void keepWavWhole(OutputFile& output, bool wav) {
    if (!output.stream) return;
    std::fflush(output.stream);
    if (output.regular) {
        const int fd = fileno(output.stream);
        stopAppending(fd);
        // The header the tool wrote first (its length depends on the title it carries), as it
        // kept it or else read back.
        uint8_t header[kMaxWavHeaderBytes] = {};
        size_t headerBytes = 0;
        if (wav && !output.wavHeader.empty() && output.wavHeader.size() <= sizeof header) {
            std::memcpy(header, output.wavHeader.data(), output.wavHeader.size());
            headerBytes = output.wavHeader.size();
        } else if (wav && lseek(fd, output.start, SEEK_SET) == output.start) {
            const ssize_t got = read(fd, header, sizeof header);
            headerBytes = got > 0 ? wavHeaderBytes(header, size_t(got)) : 0;
        }
        const uint64_t frames =
            trimToWholeUnits(fd, output.start, wav ? std::max<size_t>(headerBytes, 44) : 0, kBytesPerFrame);
        if (wav) {
            if (headerBytes) setWavFrames(header, headerBytes, uint32_t(frames));
            if (headerBytes == 0 || !writeAt(fd, header, headerBytes, output.start)) {
                // The header cannot be made to match: a file that says nothing is better than one that lies.
                if (ftruncate(fd, output.start) != 0 && !output.standardOutput) unlink(output.name.c_str());
            }
        }
    }
    if (!output.standardOutput) std::fclose(output.stream);
    output.stream = nullptr;
}

}  // namespace zumq
