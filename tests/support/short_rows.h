#pragma once
// A module of short rows for the tests of the song's clock: three positions of two rows at 255 bpm
// and 32 rows per beat, so that a row is 325 frames and nothing sounds.

#include <cstdint>
#include <vector>

#include "module/module_writer.h"

namespace zumq_test {

inline std::vector<uint8_t> threeShortPositions() {
    zumq::ModuleDescription module;
    module.patterns[0].rows = 2;
    module.orderList = {0, 0, 0};
    module.tempo = 255;
    module.rowsPerBeat = 32;
    return zumq::writeSongModule(module);
}

}  // namespace zumq_test
