// Runs a Python program (standard library only) as a test oracle and hands
// back what it printed.
#pragma once

#include "tests/support/command.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace oracle {

// `env` goes in front of the command (VAR=value ...).
inline std::string python(const std::string& program, const std::string& env = std::string()) {
    testsupport::TempDir dir;
    const std::string path = dir.file("oracle.py");
    std::ofstream(path) << program;
    int status = -1;
    std::string out = testsupport::RunCommand(env + " /usr/bin/python3 " + testsupport::Quote(path), &status);
    EXPECT_EQ(status, 0) << "python failed:\n" << program;
    return out;
}

}  // namespace oracle
