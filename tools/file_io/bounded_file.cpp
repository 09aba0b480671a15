#include "tools/file_io/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zumq {

namespace {

// Bytes as they stand (Windows would translate line ends without O_BINARY), and a descriptor that
// a started program does not inherit where the system can say so.
#ifdef O_BINARY
constexpr int kBinaryFlag = O_BINARY;
#else
constexpr int kBinaryFlag = 0;
#endif
#ifdef O_CLOEXEC
constexpr int kCloseOnExecFlag = O_CLOEXEC;
#else
constexpr int kCloseOnExecFlag = 0;
#endif
// A FIFO opened without O_NONBLOCK waits for a writer, and a terminal must not become the
// controlling one; neither flag changes how a regular file is read.
#if defined(O_NONBLOCK) && defined(O_NOCTTY)
constexpr int kNoWaitFlags = O_NONBLOCK | O_NOCTTY;
#else
constexpr int kNoWaitFlags = 0;
#endif

struct OpenFile {
    int fd = -1;
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

int fail(const std::string& path, const std::string& reason, std::string& error) {
    error = path + ": " + reason;
    return 0;
}

// What a file that is not a regular one is, for the message that refuses it; nullptr for a
// regular file.
const char* notRegularReason(mode_t mode) {
    if (S_ISREG(mode)) return nullptr;
    if (S_ISDIR(mode)) return "is a directory";
#ifdef S_ISFIFO
    if (S_ISFIFO(mode)) return "is a pipe, not a regular file";
#endif
    if (S_ISCHR(mode)) return "is a device, not a regular file";
#ifdef S_ISBLK
    if (S_ISBLK(mode)) return "is a device, not a regular file";
#endif
    return "is not a regular file";
}

template <class Buffer>
int readInto(int fd, const std::string& path, size_t cap, Buffer& bytes, std::string& error) {
    bytes.clear();
    struct stat status {};
    if (::fstat(fd, &status) != 0) return fail(path, std::strerror(errno), error);
    if (S_ISDIR(status.st_mode)) return fail(path, "is a directory", error);
    if (S_ISREG(status.st_mode)) {
        if (uint64_t(status.st_size) > cap) return fail(path, tooLargeReason(cap), error);
        bytes.reserve(size_t(status.st_size));
    }
    // Devices, pipes and files that grow while they are read end at the cap as well.
    char chunk[65536];
    for (;;) {
        const auto got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(path, std::strerror(errno), error);
        if (got == 0) return 1;
        if (size_t(got) > cap - bytes.size()) {
            Buffer().swap(bytes);
            return fail(path, tooLargeReason(cap), error);
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
}

template <class Buffer>
int readPath(const std::string& path, size_t cap, Buffer& bytes, std::string& error, FileKinds kinds) {
    bytes.clear();
    int flags = O_RDONLY | kBinaryFlag | kCloseOnExecFlag;
    if (kinds == FileKinds::RegularOnly) {
        // Looked at before it is opened, since opening some devices already does something.
        struct stat status {};
        if (::stat(path.c_str(), &status) == 0)
            if (const char* reason = notRegularReason(status.st_mode)) return fail(path, reason, error);
        flags |= kNoWaitFlags;
    }
    OpenFile file;
    do {
        file.fd = ::open(path.c_str(), flags);
    } while (file.fd < 0 && errno == EINTR);
    if (file.fd < 0) return fail(path, std::strerror(errno), error);
    if (kinds == FileKinds::RegularOnly) {
        // It may have been replaced between the look and the open.
        struct stat status {};
        if (::fstat(file.fd, &status) != 0) return fail(path, std::strerror(errno), error);
        if (const char* reason = notRegularReason(status.st_mode)) return fail(path, reason, error);
    }
    return readInto(file.fd, path, cap, bytes, error);
}

}  // namespace

std::string tooLargeReason(size_t cap) { return "is larger than " + std::to_string(cap) + " bytes"; }

int readFileBounded(const std::string& path, size_t cap, std::vector<uint8_t>& bytes, std::string& error,
                    FileKinds kinds) {
    return readPath(path, cap, bytes, error, kinds);
}

int readFileBounded(const std::string& path, size_t cap, std::string& text, std::string& error, FileKinds kinds) {
    return readPath(path, cap, text, error, kinds);
}

int readDescriptorBounded(int fd, const std::string& path, size_t cap, std::vector<uint8_t>& bytes,
                          std::string& error) {
    return readInto(fd, path, cap, bytes, error);
}

}  // namespace zumq
