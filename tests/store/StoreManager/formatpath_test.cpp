// The format of a registered record path, as CORVANE_FormatRECPath runs it, with one write or one
// flush of it failing, each in turn: the format's own writes (heads
// cleared, file table, zeroed areas, the new head) and those of the opening
// that follows it, which makes the index files' heads and bitmaps. A
// failure of the format's own makes the call false, with the failure's
// error as the last error; one of the opening's is made good by the
// opening going again, and fails the call only when the card refuses on;
// a format without a fault afterwards succeeds and the path is back.
#include "store/StoreManager/UpdateObserver.h"

#include "platform/win/testhooks.h"
#include "platform/win/windows.h"
#include "store/HDReadWrite/RECPathHead.h"
#include "store/StoragePath/StoragePathRegistry.h"
#include "store/StoreManager/CorvaneManager.h"
#include "tests/store/HDReadWrite/imagefile.h"
#include "tests/store/storeconfig.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using platform::testhooks::FileOp;

namespace {

constexpr int64_t MiB = 1 << 20;
constexpr int64_t kCapacity = 512 * MiB;
const char kConfig[] =
    "<CorvaneConfig><ReadOnly>0</ReadOnly><AVPParamer><FileSectionLen>16</FileSectionLen>"
    "<MaxHDRemainderLen>8</MaxHDRemainderLen><MinHDLen>64</MinHDLen></AVPParamer></CorvaneConfig>";

class FormatPath : public testing::Test {
protected:
    void SetUp() override {
        storeconfig::Reset();
        m_image = m_dir.file("card.img");
        imagefile::Create(m_image, kCapacity);
        storeconfig::Apply(kConfig);
        testing::internal::CaptureStdout();  // the layout it prints
        CCorvaneManager* manager = CCorvaneManager::GetInstance();
        const bool initial = manager->Initial(nullptr) && manager->Start();
        // As a host adds a record area.
        const GUID group{};
        const uint64_t offset = 0, capacity = kCapacity;
        m_path = PrepareRECPathHead(m_image.c_str(), offset, capacity, 512);
        const bool registered = AddStoragePathInfo(&group, &m_path, m_image.c_str(), &offset, &capacity, 512, 0);
        const int added = manager->AddStoragePath(group, m_path);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(initial);
        ASSERT_NE(m_path, GUID{});
        ASSERT_TRUE(registered);
        ASSERT_EQ(added, 1);
    }
    void TearDown() override {
        platform::testhooks::ClearFileFaults();
        platform::testhooks::SetFileTrace(nullptr);
        CCorvaneManager::GetInstance()->Quit();
        CCorvaneManager::DestroyInstance();
        DelStoragePathInfo(&m_path);
        storeconfig::Reset();
    }
    bool format() {
        testing::internal::CaptureStdout();
        const bool done = CUpdateObserver::Instance().FormatRECPath(m_path);
        testing::internal::GetCapturedStdout();
        return done;
    }

    testsupport::TempDir m_dir{"velaro", testsupport::TempDir::ForImages{}};
    std::string m_image;
    GUID m_path{};
};

TEST_F(FormatPath, EveryFailedWriteOrFlushOfTheFormatOrItsIndexFilesFailsIt) {
    // A clean format: its writes (offsets) and flushes on the card, each
    // flush with the number of writes before it.
    std::vector<uint64_t> writes;
    std::vector<size_t> flushes;
    platform::testhooks::SetFileTrace([&](FileOp op, const std::string& path, uint64_t offset, uint32_t) {
        if (path.find("card.img") == std::string::npos) return;
        if (op == FileOp::Write) writes.push_back(offset);
        if (op == FileOp::Flush) flushes.push_back(writes.size());
    });
    ASSERT_TRUE(format());
    platform::testhooks::SetFileTrace(nullptr);
    // After the new head (offset 0) and its backup come the opening's
    // writes: the three index files' heads and bitmaps.
    const size_t head = writes.rend() - std::find(writes.rbegin(), writes.rend(), 0u) - 1;
    ASSERT_LT(head, writes.size());
    const size_t formatWrites = head + 2;
    EXPECT_GE(writes.size() - formatWrites, 6u) << "the index files were not made by the format's opening";
    ASSERT_GE(flushes.size(), 1u);

    // A failure of the format's own makes it false with the failure's
    // error. One of the opening's refused once is made good by the opening
    // going again (a card out for a moment): the format is done. Refused
    // for good, it fails the format too.
    const auto failing = [&](FileOp op, uint32_t nth, bool forGood, bool fails, const std::string& what) {
        SCOPED_TRACE(what + " " + std::to_string(nth) + (forGood ? " and every one after it" : ""));
        platform::testhooks::InjectFileFault(op, nth, ERROR_CRC, "card.img", forGood);
        const bool done = format();
        const uint32_t error = GetLastError();
        platform::testhooks::ClearFileFaults();
        if (fails) {
            EXPECT_FALSE(done) << "a failed " << what << " reported as success";
            EXPECT_EQ(error, static_cast<uint32_t>(ERROR_CRC));
        } else {
            EXPECT_TRUE(done) << "a " << what << " refused once is not made good";
        }
        EXPECT_TRUE(format()) << "the path is not formatted again";
    };
    for (uint32_t n = 1; n <= writes.size(); ++n) failing(FileOp::Write, n, false, n <= formatWrites, "write");
    for (uint32_t n = 1; n <= flushes.size(); ++n)
        failing(FileOp::Flush, n, false, flushes[n - 1] <= formatWrites, "flush");
    failing(FileOp::Write, static_cast<uint32_t>(formatWrites + 1), true, true, "write");
}

}  // namespace
