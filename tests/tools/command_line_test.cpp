/*
 * Runs the command-line parser over tables of accepted and refused inputs. Numbers are tried
 * first, whole and decimal, then options, then the check for options that exclude each other. Each
 * table row starts with fresh outputs, so nothing carries over from the row before. Refusals are
 * compared with the full message, so a change of wording fails here too.
 */
#include "tools/cli/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zumq {
namespace {

struct NumberCase {
    const char* text;
    bool accepted;
    // Not looked at when accepted is false. A double serves both tables: the whole numbers here
    // are small enough to convert exactly.
    double value;
    const char* why;
};

TEST(CommandLine, NumbersAreReadStrictly) {
    // 0x10 and 1e3 would be 16 and 1000, both in range, so it is their form that gets them
    // refused.
    const NumberCase kWhole[] = {
        {"0", true, 0, "zero"},          {"42", true, 42, "digits"},          {"007", true, 7, "leading zeros"},
        {"1000", true, 1000, "the top"}, {"1001", false, 0, "above the top"}, {"", false, 0, "nothing"},
        {"1.5", false, 0, "a fraction"}, {"0x10", false, 0, "hexadecimal"},   {"1e3", false, 0, "an exponent"},
        {"-1", false, 0, "a sign"},      {"+1", false, 0, "a plus sign"},     {" 1", false, 0, "a blank"},
        {"1 ", false, 0, "a trailing blank"},
        {"99999999999999999999", false, 0, "more digits than any 64-bit number"},
    };
    for (const NumberCase& c : kWhole) {
        SCOPED_TRACE(c.why);
        uint64_t value = 0;
        std::string error;
        EXPECT_EQ(parseWholeNumber(c.text, "--n", 0, 1000, value, error), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(value, uint64_t(c.value));
        } else {
            EXPECT_EQ(error, std::string("--n needs a whole number from 0 to 1000, not '") + c.text + "'");
        }
    }
    // The accepted values are exact in binary, which lets them be compared without a tolerance.
    // 1e1 and 0x1p3 would be 10 and 8, within the limits, but only digits with an optional point
    // and more digits pass.
    const NumberCase kDecimal[] = {
        {"2", true, 2, "whole"},         {"0.25", true, 0.25, "a fraction"}, {"10.0", true, 10, "the top"},
        {"10.5", false, 0, "above"},     {".5", false, 0, "no whole part"},  {"5.", false, 0, "no fraction digits"},
        {"1e1", false, 0, "exponent"},   {"0x1p3", false, 0, "hexadecimal"}, {"inf", false, 0, "infinity"},
        {"nan", false, 0, "not a number"}, {"-0.5", false, 0, "a sign"},    {"1.2.3", false, 0, "two points"},
    };
    for (const NumberCase& c : kDecimal) {
        SCOPED_TRACE(c.why);
        double value = 0;
        std::string error;
        EXPECT_EQ(parseDecimal(c.text, "--s", 0, 10, value, error), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(value, c.value);
        } else {
            EXPECT_EQ(error, std::string("--s needs a decimal number from 0 to 10, not '") + c.text + "'");
        }
    }
}

struct ParseCase {
    std::vector<const char*> arguments;
    // -1 when the arguments were read without error, 2 when they were refused.
    int result;
    const char* error;
    const char* why;
};

TEST(CommandLine, OptionsAreGivenOnceWithTheirValues) {
    const ParseCase kCases[] = {
        {{"-o", "x", "in"}, -1, "", "short option with a value"},
        {{"-ox", "in"}, -1, "", "short option joined to its value"},
        {{"--output=x", "in"}, -1, "", "long option with ="},
        {{"--", "--flag"}, -1, "", "after --, an argument"},
        {{"-o", "x", "--output", "y"}, 2, "option --output is given twice", "the same option twice"},
        {{"--flag", "--flag"}, 2, "option --flag is given twice", "a flag twice"},
        {{"--flag=1"}, 2, "option --flag takes no value", "a flag with a value"},
        {{"--output"}, 2, "option --output needs a value", "a missing value"},
        {{"--other"}, 2, "unknown option --other", "unknown long option"},
        {{"-q"}, 2, "unknown option -q", "unknown short option"},
    };
    for (const ParseCase& c : kCases) {
        SCOPED_TRACE(c.why);
        CommandLine line;
        line.program = "tool";
        // --output has the short form -o and takes a value; --flag has neither. Both spellings
        // count as one option, so -o followed by --output is a repeat, reported under the long
        // name.
        line.rules = {{"--output", 'o', true}, {"--flag", 0, false}};
        // As in main, entry 0 is the program and counts towards argc. The strings are literals, so
        // the parser must not write to them.
        std::vector<char*> argv{const_cast<char*>("tool")};
        for (const char* a : c.arguments) argv.push_back(const_cast<char*>(a));
        EXPECT_EQ(parseCommandLine(line, int(argv.size()), argv.data()), c.result);
        EXPECT_EQ(line.error, c.error);
        // The row with -- succeeds without --output, so there is no value to dereference there.
        if (c.result == -1 && hasOption(line, "--output")) {
            EXPECT_EQ(*optionValue(line, "--output"), "x");
        }
    }
    CommandLine line;
    line.rules = {{"--a", 0, false}, {"--b", 0, false}, {"--c", 0, false}};
    char* argv[] = {const_cast<char*>("tool"), const_cast<char*>("--c"), const_cast<char*>("--a")};
    ASSERT_EQ(parseCommandLine(line, 3, argv), -1);
    EXPECT_TRUE(excludeEachOther(line, {"--a", "--b"}));
    // --c came before --a on the command line, yet the message names --a first, as the list does.
    // The call above passes because only --a of its two was given.
    EXPECT_FALSE(excludeEachOther(line, {"--a", "--b", "--c"}));
    EXPECT_EQ(line.error, "options --a and --c exclude each other");
}

}  // namespace
}  // namespace zumq
