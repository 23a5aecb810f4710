/*
 * Checks the Win32 file calls on ordinary files, on tmpfs, on /dev/full and on a disk image
 * reached through a drive table. Each handle carries its own position, so the order of reads,
 * writes and seeks within a test decides which bytes are touched. The fixture gives every test its
 * own folder and afterwards removes the drive table variable and the injected faults, which would
 * otherwise reach into later tests. Error codes are compared as plain Windows numbers and must be
 * read before another call replaces them.
 */
#include "platform/win/files.h"
#include "platform/win/lasterror.h"
#include "platform/win/system.h"
#include "platform/win/testhooks.h"
#include "tests/support/mbrimage.h"
#include "tests/support/tempdir.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// ASSERT_TRUE needs a function that returns void, and it leaves only this helper: after a failure
// the calling test goes on.
void makeImage(const std::string& path, uint64_t size, uint32_t lba, uint32_t sectors) {
    ASSERT_TRUE(testsupport::MakeMbrImage(path, size, lba, sectors));
}

class Files : public ::testing::Test {
protected:
    void TearDown() override {
        ::unsetenv("VELARO_DRIVES");
        platform::testhooks::ClearFileFaults();
    }
    testsupport::TempDir temp{"velaro-files"};
    std::string dir = temp.path();
};

}  // namespace

// Takes one path through the creation modes in a fixed order: missing (2), made by CREATE_NEW,
// refused by a second CREATE_NEW (80), then opened by OPEN_ALWAYS. Each step relies on the state
// the step before has left.
TEST_F(Files, CreationModes) {
    std::string p = dir + "/a.bin";
    HANDLE h = CreateFileA(p.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), 2u);

    h = CreateFileA(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(h, "hello", 5, &n, nullptr));
    EXPECT_EQ(n, 5u);
    EXPECT_TRUE(CloseHandle(h));

    EXPECT_EQ(CreateFileA(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), 80u);

    h = CreateFileA(p.c_str(), GENERIC_READ, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The open succeeded and still set a code, so failure must be judged by the handle and not by
    // GetLastError.
    EXPECT_EQ(GetLastError(), 183u);  // opened an existing file
    // Zeroed, so that the 5 bytes read from the file end in a terminator for the string
    // comparison.
    char buf[16] = {};
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(n, 5u);
    EXPECT_STREQ(buf, "hello");
    // Reading at the end succeeds with a count of 0, so a read loop must look at the count as well
    // as the result.
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(n, 0u);  // end of file
    CloseHandle(h);

    // Truncating needs write access.
    EXPECT_EQ(CreateFileA(p.c_str(), GENERIC_READ, 0, nullptr, TRUNCATE_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), 87u);
    // Zero is none of the creation modes, so the call is refused as a bad parameter even though
    // the file exists.
    EXPECT_EQ(CreateFileA(p.c_str(), GENERIC_READ, 0, nullptr, 0, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), 87u);
    EXPECT_FALSE(CloseHandle(h));  // already closed
    EXPECT_EQ(GetLastError(), 6u);
}

TEST_F(Files, DeleteOnCloseRemovesTheFileAtClose) {
    std::string p = dir + "/tmp.bin";
    HANDLE h = CreateFileA(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The name has to stay visible while the handle is open; removing it right after the open
    // would fail here.
    EXPECT_EQ(::access(p.c_str(), F_OK), 0);
    CloseHandle(h);
    EXPECT_NE(::access(p.c_str(), F_OK), 0);
}

TEST_F(Files, DiskFullIs112) {
    // On Linux /dev/full opens like a file and answers every write with ENOSPC, which brings out
    // the disk-full code without filling a disk.
    HANDLE h = CreateFileA("/dev/full", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Starts at 99 to show that the failed write itself sets the count to 0.
    DWORD n = 99;
    char data[4096] = {};
    EXPECT_FALSE(WriteFile(h, data, sizeof data, &n, nullptr));
    EXPECT_EQ(GetLastError(), 112u);
    EXPECT_EQ(n, 0u);
    CloseHandle(h);
}

// Unbuffered handles demand sector alignment of offset, size and buffer, on
// tmpfs (which refuses O_DIRECT, so the check is ours) and on a disk-backed
// folder (where the kernel's O_DIRECT applies).
TEST_F(Files, UnbufferedAlignmentOnTmpfsAndDisk) {
    std::vector<std::string> folders = {dir};
    testsupport::TempDir shm("velaro-files", "/dev/shm");
    folders.push_back(shm.path());
    for (const auto& folder : folders) {
        // Names the folder in a failure message, since the same checks run twice.
        SCOPED_TRACE(folder);
        std::string p = folder + "/u.bin";
        HANDLE h = CreateFileA(p.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_FLAG_NO_BUFFERING, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(platform::FileSectorSize(h), 512u);
        // VirtualAlloc returns page-aligned memory, which satisfies the 512-byte rule; an ordinary
        // heap buffer need not.
        auto* page = static_cast<unsigned char*>(VirtualAlloc(nullptr, 65536, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        ASSERT_NE(page, nullptr);
        for (int i = 0; i < 65536; ++i) page[i] = static_cast<unsigned char>(i * 7);
        DWORD n = 0;
        EXPECT_TRUE(WriteFile(h, page, 65536, &n, nullptr));
        EXPECT_EQ(n, 65536u);
        // Misaligned size, buffer and offset each fail with 87 and move nothing.
        EXPECT_FALSE(WriteFile(h, page, 100, &n, nullptr));
        EXPECT_EQ(GetLastError(), 87u);
        // Size and offset are both multiples of 512 here, so only the buffer address can be the
        // cause.
        EXPECT_FALSE(ReadFile(h, page + 1, 512, &n, nullptr));
        EXPECT_EQ(GetLastError(), 87u);
        LARGE_INTEGER off;
        off.QuadPart = 100;
        // Seeking to a misaligned position is allowed; the refusal comes with the read that starts
        // there.
        ASSERT_TRUE(SetFilePointerEx(h, off, nullptr, FILE_BEGIN));
        EXPECT_FALSE(ReadFile(h, page, 512, &n, nullptr));
        EXPECT_EQ(GetLastError(), 87u);
        off.QuadPart = 4096;
        ASSERT_TRUE(SetFilePointerEx(h, off, nullptr, FILE_BEGIN));
        // The expected bytes are copied before the page is cleared, so a match after the read
        // shows that they came from the file.
        std::vector<unsigned char> expect(page + 4096, page + 8192);
        std::memset(page, 0, 65536);
        EXPECT_TRUE(ReadFile(h, page, 4096, &n, nullptr));
        EXPECT_EQ(n, 4096u);
        EXPECT_EQ(std::memcmp(page, expect.data(), 4096), 0);
        LARGE_INTEGER size;
        EXPECT_TRUE(GetFileSizeEx(h, &size));
        // Still the size of the first write: the refused 100-byte write added nothing.
        EXPECT_EQ(size.QuadPart, 65536);
        EXPECT_TRUE(VirtualFree(page, 0, MEM_RELEASE));
        CloseHandle(h);
    }
}

// A run of buffers is one write: the buffers land one after the other
// from the position, wherever each lies in memory. A misaligned buffer
// anywhere in the run refuses all of it; a run cut short (an injected
// fault that lets part of it land) counts the whole buffers that did.
TEST_F(Files, RunsOfBuffersAreOneWrite) {
    std::vector<std::string> folders = {dir};
    testsupport::TempDir shm("velaro-files", "/dev/shm");
    folders.push_back(shm.path());
    for (const auto& folder : folders) {
        SCOPED_TRACE(folder);
        const std::string p = folder + "/run.bin";
        HANDLE h = CreateFileA(p.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_FLAG_NO_BUFFERING, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        auto* pages = static_cast<unsigned char*>(VirtualAlloc(nullptr, 4 * 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        ASSERT_NE(pages, nullptr);
        // Fills each page with its own number, 1 to 4, so the file shows which page landed where.
        for (int i = 0; i < 4 * 4096; ++i) pages[i] = static_cast<unsigned char>(i / 4096 + 1);
        // The pages go out as 3, 1, 4, 2, which differs from their order in memory, so writing the
        // memory as one block would be noticed.
        const void* run[] = {pages + 2 * 4096, pages, pages + 3 * 4096, pages + 4096};
        // Starts at a value no run here can give, so the 4 below must have been set by the call.
        DWORD whole = 99;
        ASSERT_TRUE(platform::WriteFileRun(h, run, 4, 4096, &whole));
        EXPECT_EQ(whole, 4u);
        // The position is past the run.
        DWORD n = 0;
        // This page of 1s becomes the fifth block of the file only if the run moved the position
        // by all of its 4 * 4096 bytes.
        EXPECT_TRUE(WriteFile(h, pages, 4096, &n, nullptr));

        // The first buffer is aligned and only the second is not, yet the count is 0: the run is
        // checked before anything is written.
        const void* misaligned[] = {pages, pages + 1};
        EXPECT_FALSE(platform::WriteFileRun(h, misaligned, 2, 4096, &whole));
        EXPECT_EQ(GetLastError(), 87u);
        EXPECT_EQ(whole, 0u);

        // The next write to run.bin fails with 55 after 6144 bytes have landed, which is one
        // buffer of 4096 and half of the next.
        platform::testhooks::InjectFileFault(platform::testhooks::FileOp::Write, 1, 55, "run.bin", false, 6144);
        EXPECT_FALSE(platform::WriteFileRun(h, run, 4, 4096, &whole));
        EXPECT_EQ(GetLastError(), 55u);
        // 6144 / 4096 leaves 1 whole buffer. The 2048 bytes of the second are in the file but are
        // not counted.
        EXPECT_EQ(whole, 1u);
        CloseHandle(h);
        EXPECT_TRUE(VirtualFree(pages, 0, MEM_RELEASE));

        std::ifstream in(p, std::ios::binary);
        const std::vector<char> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string expected;
        // 3, 1, 4, 2 is the first run and the last 1 is the single write after it. The misaligned
        // run adds nothing.
        for (char block : {3, 1, 4, 2, 1}) expected += std::string(4096, block);
        expected += std::string(4096, 3) + std::string(2048, 1);  // the cut run
        // Comparing inside EXPECT_TRUE keeps a failure from printing both texts of 26624 bytes;
        // the size is given instead.
        EXPECT_TRUE(std::string(got.begin(), got.end()) == expected) << got.size() << " bytes";
    }
}

TEST_F(Files, DrivePathsThroughTheDriveTable) {
    std::string img = dir + "/card.img";
    // In sectors of 512 bytes the partition starts at 1 MiB and is 2 MiB long, which leaves room
    // behind it in the 8 MiB image.
    const uint32_t lba = 2048, sectors = 4096;
    makeImage(img, 8u << 20, lba, sectors);
    std::string map = dir + "/drives";
    // Each table line holds a letter, a kind and a path, and # starts a comment. The temporary
    // stream closes at the end of the statement, so the table is on disk before the first open
    // needs it.
    std::ofstream(map) << "# test drives\nE image " << img << "\nF folder " << dir << "\n";
    ::setenv("VELARO_DRIVES", map.c_str(), 1);

    // The volume is the first partition's slice of the image.
    HANDLE vol = CreateFileA("\\\\.\\E:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
    ASSERT_NE(vol, INVALID_HANDLE_VALUE);
    auto* page = static_cast<unsigned char*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE));
    std::memcpy(page, "VOLUME", 6);
    DWORD n = 0;
    // Offset 0 of the volume is sector 2048 of the image, which the physical drive confirms
    // further down.
    EXPECT_TRUE(WriteFile(vol, page, 512, &n, nullptr));
    LARGE_INTEGER size;
    EXPECT_FALSE(GetFileSizeEx(vol, &size));  // as for a volume on Windows
    // It never writes past the slice's end.
    LARGE_INTEGER off;
    // 4096 * 512 - 512 = 2096640 is the last sector of the slice. The write of 1024 bytes would
    // cross the end and is refused, leaving the position where it was, so the write of 512 bytes
    // then fits exactly.
    off.QuadPart = int64_t(sectors) * 512 - 512;
    ASSERT_TRUE(SetFilePointerEx(vol, off, nullptr, FILE_BEGIN));
    EXPECT_FALSE(WriteFile(vol, page, 1024, &n, nullptr));
    EXPECT_TRUE(WriteFile(vol, page, 512, &n, nullptr));
    EXPECT_TRUE(ReadFile(vol, page, 512, &n, nullptr));
    EXPECT_EQ(n, 0u);  // end of the volume
    CloseHandle(vol);

    // The physical drive is the whole image: the write above landed at the
    // partition's start.
    HANDLE disk = CreateFileA("\\\\.\\PhysicalDrive1", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_NO_BUFFERING, nullptr);
    ASSERT_NE(disk, INVALID_HANDLE_VALUE);
    // 2048 * 512 = 1048576 is where the volume's offset 0 lies in the whole image.
    off.QuadPart = int64_t(lba) * 512;
    ASSERT_TRUE(SetFilePointerEx(disk, off, nullptr, FILE_BEGIN));
    // Cleared, so that the text compared below must have come from the disk.
    std::memset(page, 0, 512);
    EXPECT_TRUE(ReadFile(disk, page, 512, &n, nullptr));
    EXPECT_EQ(std::memcmp(page, "VOLUME", 6), 0);
    CloseHandle(disk);
    VirtualFree(page, 0, MEM_RELEASE);

    // Drive numbers and letters without an entry in the table are refused at the open.
    EXPECT_EQ(CreateFileA("\\\\.\\PhysicalDrive7", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFileA("\\\\.\\Q:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);

    // A letter mapped to a folder leads file paths there.
    std::ofstream(dir + "/RecTime") << "x";
    // F: stands for dir, so the path leads to the file just made. Mode 0 asks only whether it
    // exists.
    EXPECT_EQ(_access("F:\\RecTime", 0), 0);
    EXPECT_NE(_access("F:\\Missing", 0), 0);
}

TEST_F(Files, InjectedFaultsFailTheNthCall) {
    std::string p = dir + "/f.bin";
    HANDLE h = CreateFileA(p.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The 2 picks the second matching write: a passes, b fails with 1117, and c passes because the
    // fault fires once.
    platform::testhooks::InjectFileFault(platform::testhooks::FileOp::Write, 2, 1117, "f.bin");
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(h, "a", 1, &n, nullptr));
    EXPECT_FALSE(WriteFile(h, "b", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), 1117u);
    EXPECT_TRUE(WriteFile(h, "c", 1, &n, nullptr));
    // With true as the last argument the fault stays in force after its first hit, so the second
    // read fails as well.
    platform::testhooks::InjectFileFault(platform::testhooks::FileOp::Read, 1, 55, "", true);
    char c;
    EXPECT_FALSE(ReadFile(h, &c, 1, &n, nullptr));
    EXPECT_FALSE(ReadFile(h, &c, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), 55u);
    CloseHandle(h);
    std::ifstream in(p);
    std::string s;
    in >> s;
    EXPECT_EQ(s, "ac");  // the failed write left nothing behind
}

// Flushes count and fail like the other calls, and the trace sees every
// call that goes on to the file, with its offset, in order.
TEST_F(Files, FlushesAreInjectedAndTracedWithTheWrites) {
    using platform::testhooks::FileOp;
    std::string p = dir + "/t.bin";
    HANDLE h = CreateFileA(p.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<std::string> calls;
    platform::testhooks::SetFileTrace([&](FileOp op, const std::string& path, uint64_t offset, uint32_t size) {
        // The trace sees calls on other files too, so they are filtered out by path.
        if (path != p) return;
        // Indexed by the value of FileOp, so the names must stay in the order of its values.
        const char* names[] = {"open", "read", "write", "flush"};
        calls.push_back(std::string(names[static_cast<int>(op)]) + " " + std::to_string(offset) + " " +
                        std::to_string(size));
    });
    // The counter may already hold flushes from earlier calls, so the check below uses the
    // difference.
    const uint64_t flushes = platform::testhooks::FileCallCount(FileOp::Flush);
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(h, "abc", 3, &n, nullptr));
    EXPECT_TRUE(FlushFileBuffers(h));
    // Counting starts when the fault is set: 1 means the next flush, although one has already gone
    // through.
    platform::testhooks::InjectFileFault(FileOp::Flush, 1, 55, "t.bin");
    EXPECT_FALSE(FlushFileBuffers(h));
    EXPECT_EQ(GetLastError(), 55u);
    // Lands at offset 3, right after abc, because neither flush moves the position.
    EXPECT_TRUE(WriteFile(h, "d", 1, &n, nullptr));
    // The trace refers to locals of this test, so it must be removed before they go away.
    platform::testhooks::SetFileTrace(nullptr);
    // The refused flush is counted as well, so the count is 2 while the trace holds just one
    // flush.
    EXPECT_EQ(platform::testhooks::FileCallCount(FileOp::Flush) - flushes, 2u);
    // The refused flush is not traced: it did not happen.
    EXPECT_EQ(calls, (std::vector<std::string>{"write 0 3", "flush 0 0", "write 3 1"}));
    CloseHandle(h);
}

TEST_F(Files, FolderSearch) {
    for (const char* f : {"a.dat", "b.dat", "c.txt", ".hidden"}) std::ofstream(dir + "/" + f) << "x";
    ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0755), 0);
    // Collects the names a pattern finds and sorts them, since a folder is listed in no fixed
    // order. When the search cannot start, the list is empty and the error code is left for the
    // caller to check.
    auto names = [&](const std::string& pattern) {
        std::vector<std::string> out;
        WIN32_FIND_DATAA d;
        HANDLE h = FindFirstFileA(pattern.c_str(), &d);
        if (h == INVALID_HANDLE_VALUE) return out;
        do out.push_back(d.cFileName);
        while (FindNextFileA(h, &d));
        // FindNextFileA also returns false on a failure; 18 (no more files) shows that the listing
        // ran to its end.
        EXPECT_EQ(GetLastError(), 18u);
        FindClose(h);
        std::sort(out.begin(), out.end());
        return out;
    };
    // The pattern * also finds the two dot entries, the folder and the name with a leading dot.
    // This pattern uses a backslash and the next one a slash, and both work.
    EXPECT_EQ(names(dir + "\\*"), (std::vector<std::string>{".", "..", ".hidden", "a.dat", "b.dat", "c.txt", "sub"}));
    EXPECT_EQ(names(dir + "/*.dat"), (std::vector<std::string>{"a.dat", "b.dat"}));
    EXPECT_TRUE(names(dir + "/missing/*").empty());
    // The folder itself is missing, so the code is 3 (path not found) and not 2.
    EXPECT_EQ(GetLastError(), 3u);
}
