#pragma once
// Reading a whole file into memory, never more than a cap: a file the tools read whole (a module,
// a song source, an included file, a WAV sample) is refused when it is larger, before it is read
// when its size is known and otherwise as soon as the cap is passed, so that a device or a pipe
// that never ends (/dev/zero, a FIFO) costs at most the cap and ends with a message.
//
// A file named inside a song (an include, a sample) and every file the player watches must be a
// regular file: a pipe without a writer, a terminal or a device would hold the reader in open()
// or read() for as long as nobody writes, so those are refused without waiting for them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zumq {

// The most song text one compile reads: the source and every file it includes, together. Far
// above any song's text (the embedded song's is under 30 kB), room for 128 patterns written out
// row by row.
constexpr size_t kMaxSongSourceBytes = size_t(16) << 20;

enum class FileKinds {
    Any,          // anything that can be read: a FIFO or device is read until its end or the cap
    RegularOnly,  // a regular file; anything else is refused without being read or waited for
};

// Reads the file at path into bytes. Returns 1, or 0 with error "PATH: reason": the system's text
// when it cannot be opened or read, "is a directory", tooLargeReason(cap), or with RegularOnly
// "is a pipe, not a regular file" (or a device, a socket).
int readFileBounded(const std::string& path, size_t cap, std::vector<uint8_t>& bytes, std::string& error,
                    FileKinds kinds = FileKinds::Any);
int readFileBounded(const std::string& path, size_t cap, std::string& text, std::string& error,
                    FileKinds kinds = FileKinds::Any);
// The same for a descriptor already open (standard input), named path in the messages.
int readDescriptorBounded(int fd, const std::string& path, size_t cap, std::vector<uint8_t>& bytes,
                          std::string& error);

// "is larger than CAP bytes": the reason a file past its cap is refused with.
std::string tooLargeReason(size_t cap);

}  // namespace zumq
