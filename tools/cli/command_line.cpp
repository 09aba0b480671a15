/*
 * Turns argv into parallel lists of option names and values plus positionals, checks options and
 * numbers against the caller's rules, and reports usage and write errors in a common form.
 * parseCommandLine looks each option up by long or short name and passes it to take, which records
 * it; optionValue and hasOption then search what was recorded. Parsing errors only fill
 * line.error, and printing them is left to usageError. Output goes through writeText first and
 * finishOutput last, which share the table of write failures.
 */
#include "tools/cli/command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zumq {

namespace {

const OptionRule* findLong(const CommandLine& line, const std::string& name) {
    for (const OptionRule& rule : line.rules)
        if (name == rule.name) return &rule;
    return nullptr;
}

const OptionRule* findShort(const CommandLine& line, char name) {
    for (const OptionRule& rule : line.rules)
        if (rule.shortName != 0 && rule.shortName == name) return &rule;
    return nullptr;
}

int fail(CommandLine& line, const std::string& reason) {
    line.error = reason;
    return kExitUsage;
}

// Records one option; value is null when the option's value is the next argument.
int take(CommandLine& line, const OptionRule& rule, const std::string& spelled, const std::string* value, int& i,
         int argc, char** argv) {
    // The check uses the rule's long name, so a short and a long spelling of one option also count
    // as a repeat.
    if (hasOption(line, rule.name)) return fail(line, "option " + std::string(rule.name) + " is given twice");
    std::string text;
    if (rule.takesValue) {
        if (value) {
            text = *value;
        } else if (i + 1 < argc) {
            // i is the caller's loop index, so advancing it here keeps the value from being read
            // again as an argument. The next argument is taken whatever it looks like, even "--"
            // or "--help".
            text = argv[++i];
        } else {
            return fail(line, "option " + spelled + " needs a value");
        }
    } else if (value) {
        // "--flag=" ends here too: its value is empty, but the pointer is not null.
        return fail(line, "option " + spelled + " takes no value");
    }
    // given and values are matched by index, so both must grow together; a flag stores an empty
    // string.
    line.given.push_back(rule.name);
    line.values.push_back(text);
    return -1;
}

int printAndFinish(const CommandLine& line, const std::string& text) {
    writeText(stdout, text);
    return finishOutput(stdout, line.program, "standard output");
}

// The reason of the first write to fail on each stream that writeText has seen fail; stdio
// keeps only the error flag, and a later flush may succeed or set errno to something else.
struct WriteFailure {
    std::FILE* stream;
    int reason;
};
std::vector<WriteFailure> writeFailures;

int failureReason(std::FILE* stream) {
    for (const WriteFailure& failure : writeFailures)
        if (failure.stream == stream) return failure.reason;
    // 0 can stand for "none recorded" because writeText stores EIO when errno stayed 0.
    return 0;
}

}  // namespace

void writeText(std::FILE* out, const std::string& text) {
    // Cleared so that an errno left by an earlier call is not recorded as the reason for this
    // write.
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size() && failureReason(out) == 0)
        writeFailures.push_back({out, errno != 0 ? errno : EIO});
}

int parseCommandLine(CommandLine& line, int argc, char** argv) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            line.positionals.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Arguments are handled left to right, so "--help --bogus" prints the help while "--bogus
        // --help" fails on the unknown option.
        if (arg == kHelpOption.name || (arg.size() == 2 && arg[1] == kHelpOption.shortName))
            return printAndFinish(line, line.usage);
        if (arg == kVersionOption.name) return printAndFinish(line, versionText(line.program) + "\n");
        int result = -1;
        if (arg[1] == '-') {
            // Only the first '=' splits: "--name=a=b" gives the name "--name" and the value "a=b".
            const size_t equals = arg.find('=');
            const std::string name = arg.substr(0, equals);
            const OptionRule* rule = findLong(line, name);
            if (!rule) return fail(line, "unknown option " + name);
            const std::string value = equals == std::string::npos ? std::string() : arg.substr(equals + 1);
            result = take(line, *rule, name, equals == std::string::npos ? nullptr : &value, i, argc, argv);
        } else {
            const OptionRule* rule = findShort(line, arg[1]);
            if (!rule) return fail(line, "unknown option " + arg.substr(0, 2));
            const std::string value = arg.substr(2);
            // Short flags cannot be joined: with a flag -a, "-ab" is refused as a whole instead of
            // being read as -a and -b.
            if (!rule->takesValue && !value.empty()) return fail(line, "unknown option " + arg);
            result = take(line, *rule, arg.substr(0, 2), value.empty() ? nullptr : &value, i, argc, argv);
        }
        if (result != -1) return result;
    }
    return -1;
}

bool hasOption(const CommandLine& line, const char* name) { return optionValue(line, name) != nullptr; }

// The pointer refers into line.values, so parsing more arguments into the same line can invalidate
// it.
const std::string* optionValue(const CommandLine& line, const char* name) {
    for (size_t k = 0; k < line.given.size(); ++k)
        if (line.given[k] == name) return &line.values[k];
    return nullptr;
}

bool excludeEachOther(CommandLine& line, std::initializer_list<const char*> names) {
    std::vector<const char*> present;
    for (const char* name : names)
        if (hasOption(line, name)) present.push_back(name);
    if (present.size() < 2) return true;
    // The two options are named in the order of names, not in the order the user typed them.
    line.error = "options " + std::string(present[0]) + " and " + present[1] + " exclude each other";
    return false;
}

int usageError(const CommandLine& line, const std::string& reason) {
    const char* firstLineEnd = std::strchr(line.usage, '\n');
    const int firstLine = firstLineEnd ? int(firstLineEnd - line.usage) : int(std::strlen(line.usage));
    std::fprintf(stderr, "%s: %s\n%.*s\nTry '%s --help' for more information.\n", line.program, reason.c_str(),
                 firstLine, line.usage, line.program);
    return kExitUsage;
}

bool parseWholeNumber(const std::string& text, const char* option, uint64_t min, uint64_t max, uint64_t& value,
                      std::string& error) {
    uint64_t v = 0;
    // Nineteen digits are at most 9999999999999999999, below the uint64_t limit of
    // 18446744073709551615, so the sum below cannot overflow. Leading zeros count towards the 19.
    bool ok = !text.empty() && text.size() <= 19;
    for (const char c : text) ok = ok && c >= '0' && c <= '9';
    if (ok) {
        for (const char c : text) v = v * 10 + uint64_t(c - '0');
        ok = v >= min && v <= max;
    }
    if (!ok) {
        error = std::string(option) + " needs a whole number from " + std::to_string(min) + " to " +
                std::to_string(max) + ", not '" + text + "'";
        return false;
    }
    value = v;
    return true;
}

bool parseDecimal(const std::string& text, const char* option, double min, double max, double& value,
                  std::string& error) {
    const size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
    auto digitsOnly = [](const std::string& s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // digitsOnly is true for an empty string, so ".5" and "5." need the separate emptiness tests.
    // "1.2.3" fails because its fraction is "2.3".
    bool ok = !whole.empty() && whole.size() <= 12 && digitsOnly(whole) && digitsOnly(fraction) &&
              (point == std::string::npos || !fraction.empty());
    double v = 0;
    if (ok) {
        // Reached only after the digit checks, since strtod by itself would also accept "1e3",
        // "0x10", "-1" or leading spaces.
        v = std::strtod(text.c_str(), nullptr);
        ok = v >= min && v <= max;
    }
    if (!ok) {
        char range[96];
        std::snprintf(range, sizeof range, "%.15g to %.15g", min, max);  // 1000000, not 1e+06
        error = std::string(option) + " needs a decimal number from " + range + ", not '" + text + "'";
        return false;
    }
    value = v;
    return true;
}

int finishOutput(std::FILE* out, const char* program, const char* name) {
    errno = 0;
    const bool flushed = std::fflush(out) == 0;
    // ferror is needed as well: a flush can succeed after an earlier write has failed, and the
    // stream's error flag still shows it.
    if (flushed && std::ferror(out) == 0) return kExitDone;
    const int earlier = failureReason(out);
    // The recorded reason comes first because it belongs to the original failure; "short write"
    // remains when neither source has an error number.
    const char* reason = earlier != 0 ? std::strerror(earlier) : errno != 0 ? std::strerror(errno) : "short write";
    std::fprintf(stderr, "%s: write error on %s: %s\n", program, name, reason);
    return kExitFailure;
}

std::string versionText(const char* program) { return std::string(program) + " (zumq) " ZUMQ_VERSION; }

}  // namespace zumq
