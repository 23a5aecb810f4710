// The exported interface as a host sees it: this test links only
// libCorvaneAlone.so (and the memory blocks) and includes only its public
// header. The library exports exactly the functions of the header; paths
// are checked, formatted, counted and removed on sparse image files; the
// exports that do nothing, the handle conventions and the read-only
// setting answer as documented; the store is made safely by two threads at
// once and quits safely without a stop.
#include "store/CorvaneAlone.h"

#include <gtest/gtest.h>

#include "store/MemPool/MemBlockPool.h"
#include "tests/store/HDReadWrite/imagefile.h"
#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/imagefiles.h"
#include "tests/support/tempdir.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kPlayerConfig[] =
    "<CorvaneConfig>%s<AVPParamer><MaxWriteBlockNumber>1024</MaxWriteBlockNumber>"
    "<MaxReadBlockNumber>96</MaxReadBlockNumber><ChBlockNumber>8</ChBlockNumber>"
    "<TaskBlockNumber>5</TaskBlockNumber><BlockSize unit=\"KB\">256</BlockSize>"
    "<FileSectionLen unit=\"MB\">128</FileSectionLen><MaxHDRemainderLen unit=\"MB\">64</MaxHDRemainderLen>"
    "<MinHDLen unit=\"MB\">1024</MinHDLen><WriteBlockNumber>16</WriteBlockNumber>"
    "<MaxStreamBufLen unit=\"MB\">11</MaxStreamBufLen><KeyframeDensity unit=\"KB\">16</KeyframeDensity>"
    "</AVPParamer></CorvaneConfig>";

constexpr int64_t MiB = 1 << 20;
constexpr int64_t kCapacity = 1100 * MiB;

bool IsZero(const GUID& g) {
    static const GUID zero{};
    return std::memcmp(&g, &zero, sizeof g) == 0;
}

bool Same(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string Config(const char* readOnlyElement) {
    char text[2048];
    std::snprintf(text, sizeof text, kPlayerConfig, readOnlyElement);
    return text;
}

std::string Config(bool readOnly) { return Config(readOnly ? "<ReadOnly>1</ReadOnly>" : "<ReadOnly>0</ReadOnly>"); }

bool InitialWith(const std::string& config) {
    testing::internal::CaptureStdout();
    const bool ok = CORVANE_Initial(nullptr, config.data(), static_cast<uint32_t>(config.size()));
    testing::internal::GetCapturedStdout();
    return ok;
}

void Initial(bool readOnly = false) { EXPECT_TRUE(InitialWith(Config(readOnly))); }

class Exports : public ::testing::Test {
protected:
    void SetUp() override {
        image = dir.file("area.img");
        std::filesystem::resize_file(sparse(image), 2 * kCapacity);
        Initial();
        ASSERT_TRUE(CORVANE_Start());
    }
    void TearDown() override {
        CORVANE_Stop();
        CORVANE_Quit();
        for (const GUID& g : added) CORVANE_DelRECPath(&g);
    }
    static std::string sparse(const std::string& path) {
        std::ofstream(path, std::ios::binary);
        return path;
    }
    GUID addRecord(int64_t offset, int64_t capacity, const std::string& path = "") {
        const GUID group{};
        const GUID g = CORVANE_AddRECPath(&group, (path.empty() ? image : path).c_str(), &offset, &capacity, 512);
        if (!IsZero(g)) added.push_back(g);
        return g;
    }
    GUID check(int64_t offset, int64_t capacity) {
        return CORVANE_CheckRECPath(image.c_str(), &offset, &capacity, 512);
    }
    static uint64_t layoutTotal(int64_t capacity) {
        const std::string out = testsupport::RunPython(
            {testsupport::TestTool("cardcheck.py"), "layout", "--capacity", std::to_string(capacity), "--get",
             "total_space"});
        return std::stoull(out);
    }

    testsupport::TempDir dir{"velaro", testsupport::TempDir::ForImages{}};
    std::string image;
    std::vector<GUID> added;
};

// The names the header declares, and those the library exports.
TEST(ExportList, TheLibraryExportsExactlyTheHeadersFunctions) {
    const std::string header = testsupport::ReadFileText(CORVANE_HEADER);
    std::set<std::string> declared;
    const std::regex declaration("CORVANE_API[^;(]*\\b(CORVANE_[A-Za-z]+)\\s*\\(");
    for (auto it = std::sregex_iterator(header.begin(), header.end(), declaration); it != std::sregex_iterator(); ++it)
        declared.insert((*it)[1]);
    EXPECT_EQ(declared.size(), 72u);
    for (const char* odd : {"CORVANE_SetChannelManualEvnetStream", "CORVANE_ConnectDirHandelAndNode",
                            "CORVANE_SetChannelPerrecordTime", "CORVANE_SetRECLastFrameTimeCBFunc",
                            "CORVANE_SetExtractFeatureAndCompareCBFun"})
        EXPECT_TRUE(declared.count(odd)) << odd;

    int code = -1;
    const std::string out = testsupport::RunCommand(
        "nm -D --defined-only " + testsupport::Quote(CORVANE_LIBRARY) + " | awk '{print $3}'", &code);
    ASSERT_EQ(code, 0);
    std::set<std::string> exported;
    for (const std::string& name : testsupport::Lines(out))
        if (!name.empty()) exported.insert(name);
    EXPECT_EQ(exported, declared);
}

TEST_F(Exports, RecordPathsAreCheckedFormattedCountedAndRemoved) {
    EXPECT_TRUE(IsZero(check(0, kCapacity))) << "an empty area is not a record path";
    const GUID g = addRecord(0, kCapacity);
    ASSERT_FALSE(IsZero(g)) << "an empty area is formatted";
    EXPECT_TRUE(Same(check(0, kCapacity), g));
    EXPECT_TRUE(Same(addRecord(0, kCapacity), g)) << "a formatted area keeps its GUID";
    EXPECT_TRUE(IsZero(check(0, kCapacity - 64 * MiB))) << "formatted for another capacity";

    // Space: the layout's record-file bytes, added to the caller's sums.
    const uint64_t total = layoutTotal(kCapacity);
    uint64_t record = 5, picture = 7;
    ASSERT_TRUE(CORVANE_GetTotalSpace(&g, &record, &picture));
    EXPECT_EQ(record, 5 + total);
    EXPECT_EQ(picture, 7u);
    ASSERT_TRUE(CORVANE_GetTotalSpace(&g, &record, &picture));
    EXPECT_EQ(record, 5 + 2 * total);
    uint64_t free = 0;
    picture = 0;
    ASSERT_TRUE(CORVANE_GetFreeSpace(&g, &free, &picture));
    EXPECT_EQ(free, total) << "a new path is all free";

    // Formatting again keeps the GUID; an unknown GUID changes nothing.
    const GUID unknown = {1, 2, 3, {4}};
    EXPECT_TRUE(CORVANE_FormatRECPath(&unknown));
    EXPECT_TRUE(CORVANE_FormatRECPath(&g));
    EXPECT_TRUE(Same(check(0, kCapacity), g));
    EXPECT_FALSE(CORVANE_GetTotalSpace(&unknown, &record, &picture));

    // Another capacity: a new GUID and a new format.
    const GUID other = addRecord(0, kCapacity - 64 * MiB);
    ASSERT_FALSE(IsZero(other));
    EXPECT_FALSE(Same(other, g));
    EXPECT_TRUE(IsZero(check(0, kCapacity)));

    EXPECT_FALSE(CORVANE_DelRECPath(&unknown));
    EXPECT_TRUE(CORVANE_DelRECPath(&g));
    EXPECT_FALSE(CORVANE_DelRECPath(&g)) << "removed once";
}

TEST_F(Exports, AreasThatCannotBeUsedGiveNoPath) {
    // No device, a capacity below the minimum length, a negative offset:
    // nothing is registered.
    EXPECT_TRUE(IsZero(addRecord(0, kCapacity, dir.file("missing.img"))));
    EXPECT_TRUE(IsZero(addRecord(0, 512 * MiB)));
    EXPECT_TRUE(IsZero(addRecord(-512, kCapacity)));
    uint64_t record = 0, picture = 0;
    const GUID all{};
    EXPECT_FALSE(CORVANE_GetTotalSpace(&all, &record, &picture)) << "nothing registered";
    EXPECT_EQ(record, 0u);
    EXPECT_TRUE(CORVANE_FormatRECPath(&all)) << "nothing to format";
}

// Both copies of a disk head lost while the file table still lists a
// recording: the area is not formatted on its own. It is registered under a
// GUID that takes no recording and writes nothing, and only the explicit
// format lays it out anew.
TEST_F(Exports, AnAreaWithoutAHeadThatStillListsFilesWaitsForAnExplicitFormat) {
    const GUID g = addRecord(0, kCapacity);
    ASSERT_FALSE(IsZero(g));
    ASSERT_TRUE(CORVANE_DelRECPath(&g));
    added.clear();
    // File 2 closed, in the file table behind the 4096-byte head.
    const uint32_t entry[8] = {2, 1000, 2000, 1, 2, 0, 0, 0};
    imagefile::WriteAt(image, 4096 + 2 * sizeof entry, entry, sizeof entry);
    const std::vector<uint8_t> zeros(4096, 0);
    imagefile::WriteAt(image, 0, zeros.data(), zeros.size());
    imagefile::WriteAt(image, kCapacity - 4096, zeros.data(), zeros.size());
    const uint64_t before = testsupport::ImageFingerprint(image);

    EXPECT_TRUE(IsZero(check(0, kCapacity)));
    const GUID kept = addRecord(0, kCapacity);
    ASSERT_FALSE(IsZero(kept)) << "registered, so that it can be formatted";
    EXPECT_TRUE(IsZero(check(0, kCapacity)));
    uint64_t record = 0, picture = 0;
    EXPECT_TRUE(CORVANE_GetTotalSpace(&kept, &record, &picture));
    EXPECT_EQ(record, 0u) << "no record space";
    EXPECT_EQ(testsupport::ImageFingerprint(image), before) << "written";

    EXPECT_TRUE(CORVANE_FormatRECPath(&kept));
    EXPECT_TRUE(Same(check(0, kCapacity), kept));
    EXPECT_EQ(imagefile::ReadAt(image, 4096 + 2 * sizeof entry, 4), std::vector<uint8_t>({2, 0, 0, 0}));
    EXPECT_EQ(imagefile::ReadAt(image, 4096 + 2 * sizeof entry + 4, 4), std::vector<uint8_t>(4, 0));
}

TEST_F(Exports, PicturePathsGetANewGuidOnEveryCall) {
    const GUID group{};
    const int64_t offset = kCapacity, capacity = 64 * MiB;
    EXPECT_FALSE(CORVANE_CheckPicturePath(image.c_str(), &offset, &capacity));
    const GUID a = CORVANE_AddPicturePath(&group, image.c_str(), &offset, &capacity, 512);
    ASSERT_FALSE(IsZero(a));
    added.push_back(a);
    EXPECT_TRUE(CORVANE_CheckPicturePath(image.c_str(), &offset, &capacity)) << "laid by the first add";
    EXPECT_TRUE(CORVANE_DelRECPath(&a));
    const GUID b = CORVANE_AddPicturePath(&group, image.c_str(), &offset, &capacity, 512);
    ASSERT_FALSE(IsZero(b));
    added.push_back(b);
    EXPECT_FALSE(Same(a, b));
    uint64_t record = 0, picture = 0;
    EXPECT_TRUE(CORVANE_GetTotalSpace(&b, &record, &picture));
    EXPECT_EQ(record, 0u);
    EXPECT_GT(picture, 0u);
}

TEST_F(Exports, DoNothingExportsAndHandleConventions) {
    EXPECT_EQ(CORVANE_AddPlayBackDir(1, 2), 0);
    EXPECT_FALSE(CORVANE_RemovePlayBackDir(1));
    EXPECT_FALSE(CORVANE_ConnectDirHandelAndNode(1, 2, 3));
    void* data = nullptr;
    const uint64_t t = 0;
    for (int handle : {0, -5, 77}) {
        EXPECT_EQ(CORVANE_GetTaskNext(handle, &data), -1);
        EXPECT_FALSE(CORVANE_DestroyTask(handle));
        EXPECT_FALSE(CORVANE_Playback(handle, &t));
        EXPECT_FALSE(CORVANE_Keyframe(handle, &t));
    }
    const GUID all{};
    EXPECT_EQ(CORVANE_CreateSearchRecordDate(&all), 0) << "nothing recorded";
    EXPECT_EQ(CORVANE_CreateSearchAdditionalLog(200, 100, 1, nullptr, 0), 0) << "end before start";
    const uint8_t key[16] = {1}, result[28] = {};
    EXPECT_EQ(CORVANE_CreateFaceMatchResultInput(key, reinterpret_cast<const FaceMatchResult*>(result)), 0);
    EXPECT_EQ(CORVANE_CreateFaceMatchResultInput(nullptr, nullptr), 0);
    EXPECT_FALSE(CORVANE_AddRecordTag(nullptr, 1, "x"));
}

TEST_F(Exports, ChannelSettersNeedAChannel) {
    const GUID ch = {0xC4, 1, 1, {1}};
    EXPECT_FALSE(CORVANE_SetChannelAutoNormalStream(&ch, 1, 2, 3, 1, 1));
    EXPECT_FALSE(CORVANE_SetChannelMaxStream(&ch, 1, 2, 3, 1));
    EXPECT_FALSE(CORVANE_SetChannelPerrecordTime(&ch, 5));
    EXPECT_FALSE(CORVANE_SetChannelPostRecordTime(&ch, 5));
    ASSERT_TRUE(CORVANE_AddRECChannel(&ch));
    EXPECT_TRUE(CORVANE_SetChannelAutoNormalStream(&ch, 1, 2, 3, 1, 1));
    EXPECT_TRUE(CORVANE_SetChannelAutoEventStream(&ch, 1, 2, 3, 1, 1));
    EXPECT_TRUE(CORVANE_SetChannelManualNormalStream(&ch, 1, 2, 3, 1, 1));
    EXPECT_TRUE(CORVANE_SetChannelManualEvnetStream(&ch, 1, 2, 3, 1, 1));
    EXPECT_TRUE(CORVANE_SetChannelMaxStream(&ch, 1, 2, 3, 1));
    EXPECT_TRUE(CORVANE_SetChannelPerrecordTime(&ch, 5));
    EXPECT_TRUE(CORVANE_SetChannelPostRecordTime(&ch, 5));
    EXPECT_TRUE(CORVANE_StartEventRecord(&ch, 4));
    EXPECT_TRUE(CORVANE_StopEventRecord(&ch, 4));
    EXPECT_TRUE(CORVANE_DelRECChannel(&ch));
    EXPECT_FALSE(CORVANE_SetChannelPostRecordTime(&ch, 5)) << "removed";

    // Mode types: one that builds no mode is refused while running.
    EXPECT_TRUE(CORVANE_SetStorageMode(3));
    EXPECT_TRUE(CORVANE_SetStorageMode(3));
    EXPECT_FALSE(CORVANE_SetStorageMode(9));
    CORVANE_Stop();
    EXPECT_TRUE(CORVANE_SetStorageMode(9)) << "stored while stopped";
    EXPECT_TRUE(CORVANE_Start());
    EXPECT_TRUE(CORVANE_SetStorageMode(1));
}

TEST_F(Exports, ReadOnlyWritesNothing) {
    const GUID g = addRecord(0, kCapacity);
    ASSERT_FALSE(IsZero(g));
    CORVANE_Stop();
    CORVANE_Quit();
    // A read-only value the store cannot read fails the start, never
    // leaving a writable store; the word forms in any case are read.
    EXPECT_FALSE(InitialWith(Config("<ReadOnly>on</ReadOnly>")));
    ASSERT_TRUE(InitialWith(Config("<readonly>TRUE</readonly>")));
    ASSERT_TRUE(CORVANE_Start());
    const uint64_t before = testsupport::ImageFingerprint(image);
    EXPECT_TRUE(Same(addRecord(0, kCapacity), g)) << "a formatted area is used";
    EXPECT_TRUE(IsZero(addRecord(0, kCapacity - 64 * MiB))) << "not formatted under read-only";
    const GUID ch = {0xC4, 1, 1, {1}};
    EXPECT_FALSE(CORVANE_FormatRECPath(&g));
    EXPECT_FALSE(CORVANE_DeleteRecordLog(&ch, 0, 0xFFFFFFFFu));
    EXPECT_FALSE(CORVANE_AddRecordTag(&ch, 1000, "tag"));
    EXPECT_FALSE(CORVANE_DeleteRecordTag(&ch, 1000));
    EXPECT_FALSE(CORVANE_SetExpirationTime(60));
    const uint8_t bytes[100] = {};
    CMemBlock* block = MemBlockCreate(bytes, sizeof bytes);
    EXPECT_EQ(CORVANE_AdditionalStreamInput(1, block, sizeof bytes), 0);
    const uint64_t t = 133000000000000000ull;
    EXPECT_FALSE(CORVANE_PictureInput(&ch, &t, 1, 0, &block, 0));
    EXPECT_FALSE(CORVANE_DeletePicture(0, &t));
    MemBlockRelease(block);
    CORVANE_Stop();
    CORVANE_Quit();
    EXPECT_TRUE(CORVANE_DelRECPath(&g)) << "the registry outlives the store";
    EXPECT_EQ(testsupport::ImageFingerprint(image), before);
    Initial();
}

// Bytes 49 to 64 of the disk head (the capacity's high bytes, the head
// length, the remaining length) damaged, its backup whole: the area is
// checked, counted and added under its GUID through the backup, by a
// read-only host without a write; a recording host puts the head back.
TEST_F(Exports, ADamagedDiskHeadIsReadFromItsBackup) {
    const GUID g = addRecord(0, kCapacity);
    ASSERT_FALSE(IsZero(g));
    const std::vector<uint8_t> sound = imagefile::ReadAt(image, 0, 4096);
    std::vector<uint8_t> damage(sound.begin() + 49, sound.begin() + 65);
    for (uint8_t& b : damage) b ^= 0xFF;
    imagefile::WriteAt(image, 49, damage.data(), damage.size());
    const uint64_t damaged = testsupport::ImageFingerprint(image);

    EXPECT_TRUE(Same(check(0, kCapacity), g));
    uint64_t record = 0, picture = 0;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(CORVANE_GetTotalSpace(&g, &record, &picture));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(record, layoutTotal(kCapacity));

    CORVANE_Stop();
    CORVANE_Quit();
    Initial(true);
    ASSERT_TRUE(CORVANE_Start());
    EXPECT_TRUE(Same(addRecord(0, kCapacity), g));
    EXPECT_EQ(testsupport::ImageFingerprint(image), damaged);

    CORVANE_Stop();
    CORVANE_Quit();
    Initial();
    ASSERT_TRUE(CORVANE_Start());
    EXPECT_TRUE(Same(addRecord(0, kCapacity), g));
    EXPECT_EQ(imagefile::ReadAt(image, 0, 4096), sound);
}

// A picture area of three pictures whose head was zeroed: the check (which
// the player asks before it registers a card) still says no, but a
// recording host that adds it gets its path, the pictures are searched,
// and the area is kept as it is until the host asks for a format.
TEST_F(Exports, ADamagedPictureHeadIsKeptUntilAnExplicitFormat) {
    const GUID group{};
    const int64_t offset = kCapacity, capacity = 8 * MiB;
    std::string pictures;
    for (int p = 0; p < 3; ++p) {
        const std::string file = dir.file("p" + std::to_string(p) + ".bin");
        std::ofstream(file, std::ios::binary) << std::string(1000 + p, static_cast<char>('a' + p));
        pictures += " --picture " + std::to_string(133000000000000000ull + p * 10000000ull) + "=" + file;
    }
    const auto tool = [&](const std::string& args) {
        return testsupport::RunPythonWords(testsupport::TestTool("picturefile.py"),
                                           args + " " + testsupport::Quote(image) + " --offset " +
                                               std::to_string(offset) + " --capacity " + std::to_string(capacity));
    };
    tool("build" + pictures);
    const std::vector<uint8_t> zero(48);
    imagefile::WriteAt(image, static_cast<uint64_t>(offset), zero.data(), zero.size());
    const uint64_t damaged = testsupport::ImageFingerprint(image);

    EXPECT_FALSE(CORVANE_CheckPicturePath(image.c_str(), &offset, &capacity));
    const GUID path = CORVANE_AddPicturePath(&group, image.c_str(), &offset, &capacity, 512);
    ASSERT_FALSE(IsZero(path));
    added.push_back(path);
    const int search = CORVANE_CreateSearchPictureLog(0, 0xFFFFFFFFu);
    EXPECT_NE(search, 0) << "the pictures are listed";
    CORVANE_DestroyTask(search);
    EXPECT_EQ(testsupport::ImageFingerprint(image), damaged);

    ASSERT_TRUE(CORVANE_FormatRECPath(&path));
    EXPECT_TRUE(CORVANE_CheckPicturePath(image.c_str(), &offset, &capacity));
    EXPECT_EQ(tool("check --get valid --get index.#"), "true\n0\n");
}

// Run alone (each test is its own process under ctest): the first calls
// come from several threads at once and make one store between them.
TEST(ExportsFirstUse, ThreadsMakingTheFirstCallShareOneStore) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([i] {
            void* data = nullptr;
            EXPECT_EQ(CORVANE_GetTaskNext(i + 1, &data), -1);
            EXPECT_TRUE(CORVANE_SetStorageMode(static_cast<uint32_t>(i % 3 + 1)));
        });
    for (std::thread& t : threads) t.join();
    // A leaked second store shows under the leak checker.
    CORVANE_Quit();
}

// Quit on a running store with a path stops it first.
TEST_F(Exports, QuitWithoutStopStopsFirst) {
    ASSERT_FALSE(IsZero(addRecord(0, kCapacity)));
    const GUID ch = {0xC4, 1, 1, {2}};
    ASSERT_TRUE(CORVANE_AddRECChannel(&ch));
    const GUID group{};
    ASSERT_TRUE(CORVANE_BindChannelRECGroup(&ch, &group));
    CORVANE_Quit();
    Initial();
    ASSERT_TRUE(CORVANE_Start());
    EXPECT_FALSE(IsZero(addRecord(0, kCapacity))) << "the store works again";
}

}  // namespace
