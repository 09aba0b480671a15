/*
 * Picks an option table by exact comparison with the program's name and returns it as a new vector
 * that the caller owns.
 */
#include "tools/cli/program_options.h"

namespace zumq {

std::vector<OptionRule> programOptions(std::string_view program) {
    if (program == "zumq") return {{"--watch", 0, false}, {"--device", 0, true}, {"--list-devices", 0, false}};
    if (program == "zumq-render")
        return {{"--output", 'o', true}, {"--module", 0, true},  {"--start", 0, true},  {"--loops", 0, true},
                {"--frames", 0, true},   {"--seconds", 0, true}, {"--tail", 0, true},   {"--fade", 0, true},
                {"--mute", 0, true},     {"--solo", 0, true},    {"--format", 0, true}, {"--stats", 0, false},
                {"--threads", 0, true},  {"--rate", 0, true}};
    if (program == "zumq-info") return {{"--json", 0, false}};
    if (program == "zumq-build") return {{"--c-array", 0, true}};
    // A name given with a directory or a suffix matches no comparison above, so it gets the empty
    // table too.
    return {};
}

}  // namespace zumq
