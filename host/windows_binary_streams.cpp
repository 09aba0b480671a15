// Linked into every Windows program: standard input, output and error in binary mode, as on
// Linux, so that the renderer's raw output and every line the programs print reach their
// destination byte for byte, without carriage returns added before line feeds.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace {

struct BinaryStreams {
    BinaryStreams() {
        _setmode(_fileno(stdin), _O_BINARY);
        _setmode(_fileno(stdout), _O_BINARY);
        _setmode(_fileno(stderr), _O_BINARY);
    }
};

const BinaryStreams binaryStreams;

}  // namespace
