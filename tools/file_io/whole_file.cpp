/*
 * Writes a byte vector to a path by resolving symbolic links, choosing between a temporary copy
 * and direct writing, then writing, closing and, for a copy, renaming.
 */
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
    // The copy sits beside the resolved target, since rename cannot cross file systems.
    const std::string written = replace ? target + ".part" : target;
    // An existing FIFO or device is opened without O_CREAT or O_TRUNC.
    const int flags = replace || danglingLink ? O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC : O_WRONLY | O_CLOEXEC;
    const int fd = open(written.c_str(), flags, 0666);
    if (fd < 0) {
        error = "cannot write " + written + ": " + std::strerror(errno);
        return 0;
    }
    size_t done = 0;
    int failure = 0;
    // write may take only part of the bytes, so the loop resumes at done; EINTR retries, and a
    // zero return becomes EIO so the loop cannot spin forever.
    while (done < bytes.size() && failure == 0) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) done += size_t(n);
        else if (n < 0 && errno != EINTR) failure = errno;
        else if (n == 0) failure = EIO;
    }
    // close can report a late write error, so it comes before the rename, which must not install a
    // bad copy.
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
