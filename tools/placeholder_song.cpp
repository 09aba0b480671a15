// Writes an empty but valid module until the module writer provides the placeholder song.
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::FILE* file = std::fopen(argv[1], "wb");
    if (!file) return 1;
    std::fputs("ZUMQ", file);
    return std::fclose(file) == 0 ? 0 : 1;
}
