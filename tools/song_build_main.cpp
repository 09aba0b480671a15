// zumq-build SOURCE OUTPUT: compiles a song source into module bytes.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "tools/cli/command_line.h"
#include "tools/cli/program_options.h"
#include "tools/file_io/c_array.h"
#include "tools/file_io/output_file.h"
#include "tools/file_io/whole_file.h"
#include "tools/song_compiler/song_compiler.h"

namespace {

using namespace zumq;

const char kProgram[] = "zumq-build";

const char kUsage[] =
    "usage: zumq-build [--c-array NAME] SOURCE OUTPUT\n"
    "Compiles the song source SOURCE (and the files it includes) into the module OUTPUT ('-' for\n"
    "standard output). A regular OUTPUT is replaced only once the whole module is written; a FIFO or\n"
    "device is written through. A file the song reads, another song source or a WAV file is never\n"
    "replaced. Errors and warnings read 'zumq-build: FILE:LINE: what is wrong'.\n"
    "  --c-array NAME   write the module as C source instead: the array NAME and its size NAME_size,\n"
    "                   for a program that opens it with libzumq's zumq_song_open\n"
    "  -h, --help, --version\n"
    "Exit status: 0 written, 1 an error in the song or a failed write, 2 usage error.\n";

int fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    return kExitFailure;
}

int writeStandardOutput(const std::vector<uint8_t>& bytes) {
    // Module bytes are binary and would garble a terminal, so the output is refused there, while a
    // pipe or a redirected file goes through.
    if (isatty(STDOUT_FILENO)) return fail("standard output is a terminal: name an OUTPUT file, or redirect it");
    writeText(stdout, std::string(bytes.begin(), bytes.end()));
    return finishOutput(stdout, kProgram, "standard output");
}

// Why OUTPUT is not to be replaced, or nullptr: it is a file the compile read (the source, an
// include, a sample), or an existing song source or WAV file that some other song may read.
const char* inputRefusal(const std::string& output, const std::vector<std::string>& files) {
    const InputIdentity outputFile = identityOf(output);
    for (size_t k = 0; k < files.size(); ++k)
        if (sameFile(outputFile, identityOf(files[k])))
            return k == 0 ? "this is the song source; name another output" : "the song reads this file; name another output";
    return protectedInputReason(output, ProtectedKinds{false, true, true});
}

int build(int argc, char** argv) {
    CommandLine line;
    line.program = kProgram;
    line.usage = kUsage;
    line.rules = programOptions(kProgram);
    const int parsed = parseCommandLine(line, argc, argv);
    if (parsed != -1) return parsed == kExitUsage ? usageError(line, line.error) : parsed;
    if (line.positionals.size() != 2)
        return usageError(line, line.positionals.size() < 2 ? "give SOURCE and OUTPUT" : "more than SOURCE and OUTPUT");
    const std::string& source = line.positionals[0];
    const std::string& output = line.positionals[1];
    if (source.empty() || output.empty()) return usageError(line, "SOURCE and OUTPUT need file names, not empty ones");
    const std::string* arrayName = optionValue(line, "--c-array");
    if (arrayName && !isCIdentifier(*arrayName))
        return usageError(line, "--c-array needs a C identifier (letters, digits and '_', not first a digit), not '" +
                                    *arrayName + "'");

    std::vector<uint8_t> bytes;
    std::string error;
    CompileReport report;
    if (!buildSongModule(source, bytes, error, &report)) return fail(error);
    for (const std::string& warning : report.warnings) std::fprintf(stderr, "%s: %s\n", kProgram, warning.c_str());
    if (arrayName) {
        const std::string text = cArraySource(bytes, *arrayName, source);
        bytes.assign(text.begin(), text.end());
    }
    if (output == "-") return writeStandardOutput(bytes);
    if (const char* refusal = inputRefusal(output, report.files)) return fail(output + ": " + refusal);
    if (!writeWholeFile(output, bytes, error)) return fail(error);
    return kExitDone;
}
}  // namespace

int main(int argc, char** argv) {
    // A file grown past its size limit is a failed write, reported as such (and its copy removed),
    // not a death by signal.
#if defined(SIGXFSZ)
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    try {
        return build(argc, argv);
    } catch (const std::bad_alloc&) {
        // Sample data is the one large thing a song asks for; under a memory limit it may not fit.
        std::fputs("zumq-build: out of memory\n", stderr);
        return kExitFailure;
    }
}
