// The store tests' way to the Python card-image tools in tests/tools: the
// builder and checker are the tests' independent reading of the card format.
#pragma once

#include "tests/support/command.h"

#include <string>
#include <vector>

namespace cardtools {

// Runs `tool` (e.g. "cardcheck.py") with the arguments (shell-quoted text);
// its standard output. The test process's one Python runs it, unless the
// text asks the shell for more than words (a redirection).
inline std::string Run(const std::string& tool, const std::string& args, int* status = nullptr) {
    return testsupport::RunPythonWords(testsupport::TestTool(tool), args, status);
}

// " --get a --get b ..." for the paths.
inline std::string Gets(const std::vector<std::string>& paths) {
    std::string args;
    for (const std::string& p : paths) args += " --get " + testsupport::Quote(p);
    return args;
}

}  // namespace cardtools
