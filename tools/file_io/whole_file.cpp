#include "tools/file_io/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zumq {

namespace {

// The mode a new file gets from open(..., 0666): what the umask leaves of it. The tools are
// single-threaded when they write, so reading the umask by setting it back is safe here.
mode_t newFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Creates the copy that is renamed onto target once complete: a name beside target that nobody
// can guess beforehand ("TARGET.XXXXXX.part"), created exclusively, so that nothing planted in
// the folder (a file, or a link to somewhere else) is ever opened or followed. It takes the mode
// of the file it replaces, or that of a new file.
int createReplacement(const std::string& target, bool exists, const struct stat& replaced, std::string& written) {
    std::string name = target + ".XXXXXX.part";
    const int fd = mkostemps(name.data(), 5, O_CLOEXEC);
    if (fd < 0) return -1;
    written = name;
    const mode_t mode = exists ? replaced.st_mode & 07777 : newFileMode();
    if (fchmod(fd, mode) != 0) {
        const int failure = errno;
        close(fd);
        unlink(name.c_str());
        errno = failure;
        return -1;
    }
    return fd;
}

}  // namespace

int writeWholeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
    std::string target = path;
    bool danglingLink = false;
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        // Replace what the link points at, and keep the link; a link to nothing yet is written
        // through, which creates its target.
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved)) target = resolved;
        else danglingLink = true;
    }
    const bool exists = stat(target.c_str(), &info) == 0;
    const bool replace = !danglingLink && (!exists || S_ISREG(info.st_mode));
    std::string written;
    const int fd = replace        ? createReplacement(target, exists, info, written)
                   : danglingLink ? open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)
                                  : open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return 0;
    }
    size_t done = 0;
    int failure = 0;
    while (done < bytes.size() && failure == 0) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) done += size_t(n);
        else if (n < 0 && errno != EINTR) failure = errno;
        else if (n == 0) failure = EIO;
    }
    if (close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0 && replace && std::rename(written.c_str(), target.c_str()) != 0) failure = errno;
    if (failure != 0) {
        if (replace) unlink(written.c_str());
        error = "cannot write " + path + ": " + std::strerror(failure);
        return 0;
    }
    return 1;
}

}  // namespace zumq
