#pragma once
// Writing a whole file in one piece, so that nothing is left half written and no special file is
// replaced: a regular file (or a symbolic link to one) is replaced by renaming a finished copy onto
// it; a FIFO or a device is written through.

#include <cstdint>
#include <string>
#include <vector>

namespace zumq {

// Writes bytes to path in one piece: a regular file (or a symbolic link to one) is replaced by
// renaming a finished copy onto it, made beside it under a name of its own that nobody can
// predict (PATH.XXXXXX.part, created exclusively); a FIFO or device is written through without
// being replaced. Returns 0 with error ("cannot write PATH: reason") on failure, leaving no copy.
int writeWholeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

}  // namespace zumq
