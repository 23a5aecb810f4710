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
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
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

// Every write the card was given in one format, in the order it was given,
// and whether the card took it; refused ones are the checker's to judge.
class CardWrites {
public:
    CardWrites() {
        platform::testhooks::SetFileWatch([this](FileOp op, const std::string& path, uint64_t offset, uint64_t size) {
            if (op != FileOp::Write || path.find("card.img") == std::string::npos) return;
            std::lock_guard<std::mutex> g(m_lock);
            m_writes.push_back(Write{offset, size, std::this_thread::get_id(), false});
        });
        platform::testhooks::SetFileTrace([this](FileOp op, const std::string& path, uint64_t offset, uint32_t size) {
            if (op != FileOp::Write || path.find("card.img") == std::string::npos) return;
            std::lock_guard<std::mutex> g(m_lock);
            for (auto w = m_writes.rbegin(); w != m_writes.rend(); ++w) {
                if (w->thread != std::this_thread::get_id()) continue;
                if (w->offset == offset && w->size == size) w->taken = true;
                break;
            }
        });
    }
    ~CardWrites() {
        platform::testhooks::SetFileWatch(nullptr);
        platform::testhooks::SetFileTrace(nullptr);
    }
    // The refused writes that no write the card took after them put again
    // (before `end`, the index of a write): what the card was left without.
    std::vector<std::string> NotMadeGood(size_t end = SIZE_MAX) const {
        std::lock_guard<std::mutex> g(m_lock);
        std::vector<std::string> lost;
        end = std::min(end, m_writes.size());
        for (size_t i = 0; i < end; ++i) {
            const Write& refused = m_writes[i];
            if (refused.taken) continue;
            std::vector<std::pair<uint64_t, uint64_t>> later;
            for (size_t j = i + 1; j < end; ++j)
                if (m_writes[j].taken) later.push_back({m_writes[j].offset, m_writes[j].offset + m_writes[j].size});
            std::sort(later.begin(), later.end());
            uint64_t covered = refused.offset;
            for (const auto& span : later)
                if (span.first <= covered) covered = std::max(covered, span.second);
            if (covered < refused.offset + refused.size)
                lost.push_back("write " + std::to_string(i + 1) + " at " + std::to_string(refused.offset) + " (" +
                               std::to_string(refused.size) + " bytes)");
        }
        return lost;
    }
    // The index of the last write the card took at `offset` (SIZE_MAX for
    // none).
    size_t LastTakenAt(uint64_t offset) const {
        std::lock_guard<std::mutex> g(m_lock);
        for (size_t i = m_writes.size(); i-- > 0;)
            if (m_writes[i].taken && m_writes[i].offset == offset) return i;
        return SIZE_MAX;
    }

private:
    struct Write {
        uint64_t offset;
        uint64_t size;
        std::thread::id thread;
        bool taken;
    };
    mutable std::mutex m_lock;
    std::vector<Write> m_writes;
};

TEST_F(FormatPath, EveryFailedWriteOrFlushOfTheFormatOrItsIndexFilesFailsIt) {
    // A clean format: its writes (offsets and sizes) and flushes on the
    // card, each flush with the number of writes before it.
    std::vector<std::pair<uint64_t, uint32_t>> writes;
    std::vector<size_t> flushes;
    platform::testhooks::SetFileTrace([&](FileOp op, const std::string& path, uint64_t offset, uint32_t size) {
        if (path.find("card.img") == std::string::npos) return;
        if (op == FileOp::Write) writes.push_back({offset, size});
        if (op == FileOp::Flush) flushes.push_back(writes.size());
    });
    ASSERT_TRUE(format());
    platform::testhooks::SetFileTrace(nullptr);
    // After the new head (offset 0) and its backup come the opening's
    // writes: the three index files' heads and bitmaps.
    size_t head = writes.size();
    while (head > 0 && writes[head - 1].first != 0) --head;
    ASSERT_GT(head, 0u);
    const size_t formatWrites = head + 1;
    EXPECT_GE(writes.size() - formatWrites, 6u) << "the index files were not made by the format's opening";
    ASSERT_GE(flushes.size(), 1u);

    // A failure of the format's own makes it false with the failure's
    // error. One of the opening's refused once is made good by the opening
    // going again (a card out for a moment): the format is done. Refused
    // for good, it fails the format too. Whatever the format says, the
    // card never takes the new disk head while a write refused before it
    // is not made good; and a format that says it is done left no refused
    // write unmade.
    const auto check = [&](const CardWrites& card, bool fails, DWORD injected, const std::string& what) {
        const bool done = format();
        const uint32_t error = GetLastError();
        platform::testhooks::ClearFileFaults();
        platform::testhooks::SetMonotonicSource(nullptr);
        if (fails) {
            EXPECT_FALSE(done) << "a failed " << what << " reported as success";
            EXPECT_EQ(error, static_cast<uint32_t>(injected));
        } else {
            EXPECT_TRUE(done) << "a " << what << " refused once is not made good";
        }
        const size_t diskHead = card.LastTakenAt(0);
        if (diskHead != SIZE_MAX)
            for (const std::string& lost : card.NotMadeGood(diskHead))
                ADD_FAILURE() << "the disk head was written over " << lost << ", which the card refused";
        if (done)
            for (const std::string& lost : card.NotMadeGood())
                ADD_FAILURE() << "the format is done without " << lost << ", which the card refused";
    };
    const auto failing = [&](FileOp op, uint32_t nth, bool forGood, bool fails, const std::string& what) {
        SCOPED_TRACE(what + " " + std::to_string(nth) + (forGood ? " and every one after it" : ""));
        {
            CardWrites card;
            platform::testhooks::InjectFileFault(op, nth, ERROR_CRC, "card.img", forGood);
            check(card, fails, ERROR_CRC, what);
        }
        EXPECT_TRUE(format()) << "the path is not formatted again";
    };
    for (uint32_t n = 1; n <= writes.size(); ++n) failing(FileOp::Write, n, false, n <= formatWrites, "write");
    for (uint32_t n = 1; n <= flushes.size(); ++n)
        failing(FileOp::Flush, n, false, flushes[n - 1] <= formatWrites, "flush");
    failing(FileOp::Write, static_cast<uint32_t>(formatWrites + 1), true, true, "write");

    // As a card out for a moment refuses a write (EIO) and reports it again
    // at the next flush; and as a worn sector refuses every write to its
    // place (the flush after each too) while the card takes the rest. Every
    // write of the format and of its opening in turn.
    const auto refusing = [&](uint32_t nth, bool forGood) {
        SCOPED_TRACE("write " + std::to_string(nth) + (forGood ? " refused at every try" : " refused once") +
                     ", the flush after it refused too");
        const uint64_t from = writes[nth - 1].first, to = from + writes[nth - 1].second;
        {
            CardWrites card;
            auto count = std::make_shared<std::atomic<uint32_t>>(0);
            platform::testhooks::InjectWriteFaultWhere(
                [=](const std::string& path, uint64_t offset, uint64_t size) {
                    if (path.find("card.img") == std::string::npos) return false;
                    return ++*count == nth || (forGood && offset < to && from < offset + size);
                },
                ERROR_IO_DEVICE, true);
            // The opening waits for a card that does not come back by the
            // store's clock: here a second passes at each look.
            auto clockMs = std::make_shared<std::atomic<uint64_t>>(0);
            if (forGood) platform::testhooks::SetMonotonicSource([clockMs] { return *clockMs += 1000; });
            check(card, nth <= formatWrites || forGood, ERROR_IO_DEVICE, "write");
        }
        EXPECT_TRUE(format()) << "the path is not formatted again";
    };
    for (uint32_t n = 1; n <= writes.size(); ++n) {
        refusing(n, false);
        refusing(n, true);
    }
}

}  // namespace
