#pragma once
// The option table of each program: what its command line accepts, and so what its --help and
// its manual page must name. The options that every program answers itself (--help, -h,
// --version) are parseCommandLine's, in kAnsweredOptions.

#include <string_view>
#include <vector>

#include "tools/cli/command_line.h"

namespace zumq {

// The options of zumq, zumq-render, zumq-info or zumq-build; none for another name.
std::vector<OptionRule> programOptions(std::string_view program);

}  // namespace zumq
