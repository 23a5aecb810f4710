// A file beyond 4 GiB is read whole (a sparse file: 4 GiB of zeros and a
// tail), not as its size modulo 4 GiB.
#include "common/env/fileio.h"
#include "tests/support/tempdir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

TEST(BigFile, ReadFileBeyondFourGiB) {
    testsupport::TempDir d("velaro-big");
    std::string p = d.path() + "/big.bin";
    const uint64_t size = (uint64_t(1) << 32) + 3;
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "end", 3, static_cast<off_t>(size - 3)), 3);
    ::close(fd);
    std::string content;
    ASSERT_TRUE(kyr::readFile(p, content));
    ASSERT_EQ(content.size(), size);
    EXPECT_EQ(content.substr(content.size() - 3), "end");
    EXPECT_EQ(content[0], '\0');
    EXPECT_EQ(content[size / 2], '\0');
}
