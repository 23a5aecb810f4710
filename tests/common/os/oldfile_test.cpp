/*
 * Checks helpers that write fixed-width digits, build card file paths, print error lines, close a
 * stream together with freeing its blocks, and read the kernel version. Output buffers are filled
 * with 'x' first, so that a byte written too far or a missing clear becomes visible. The path
 * tests cover both ways to name the folder: from a drive number with an optional root, or from a
 * complete folder. The kernel version is worked out a second time in Python and compared.
 */
#include "common/os/oldfile.h"
#include "tests/support/command.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

using testsupport::PythonOutput;

// The lowest digits win and the sign is dropped: 123456789 in width 8 loses its leading 1, and -12
// in width 4 gives 0012. INT32_MIN is the edge case, since its magnitude 2147483648 doesn't fit an
// int32_t.
TEST(OldFile, WriteDigits) {
    struct Case {
        int32_t value;
        int32_t width;
        const char* text;
    } cases[] = {
        {12, 8, "00000012"}, {3, 2, "03"},         {123456789, 8, "23456789"}, {0, 3, "000"},
        {7, 1, "7"},         {-12, 4, "0012"},     {INT32_MIN, 10, "2147483648"}, {5, 0, ""},
    };
    for (const auto& c : cases) {
        char out[16];
        std::memset(out, 'x', sizeof out);
        WriteDigits(c.value, c.width, out);
        EXPECT_EQ(std::string(out, std::strlen(c.text)), c.text) << c.value << "/" << c.width;
        // Each row's text is exactly width characters long, so this is the first byte after the
        // digits.
        EXPECT_EQ(out[c.width], 'x') << "no terminator";
    }
}

// The camera's layout with '/' between the parts, which is how these paths
// are written on this system.
TEST(OldFile, CardFilePaths) {
    // With a root, the drive is a two-digit folder under it; with a null root it is a letter
    // counted from A, so 4 gives "E:". An empty root is still a root, which yields "/03/...".
    struct Case {
        int32_t drive;
        const char* root;
        bool dataFile;
        int32_t index;
        const char* path;
    } cases[] = {
        {3, "D:/card", true, 12, "D:/card/03/00000012.dat"},
        {4, nullptr, false, 0, "E:/reclog.bin"},
        {0, nullptr, true, 5, "A:/00000005.dat"},
        {12, "/media/card", false, 9, "/media/card/12/reclog.bin"},
        {3, "", true, 99999999, "/03/99999999.dat"},
    };
    for (const auto& c : cases) {
        char buf[64];
        std::memset(buf, 'x', sizeof buf);
        EXPECT_TRUE(BuildCardFilePath(buf, sizeof buf, c.drive, c.root, c.dataFile, c.index));
        EXPECT_STREQ(buf, c.path);
        // The whole given size is cleared.
        EXPECT_EQ(buf[sizeof buf - 1], 0);
    }
    char buf[64];
    // The folder is taken as it stands: drive 7 appears nowhere in the result.
    EXPECT_TRUE(BuildCardFilePathIn(buf, sizeof buf, 7, true, 12, "/media/card/03"));
    EXPECT_STREQ(buf, "/media/card/03/00000012.dat");
    EXPECT_TRUE(BuildCardFilePathIn(buf, sizeof buf, 7, false, 0, "E:"));
    EXPECT_STREQ(buf, "E:/reclog.bin");
    EXPECT_FALSE(BuildCardFilePathIn(buf, sizeof buf, 0, false, 0, nullptr));
    EXPECT_STREQ(buf, "");
}

// A path that needs n bytes with its terminator fits in n and is refused in
// n - 1, without a byte written past the given size.
TEST(OldFile, CardFilePathsStayInTheirBuffer) {
    const std::string full = "/media/card/03/00000012.dat";
    // The path has 27 characters, so need is 28 and the sizes tried are 29, 28, 27, 18, 1 and 0.
    const uint32_t need = static_cast<uint32_t>(full.size() + 1);
    for (uint32_t size : {need + 1, need, need - 1, need - 10, 1u, 0u}) {
        for (bool in : {false, true}) {
            char buf[64];
            std::memset(buf, 'x', sizeof buf);
            bool ok = in ? BuildCardFilePathIn(buf, size, 3, true, 12, "/media/card/03")
                         : BuildCardFilePath(buf, size, 3, "/media/card", true, 12);
            EXPECT_EQ(ok, size >= need) << size << " in " << in;
            if (ok) {
                EXPECT_EQ(std::string(buf), full);
            } else if (size > 0) {
                // A refused call leaves an empty string rather than part of a path; with size 0
                // not even the terminator may be written, which the loop below checks from byte 0.
                EXPECT_EQ(buf[0], 0);
            }
            for (uint32_t i = size; i < sizeof buf; ++i) ASSERT_EQ(buf[i], 'x') << size << " in " << in << " @" << i;
        }
    }
    char tiny[2] = {'x', 'x'};
    EXPECT_FALSE(BuildCardFilePath(tiny, 1, 4, nullptr, false, 0));
    EXPECT_EQ(tiny[1], 'x');
}

// The text, the number and a space form the prefix, to which perror's own ": " and message are
// added; hence the space before the colon.
TEST(OldFile, ReportErrorWritesAsPerror) {
    testing::internal::CaptureStderr();
    // Set after the capture has begun, because starting it makes system calls that may change
    // errno.
    errno = ENOENT;
    ReportError("open card", 7);
    std::string line = testing::internal::GetCapturedStderr();
    EXPECT_EQ(line, std::string("open card 7 : ") + std::strerror(ENOENT) + "\n");

    // A text too long for the 200-byte line is cut, never written past it.
    std::string text(300, 't');
    testing::internal::CaptureStderr();
    errno = EIO;
    ReportError(text.c_str(), 1);
    line = testing::internal::GetCapturedStderr();
    EXPECT_EQ(line, std::string(199, 't') + ": " + std::strerror(EIO) + "\n");
}

// Leak checking in the sanitizer run confirms that the blocks were freed.
TEST(OldFile, CloseFileAndFree) {
    FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    void* a = std::malloc(16);
    void* b = std::malloc(32);
    void* none = nullptr;
    // The 4 counts the addresses that follow. A null address and the address of a null pointer
    // both count but have nothing to free, and &b after the null address must still be handled.
    EXPECT_EQ(CloseFileAndFree(&stream, 4u, &a, static_cast<void**>(nullptr), &b, &none), 4u);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b, nullptr);
    // The stream is null by now, so this covers a second close; the next line covers a null
    // address for the stream itself.
    EXPECT_EQ(CloseFileAndFree(&stream, 0u), 0u);
    EXPECT_EQ(CloseFileAndFree(nullptr, 0u), 0u);
}

TEST(OldFile, ReadKernelVersionMatchesPython) {
    // The script skips the line's first character and adds the next eight as hex digits, highest
    // first, so "#12345678" gives 0x12345678. Other characters also count as code minus 48: in "#1
    // " the digit adds 0x10000000 and the space, being -16, takes it away again. The final mask
    // wraps the sum to 32 bits.
    std::string py = PythonOutput(R"(
try:
    with open('/proc/sys/kernel/version', 'rb') as f:
        line = f.readline()[:79]
except OSError:
    print('none')
else:
    chars = (line + bytes(80))[1:9]
    print(sum(((c - 48) << (28 - 4 * i)) for i, c in enumerate(chars)) & 0xFFFFFFFF)
)");
    uint32_t value = 0;
    bool ok = ReadKernelVersion(&value);
    if (py == "none\n") {
        EXPECT_FALSE(ok);
    } else {
        ASSERT_TRUE(ok);
        EXPECT_EQ(value, std::stoul(py));
    }
}
