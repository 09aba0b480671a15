#pragma once
// The song module carried inside the program.

#include <cstddef>
#include <cstdint>

namespace zumq {

const uint8_t* embeddedSongData();
size_t embeddedSongSize();

}  // namespace zumq
