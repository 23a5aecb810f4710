// Runs with VELARO_QUILLON_OUTPUT naming a file in the build folder.
#include "platform/quillon/Quillon.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

// Nothing here calls QUILLON_SetOutputFile, so the line can reach the file only through the
// environment variable. The file is removed first, since a leftover line would be read instead.
TEST(QuillonOutputEnvironment, FileNamedInTheEnvironment) {
    const char* path = std::getenv("VELARO_QUILLON_OUTPUT");
    ASSERT_NE(path, nullptr);
    ::unlink(path);
    QUILLON_AbnormalOutput("ASSERT", "StoreManager\\CorvaneManager", 77);
    std::ifstream in(path);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_NE(line.find(" ABNORMAL StoreManager\\CorvaneManager:77 ASSERT"), std::string::npos) << line;
    // One call must give exactly one line.
    EXPECT_FALSE(std::getline(in, line));
    ::unlink(path);
}
