#include "common/os/osfile.h"
#include "common/os/osfs.h"
#include "common/os/ossys.h"
#include "platform/win/windows.h"
#include "platform/win/testhooks.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::ReadFileText;
using testsupport::TempDir;
using testsupport::WriteFileText;

namespace {

constexpr uint32_t kSentinel = 0xDEADBEEFu;

int64_t fileSize(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Whether some descriptor of this process on `path` has O_DIRECT set, as the
// kernel reports it in /proc/self/fdinfo.
bool openedDirect(const std::string& path) {
    std::string real = std::filesystem::canonical(path).string();
    bool direct = false;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        auto target = std::filesystem::read_symlink(e.path(), ec);
        if (ec || target.string() != real) continue;
        std::ifstream info("/proc/self/fdinfo/" + e.path().filename().string());
        std::string key, value;
        while (info >> key >> value) {
            if (key == "flags:") direct = direct || (std::stoul(value, nullptr, 8) & O_DIRECT) != 0;
        }
    }
    return direct;
}

// Whether the file system under `path` takes O_DIRECT at all.
bool fileSystemTakesDirect(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_DIRECT);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

class OSFile : public ::testing::Test {
protected:
    void TearDown() override { platform::testhooks::ClearFileFaults(); }
    TempDir dir;
};

}  // namespace

// Each creation bit on a missing and on an existing 5-byte file, and the
// precedence when several are set (the highest wins).
TEST_F(OSFile, CreationFlagTable) {
    struct Case {
        uint32_t creation;
        bool existing;
        bool opens;
        DWORD error;      // when it does not open
        int64_t sizeAfter;  // -1: no file
    } cases[] = {
        {0x000, false, false, 87, -1},  {0x000, true, false, 87, 5},
        {0x020, false, true, 0, 0},     {0x020, true, false, 80, 5},
        {0x040, false, true, 0, 0},     {0x040, true, true, 0, 0},
        {0x080, false, false, 2, -1},   {0x080, true, true, 0, 5},
        {0x100, false, true, 0, 0},     {0x100, true, true, 0, 5},
        {0x200, false, false, 2, -1},   {0x200, true, true, 0, 0},
        // 0x40 | 0x80 | 0x100: OPEN_ALWAYS, so created when missing and
        // neither truncated nor refused when present.
        {0x1C0, false, true, 0, 0},     {0x1C0, true, true, 0, 5},
        {0x060, true, true, 0, 0},      // CREATE_ALWAYS over CREATE_NEW
        {0x220, true, true, 0, 0},      // TRUNCATE_EXISTING over CREATE_NEW
        {0x2A0, false, false, 2, -1},   // TRUNCATE_EXISTING over OPEN_EXISTING
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string p = dir.file("f" + std::to_string(n++));
        if (c.existing) WriteFileText(p, "hello");
        SetLastError(kSentinel);
        COSFile f;
        EXPECT_EQ(f.Open(p.c_str(), OSFILE_READ | OSFILE_WRITE | c.creation), c.opens)
            << std::hex << c.creation << " existing " << c.existing;
        EXPECT_EQ(f.IsOpen(), c.opens);
        if (!c.opens) {
            EXPECT_EQ(GetLastError(), c.error) << std::hex << c.creation;
        }
        f.Close();
        EXPECT_EQ(fileSize(p), c.sizeAfter) << std::hex << c.creation << " existing " << c.existing;
    }
}

TEST_F(OSFile, AccessAndDeleteOnClose) {
    std::string p = dir.file("a.bin");
    WriteFileText(p, "abc");
    char buf[8];
    uint32_t got = 0;

    COSFile reader;
    ASSERT_TRUE(reader.Open(p.c_str(), OSFILE_READ | OSFILE_OPEN_EXISTING));
    EXPECT_FALSE(reader.Write("x", 1));
    EXPECT_EQ(GetLastError(), 5u);
    EXPECT_TRUE(reader.Read(buf, sizeof buf, &got));
    EXPECT_EQ(got, 3u);
    reader.Close();

    COSFile writer;
    ASSERT_TRUE(writer.Open(p.c_str(), OSFILE_WRITE | OSFILE_OPEN_EXISTING));
    got = kSentinel;
    EXPECT_FALSE(writer.Read(buf, sizeof buf, &got));
    EXPECT_EQ(GetLastError(), 5u);
    EXPECT_EQ(got, kSentinel);
    writer.Close();

    std::string t = dir.file("temp.bin");
    COSFile temp;
    ASSERT_TRUE(temp.Open(t.c_str(), OSFILE_READ | OSFILE_WRITE | OSFILE_CREATE_NEW | OSFILE_DELETE_ON_CLOSE));
    EXPECT_TRUE(temp.Write("data", 4));
    EXPECT_TRUE(PathExists(t.c_str()));
    temp.Close();
    EXPECT_FALSE(PathExists(t.c_str()));
    EXPECT_FALSE(temp.IsOpen());
}

// Unbuffered block I/O as the store does it: a sparse image opened like the
// raw card (0x88F) and page buffers from AllocPages; once on a disk-backed
// folder (real O_DIRECT) and once on tmpfs (O_DIRECT where the kernel has it,
// else the buffered fallback), with the same alignment rules on both.
class OSFileUnbuffered : public ::testing::TestWithParam<const char*> {};

TEST_P(OSFileUnbuffered, RoundTripAndAlignment) {
    TempDir dir("velaro-os", GetParam(), std::nothrow);
    if (dir.path().empty()) GTEST_SKIP() << "no folder under " << GetParam();
    const int64_t kImage = 8 << 20;
    const uint32_t kBlock = 64 << 10;
    std::string img = dir.file("card.img");
    {
        std::ofstream make(img, std::ios::binary);
    }
    std::filesystem::resize_file(img, kImage);

    COSFile f;
    ASSERT_TRUE(f.Open(img.c_str(), 0x88F));
    EXPECT_EQ(openedDirect(img), fileSystemTakesDirect(img)) << GetParam();
    EXPECT_EQ(f.GetSize(), kImage);

    auto* out = static_cast<uint8_t*>(AllocPages(nullptr, kBlock, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    auto* in = static_cast<uint8_t*>(AllocPages(nullptr, kBlock, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(out, nullptr);
    ASSERT_NE(in, nullptr);
    for (uint32_t i = 0; i < kBlock; ++i) out[i] = static_cast<uint8_t>(i * 7 + (i >> 9));

    int64_t pos = -2;
    ASSERT_TRUE(f.SeekEx(1 << 20, &pos, OSFILE_BEGIN));
    EXPECT_EQ(pos, 1 << 20);
    ASSERT_TRUE(f.Write(out, kBlock));
    EXPECT_EQ(f.Seek(0, OSFILE_CURRENT), (1 << 20) + kBlock);
    ASSERT_EQ(f.Seek(1 << 20, OSFILE_BEGIN), 1 << 20);
    uint32_t got = 0;
    ASSERT_TRUE(f.Read(in, kBlock, &got));
    EXPECT_EQ(got, kBlock);
    EXPECT_EQ(std::memcmp(in, out, kBlock), 0);

    // A block that is sector- but not page-aligned is fine.
    ASSERT_EQ(f.Seek(512, OSFILE_BEGIN), 512);
    ASSERT_TRUE(f.Write(out + 512, 512));

    // Short read at the end of the image, then 0 at its end.
    ASSERT_EQ(f.Seek(kImage - 4096, OSFILE_BEGIN), kImage - 4096);
    ASSERT_TRUE(f.Read(in, kBlock, &got));
    EXPECT_EQ(got, 4096u);
    ASSERT_TRUE(f.Read(in, kBlock, &got));
    EXPECT_EQ(got, 0u);

    // Misaligned offset, buffer address or size: refused with 87, nothing
    // stored in the count.
    struct Bad {
        int64_t offset;
        uint32_t bufferShift;
        uint32_t size;
    } bad[] = {{100, 0, 4096}, {4096, 1, 4096}, {4096, 0, 1000}, {4096, 256, 512}};
    for (const auto& b : bad) {
        ASSERT_EQ(f.Seek(b.offset, OSFILE_BEGIN), b.offset);
        got = kSentinel;
        SetLastError(0);
        EXPECT_FALSE(f.Read(in + b.bufferShift, b.size, &got)) << b.offset << " " << b.bufferShift << " " << b.size;
        EXPECT_EQ(GetLastError(), 87u);
        EXPECT_EQ(got, kSentinel);
        SetLastError(0);
        EXPECT_FALSE(f.Write(out + b.bufferShift, b.size));
        EXPECT_EQ(GetLastError(), 87u);
    }
    f.Close();

    // The file itself, read past this layer, holds what was written and
    // zeros elsewhere.
    std::string bytes = ReadFileText(img);
    ASSERT_EQ(static_cast<int64_t>(bytes.size()), kImage);
    EXPECT_EQ(std::memcmp(bytes.data() + (1 << 20), out, kBlock), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + 512, out + 512, 512), 0);
    size_t strayBytes = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        bool written = (i >= 512 && i < 1024) || (i >= (1u << 20) && i < (1u << 20) + kBlock);
        if (!written && bytes[i] != 0) ++strayBytes;
    }
    EXPECT_EQ(strayBytes, 0u);

    EXPECT_TRUE(FreePages(out, 0, MEM_RELEASE));
    EXPECT_TRUE(FreePages(in, 0, MEM_RELEASE));
}

INSTANTIATE_TEST_SUITE_P(Folders, OSFileUnbuffered, ::testing::Values("/var/tmp", "/dev/shm"));

TEST_F(OSFile, FullDeviceReportsDiskFull) {
    COSFile f;
    ASSERT_TRUE(f.Open("/dev/full", OSFILE_WRITE | OSFILE_OPEN_EXISTING));
    char block[4096] = {1};
    SetLastError(0);
    EXPECT_FALSE(f.Write(block, sizeof block));
    EXPECT_EQ(GetLastError(), 112u);
    f.Close();
}

TEST_F(OSFile, SeekOrigins) {
    std::string p = dir.file("s.bin");
    WriteFileText(p, std::string(100, 'x'));
    COSFile f;
    ASSERT_TRUE(f.Open(p.c_str(), OSFILE_READ | OSFILE_OPEN_EXISTING));
    struct Step {
        int64_t offset;
        int32_t origin;
        int64_t result;
    } steps[] = {
        {10, OSFILE_BEGIN, 10}, {5, OSFILE_CURRENT, 15}, {-20, OSFILE_END, 80}, {0, 3, -1},
        {0, OSFILE_CURRENT, 80},  // origin 3 did not move
        {-1, OSFILE_BEGIN, -1},   {0, OSFILE_CURRENT, 80}, {0, -1, -1}, {200, OSFILE_BEGIN, 200},
    };
    for (const auto& s : steps) EXPECT_EQ(f.Seek(s.offset, s.origin), s.result) << s.offset << "/" << s.origin;

    int64_t pos = 0;
    EXPECT_FALSE(f.SeekEx(0, &pos, 3));
    EXPECT_EQ(pos, -1);
    EXPECT_FALSE(f.SeekEx(0, nullptr, 3));
    EXPECT_TRUE(f.SeekEx(7, nullptr, OSFILE_BEGIN));
    EXPECT_EQ(f.SeekToEnd(), 100);
    EXPECT_EQ(f.Rewind(), 0u);
    EXPECT_EQ(f.Seek(0, OSFILE_CURRENT), 0);
    f.Close();
}

// On a closed object nothing reaches the system: the last error stays as it
// was.
TEST_F(OSFile, ClosedObject) {
    COSFile f;
    EXPECT_FALSE(f.IsOpen());
    char buf[16] = {};
    uint32_t got = kSentinel;
    SetLastError(kSentinel);
    EXPECT_EQ(f.GetSize(), 0);
    EXPECT_FALSE(f.Read(buf, sizeof buf, &got));
    EXPECT_FALSE(f.Write(buf, sizeof buf));
    f.Close();
    EXPECT_EQ(got, kSentinel);
    EXPECT_EQ(GetLastError(), kSentinel);

    EXPECT_EQ(f.Seek(0, OSFILE_BEGIN), -1);
    int64_t pos = 0;
    EXPECT_FALSE(f.SeekEx(0, &pos, OSFILE_BEGIN));
    EXPECT_EQ(pos, -1);
    EXPECT_EQ(f.SeekToEnd(), -1);
    EXPECT_EQ(f.Rewind(), 0xFFFFFFFFu);

    // Closed again after use.
    std::string p = dir.file("c.bin");
    ASSERT_TRUE(f.Open(p.c_str(), OSFILE_READ | OSFILE_WRITE | OSFILE_CREATE_NEW));
    f.Close();
    EXPECT_FALSE(f.IsOpen());
    EXPECT_FALSE(f.Write("x", 1));
    EXPECT_EQ(fileSize(p), 0);
}

// Faults injected below the layer come back through it with their codes, and
// the failed call changes nothing.
TEST_F(OSFile, InjectedFaults) {
    using platform::testhooks::FileOp;
    using platform::testhooks::InjectFileFault;
    std::string p = dir.file("faults.bin");
    WriteFileText(p, "0123456789");
    COSFile f;
    ASSERT_TRUE(f.Open(p.c_str(), OSFILE_READ | OSFILE_WRITE | OSFILE_OPEN_EXISTING));

    char buf[4] = {};
    uint32_t got = kSentinel;
    InjectFileFault(FileOp::Read, 1, ERROR_IO_DEVICE, "faults.bin");
    EXPECT_FALSE(f.Read(buf, sizeof buf, &got));
    EXPECT_EQ(GetLastError(), ERROR_IO_DEVICE);
    EXPECT_EQ(got, kSentinel);
    EXPECT_TRUE(f.Read(buf, sizeof buf, &got));
    EXPECT_EQ(std::string(buf, got), "0123");

    for (DWORD code : {ERROR_DISK_FULL, ERROR_DEV_NOT_EXIST, ERROR_CRC}) {
        InjectFileFault(FileOp::Write, 1, code, "faults.bin");
        EXPECT_FALSE(f.Write("abcd", 4));
        EXPECT_EQ(GetLastError(), code);
    }
    EXPECT_EQ(f.Seek(0, OSFILE_CURRENT), 4);
    f.Close();
    EXPECT_EQ(ReadFileText(p), "0123456789");

    InjectFileFault(FileOp::Open, 1, ERROR_NOT_READY, "faults.bin");
    EXPECT_FALSE(f.Open(p.c_str(), OSFILE_READ | OSFILE_OPEN_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
    EXPECT_FALSE(f.IsOpen());
}
