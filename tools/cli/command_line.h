#pragma once
// CommandLine: the programs' shared reading of their arguments. Options are declared once with
// whether they take a value; a repeated option, an unknown one, a missing value or two options
// that exclude each other are usage errors. Numbers are read strictly (plain decimal digits, no
// sign, exponent or hexadecimal), and --help, --version and the check that standard output took
// everything written to it are the same in every program.
//
// Exit codes shared by the programs: 0 done, 1 a failure (file, module, write), 2 a usage error.

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace zumq {

constexpr int kExitDone = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

struct OptionRule {
    const char* name;        // "--tail"
    char shortName = 0;      // 'o' for "-o", 0 for none
    bool takesValue = false;
};

// The options that parseCommandLine answers itself in every program.
inline constexpr OptionRule kHelpOption{"--help", 'h', false};
inline constexpr OptionRule kVersionOption{"--version", 0, false};
inline constexpr OptionRule kAnsweredOptions[] = {kHelpOption, kVersionOption};

struct CommandLine {
    const char* program = "";  // "zumq-render": the start of every message
    const char* usage = "";    // the --help text, which a usage error also prints
    std::vector<OptionRule> rules;

    // Filled by parse
    std::vector<std::string> given;   // option names in the order given, each once
    std::vector<std::string> values;  // the value of given[i] ("" for a flag)
    std::vector<std::string> positionals;
    std::string error;  // why parse returned kExitUsage
};

// Reads argv. Returns -1 when the arguments are well formed; kExitDone after printing --help or
// --version (or kExitFailure when standard output refused them); kExitUsage with the reason in
// line.error otherwise. "--" ends the options; "-" alone is a positional argument; "--name=value"
// and "-oVALUE" are accepted for options with a value.
int parseCommandLine(CommandLine& line, int argc, char** argv);

bool hasOption(const CommandLine& line, const char* name);
// The option's value, or null when it was not given.
const std::string* optionValue(const CommandLine& line, const char* name);
// Sets line.error and returns false when two of names were given together.
bool excludeEachOther(CommandLine& line, std::initializer_list<const char*> names);

// "PROGRAM: reason", the usage line and a pointer to --help on standard error; returns kExitUsage.
int usageError(const CommandLine& line, const std::string& reason);

// Strict numbers: digits only, for decimals with one optional '.' between digits; the value must
// lie in min..max. On failure, error says what the option needs ("--frames needs a whole number
// from 1 to 100000000000, not '1.5'").
bool parseWholeNumber(const std::string& text, const char* option, uint64_t min, uint64_t max, uint64_t& value,
                      std::string& error);
bool parseDecimal(const std::string& text, const char* option, double min, double max, double& value,
                  std::string& error);

// Writes text to out, remembering why the first failed write failed, for finishOutput.
void writeText(std::FILE* out, const std::string& text);

// Flushes out and reports a write that did not complete, as "PROGRAM: write error on NAME: reason".
// Returns kExitDone or kExitFailure.
int finishOutput(std::FILE* out, const char* program, const char* name);

// "PROGRAM (zumq) VERSION".
std::string versionText(const char* program);

}  // namespace zumq
