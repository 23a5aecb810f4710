// What declares other writes valid reaches the card only after them: every
// write of a block-file head or of a file-table entry follows a flush that
// lies after every other write before it. (A crash sweep cannot see a
// missing flush: the page cache keeps every write it accepted, in order.)
// The file layer's trace records the writes and flushes of an opening that
// repairs a file, of recording into two files, and of an opening that
// removes a file dated after the clock.
#include "platform/win/testhooks.h"
#include "tests/store/PathManager/groupwriter.h"
#include "tests/store/PathManager/pathtest.h"

#include <gtest/gtest.h>

#include <mutex>
#include <sstream>

using namespace pathtest;
using platform::testhooks::FileOp;

namespace {

const GUID kGroup = Guid(0x7000u);

struct Call {
    FileOp op;
    uint64_t offset;
    uint32_t size;
};

// The region's layout as the card-image checker reads it.
struct Layout {
    uint64_t firstFile = 0, fileLen = 0, count = 0, tableMain = 0, tableBackup = 0, tableLen = 0;

    // The head's block whole, or (a writer's head written again) the
    // sector of it that changed: the head lies in the block's first bytes.
    bool isHead(const Call& c) const {
        return c.offset >= firstFile && (c.offset - firstFile) % fileLen == 0 && (c.offset - firstFile) / fileLen < count &&
               c.size <= kGroupWriterBlock;
    }
    bool isEntry(const Call& c, uint64_t copy) const { return c.offset >= copy && c.offset < copy + tableLen; }
    bool isEntry(const Call& c) const { return isEntry(c, tableMain) || isEntry(c, tableBackup); }
};

Layout layoutOf(const Region& region) {
    const std::string out = cardtools::Run(
        "cardcheck.py", "region " + testsupport::Quote(region.image) + " " + region.args +
                            " --brief --get files.first_file_offset --get files.file_len --get files.file_count"
                            " --get areas.0.main --get areas.0.backup --get areas.0.length");
    std::istringstream in(out);
    Layout l;
    in >> l.firstFile >> l.fileLen >> l.count >> l.tableMain >> l.tableBackup >> l.tableLen;
    return l;
}

class CommitOrderTest : public PathTest {
protected:
    void trace(const std::string& image) {
        platform::testhooks::SetFileTrace([this, image](FileOp op, const std::string& path, uint64_t offset,
                                                        uint32_t size) {
            if (path != image || op == FileOp::Read) return;
            std::lock_guard<std::mutex> guard(m_lock);
            m_calls.push_back({op, offset, size});
        });
    }
    void TearDown() override {
        platform::testhooks::SetFileTrace(nullptr);
        PathTest::TearDown();
    }

    std::mutex m_lock;
    std::vector<Call> m_calls;
};

TEST_F(CommitOrderTest, EveryHeadAndTableEntryFollowsAFlush) {
    const std::string X = GuidText(kChannelX);
    const Region region =
        Make("order.img", Plan(",\"recordings\":[{\"start\":" + std::to_string(T0) +
                               ",\"stream_type\":1,\"seconds\":6,\"channels\":[\"" + X +
                               "\"],\"size\":6000,\"crash\":[2,700]}]"));
    const Layout layout = layoutOf(region);
    ASSERT_GT(layout.fileLen, 0u);
    CAVPStateNotify hub;
    trace(region.image);
    {
        // The opening repairs file 0; then two files are filled and closed.
        CPathManager pm(nullptr, &hub);
        ASSERT_EQ(pm.AddStoragePath(kGroup, region.path), 1u);
        GroupWriter writer(&pm, kGroup, region.path);
        for (uint32_t i = 0; i < 5 * 30; ++i) {
            for (const GUID& channel : {kChannelX, kChannelY}) {
                const uint64_t t = blockio::FileTimeOf(T0 + 100) + uint64_t(i) * 2000000;
                ASSERT_TRUE(writer.Append(blockio::MakeFrame(channel, t, i % 5 == 0, 5000, 0, 0, uint8_t(i))));
            }
        }
        ASSERT_TRUE(writer.Flush());
        ASSERT_TRUE(writer.Close());
        ASSERT_EQ(writer.FilesUsed(), 2u);
    }
    {
        // Opened with the clock before the recording: its files are freed
        // and cleared.
        SetNow(T0 + 50);
        CPathManager pm(nullptr, &hub);
        ASSERT_EQ(pm.AddStoragePath(kGroup, region.path), 1u);
    }
    platform::testhooks::SetFileTrace(nullptr);

    size_t heads = 0, entries = 0, flushes = 0;
    for (size_t i = 0; i < m_calls.size(); ++i) {
        const Call& c = m_calls[i];
        if (c.op == FileOp::Flush) ++flushes;
        if (c.op != FileOp::Write || !(layout.isHead(c) || layout.isEntry(c))) continue;
        layout.isHead(c) ? ++heads : ++entries;
        // The write before it, passing over the main copy of the same entry
        // when this is its backup copy (the two copies are one entry).
        size_t j = i;
        bool flushed = false;
        while (j-- > 0) {
            const Call& p = m_calls[j];
            if (p.op == FileOp::Flush) flushed = true;
            if (p.op != FileOp::Write) continue;
            const bool twin = layout.isEntry(c, layout.tableBackup) && layout.isEntry(p, layout.tableMain) &&
                              c.offset - layout.tableBackup == p.offset - layout.tableMain;
            if (twin && !flushed) continue;
            break;
        }
        if (j == static_cast<size_t>(-1)) continue;
        EXPECT_TRUE(flushed) << "call " << i << ": the write at " << c.offset << " follows the write at "
                             << m_calls[j].offset << " with no flush between";
    }
    // The repair's head; open, close and the clearing of two files; the
    // entries of each step, both copies.
    EXPECT_GE(heads, 6u);
    EXPECT_GE(entries, 10u);
    EXPECT_GT(flushes, 0u);
}

}  // namespace
