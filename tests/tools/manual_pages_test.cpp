// The manual pages: each renders without a warning, names exactly the options of its program's
// own option table, as its --help does, and is installed with the programs.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "tests/support/tool_run.h"
#include "tools/cli/program_options.h"

namespace zumq {
namespace {

const char* const kPrograms[] = {"zumq", "zumq-render", "zumq-info", "zumq-build"};

std::string manualPage(const std::string& name) { return std::string(ZUMQ_SOURCE_DIR "/docs/man/") + name + ".1"; }

// Every "-x" and "--name" that starts a word: a dash after a letter, digit or dash is part of
// a word ("zumq-render", "5-7").
std::set<std::string> optionsIn(const std::string& text) {
    std::set<std::string> options;
    auto wordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; };
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '-' || (i > 0 && wordChar(text[i - 1]))) continue;
        size_t end = i + (i + 1 < text.size() && text[i + 1] == '-' ? 2 : 1);
        if (end >= text.size() || !std::islower(static_cast<unsigned char>(text[end]))) continue;
        while (end < text.size() && (std::islower(static_cast<unsigned char>(text[end])) || text[end] == '-')) ++end;
        options.insert(text.substr(i, end - i));
        i = end;
    }
    return options;
}

// The spellings of the program's options: every long name and every short one.
std::set<std::string> optionsOfTable(const char* program) {
    std::set<std::string> options;
    std::vector<OptionRule> rules = programOptions(program);
    rules.insert(rules.end(), std::begin(kAnsweredOptions), std::end(kAnsweredOptions));
    for (const OptionRule& rule : rules) {
        options.insert(rule.name);
        if (rule.shortName != 0) options.insert(std::string("-") + rule.shortName);
    }
    return options;
}

TEST(ManualPages, RenderWithoutWarningsAndNameTheOptionsOfTheProgramAsItsHelpDoes) {
    ScratchFolder scratch;
    for (const char* name : kPrograms) {
        SCOPED_TRACE(name);
        const ToolRun rendered = runCommand(scratch, "groff -man -Tutf8 -ww -P-cbou " + manualPage(name));
        EXPECT_EQ(rendered.status, 0);
        EXPECT_EQ(rendered.err, "") << "warnings from groff";
        EXPECT_TRUE(contains(rendered.out, "SYNOPSIS")) << rendered.out;
        const ToolRun help = runCommand(scratch, program(name) + " --help");
        EXPECT_EQ(help.status, 0);
        const std::set<std::string> table = optionsOfTable(name);
        EXPECT_EQ(optionsIn(help.out), table) << help.out;
        EXPECT_EQ(optionsIn(rendered.out), table) << rendered.out;
    }
}

TEST(ManualPages, InstallPutsTheStrippedProgramsAndTheirPagesUnderThePrefix) {
    ScratchFolder scratch;
    const ToolRun install =
        runCommand(scratch, "cmake --install " ZUMQ_BINARY_DIR " --prefix " + scratch.path);
    ASSERT_EQ(install.status, 0) << install.err;
    for (const char* name : kPrograms) {
        SCOPED_TRACE(name);
        EXPECT_EQ(access((scratch / "bin/" + name).c_str(), X_OK), 0);
        EXPECT_EQ(readFileText(scratch / "share/man/man1/" + name + ".1"), readFileText(manualPage(name)));
        const ToolRun sections = runCommand(scratch, "readelf -S " + scratch / "bin/" + name);
        EXPECT_FALSE(contains(sections.out, ".debug_info")) << "installed stripped";
    }
}

}  // namespace
}  // namespace zumq
