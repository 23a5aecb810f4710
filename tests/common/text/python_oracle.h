// Runs a Python program (standard library only) as a test oracle and hands
// back what it printed.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace oracle {

inline std::string python(const std::string& program, const std::string& env = std::string()) {
    char path[] = "/tmp/velaro_oracle_XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) {
        ADD_FAILURE() << "no temp file for the oracle";
        return std::string();
    }
    ::close(fd);
    std::ofstream(path) << program;
    const std::string command = env + " /usr/bin/python3 " + path;
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) {
        ADD_FAILURE() << "cannot start python";
        std::remove(path);
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = ::pclose(p);
    std::remove(path);
    EXPECT_EQ(status, 0) << "python failed:\n" << program;
    return out;
}

}  // namespace oracle
