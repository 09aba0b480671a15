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

std::string tooLarge(size_t cap) { return "is larger than " + std::to_string(cap) + " bytes"; }

}  // namespace

int readFileBounded(const std::string& path, size_t cap, std::vector<uint8_t>& bytes, std::string& error) {
    bytes.clear();
    OpenFile file;
    do {
        file.fd = ::open(path.c_str(), O_RDONLY | kBinaryFlag | kCloseOnExecFlag);
    } while (file.fd < 0 && errno == EINTR);
    if (file.fd < 0) return fail(path, std::strerror(errno), error);
    return readDescriptorBounded(file.fd, path, cap, bytes, error);
}

int readDescriptorBounded(int fd, const std::string& path, size_t cap, std::vector<uint8_t>& bytes,
                          std::string& error) {
    bytes.clear();
    struct stat status {};
    if (::fstat(fd, &status) != 0) return fail(path, std::strerror(errno), error);
    if (S_ISDIR(status.st_mode)) return fail(path, "is a directory", error);
    if (S_ISREG(status.st_mode)) {
        if (uint64_t(status.st_size) > cap) return fail(path, tooLarge(cap), error);
        bytes.reserve(size_t(status.st_size));
    }
    // Devices, pipes and files that grow while they are read end at the cap as well.
    uint8_t chunk[65536];
    for (;;) {
        const auto got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(path, std::strerror(errno), error);
        if (got == 0) return 1;
        if (size_t(got) > cap - bytes.size()) {
            bytes.clear();
            bytes.shrink_to_fit();
            return fail(path, tooLarge(cap), error);
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
}

}  // namespace zumq
