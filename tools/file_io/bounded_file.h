#pragma once
// Reading a whole file into memory, never more than a cap: a file the tools read whole (a module,
// a song source, an included file, a WAV sample) is refused when it is larger, before it is read
// when its size is known and otherwise as soon as the cap is passed, so that a device or a pipe
// that never ends (/dev/zero, a FIFO) costs at most the cap and ends with a message.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zumq {

// The largest song source or included file: far above any song's text (the embedded song's is
// under 30 kB), room for 128 patterns written out row by row.
constexpr size_t kMaxSongSourceBytes = size_t(16) << 20;

// Reads the file at path into bytes. Returns 1, or 0 with error "PATH: reason": the system's text
// when it cannot be opened or read, "is a directory", or "is larger than CAP bytes".
int readFileBounded(const std::string& path, size_t cap, std::vector<uint8_t>& bytes, std::string& error);
// The same for a descriptor already open (standard input), named path in the messages.
int readDescriptorBounded(int fd, const std::string& path, size_t cap, std::vector<uint8_t>& bytes,
                          std::string& error);

}  // namespace zumq
