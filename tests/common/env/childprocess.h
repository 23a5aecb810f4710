// Running a child process and seeing how it ended, for the tests of code
// that acts when a process dies or sees other processes.
#pragma once

#include <string>
#include <vector>

namespace envtest {

struct Ended {
    int pid = -1;
    bool exited = false;
    int exitCode = -1;
    bool signalled = false;
    int signal = 0;
};

// Runs `program` with `args` in `folder` (empty: the current one) with the
// environment changed by `env` ("NAME=value" sets, "NAME" unsets), and
// waits for it. With `traced`
// the child runs under ptrace, as under a debugger: every signal is passed
// on to it.
Ended Run(const std::string& program, const std::vector<std::string>& args, const std::string& folder = "",
          const std::vector<std::string>& env = {}, bool traced = false);

// Where the test binaries and the child helper lie.
std::string ChildProgram();

}  // namespace envtest
