// The manual pages: each renders without a warning, names exactly the options its program's
// --help names, and is installed with the programs.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "tests/tools/tool_process.h"

namespace zumq {
namespace {

const char* const kPrograms[] = {"zumq", "zumq-render", "zumq-info", "zumq-build"};

std::string manualPage(const std::string& name) { return std::string(ZUMQ_SOURCE_DIR "/docs/man/") + name + ".1"; }

std::set<std::string> optionsIn(const std::string& text) {
    std::set<std::string> options;
    static const std::regex kOption("(^|[^A-Za-z0-9-])(--?[a-z][a-z-]*)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kOption); it != std::sregex_iterator(); ++it)
        options.insert((*it)[2]);
    return options;
}

TEST(ManualPages, RenderWithoutWarningsAndNameTheOptionsOfTheirHelp) {
    ScratchFolder scratch;
    for (const char* name : kPrograms) {
        SCOPED_TRACE(name);
        const ToolRun rendered = runCommand(scratch, "groff -man -Tutf8 -ww -P-cbou " + manualPage(name));
        EXPECT_EQ(rendered.status, 0);
        EXPECT_EQ(rendered.err, "") << "warnings from groff";
        EXPECT_TRUE(contains(rendered.out, "SYNOPSIS")) << rendered.out;
        const ToolRun help = runCommand(scratch, program(name) + " --help");
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(optionsIn(help.out), optionsIn(rendered.out)) << help.out;
    }
}

TEST(ManualPages, InstallPutsTheProgramsAndTheirPagesUnderThePrefix) {
    ScratchFolder scratch;
    const ToolRun install =
        runCommand(scratch, "cmake --install " ZUMQ_BINARY_DIR " --prefix " + scratch.path);
    ASSERT_EQ(install.status, 0) << install.err;
    for (const char* name : kPrograms) {
        SCOPED_TRACE(name);
        EXPECT_EQ(access((scratch / "bin/" + name).c_str(), X_OK), 0);
        EXPECT_EQ(readFileText(scratch / "share/man/man1/" + name + ".1"), readFileText(manualPage(name)));
    }
}

}  // namespace
}  // namespace zumq
