// zumq-build SOURCE OUTPUT: compiles a song source into module bytes.
// Exit codes: 0 written, 1 an error in the song (reported as FILE:LINE: what is wrong), 2 usage.

#include <cstdio>
#include <string>
#include <vector>

#include "tools/song_compiler/song_compiler.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: zumq-build SOURCE OUTPUT\n");
        return 2;
    }
    std::vector<uint8_t> bytes;
    std::string error;
    zumq::CompileReport report;
    if (!zumq::buildSongModule(argv[1], bytes, error, &report)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const std::string output = argv[2];
    const std::string partial = output + ".part";
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    if (!file) {
        std::fprintf(stderr, "%s: cannot write the file\n", output.c_str());
        return 1;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0 || !written || std::rename(partial.c_str(), output.c_str()) != 0) {
        std::remove(partial.c_str());
        std::fprintf(stderr, "%s: cannot write the file\n", output.c_str());
        return 1;
    }
    return 0;
}
