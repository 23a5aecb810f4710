// Repair end to end: recordings with real H.264 and H.265 streams cut off
// by a power failure in the card-image builder, and by killing a recording
// process in the middle of its writing; repaired, checked by the checker,
// read back and compared with what was recorded. A read-only store repairs
// the same file in memory only and plays the same frames.
#include "store/AVPReadWrite/AVReadAllFrame.h"
#include "store/TaskManager/AVRepairTask.h"
#include "tests/store/support/blockio.h"

#include <gtest/gtest.h>

#include "tests/support/child.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using blockio::Frame;

constexpr uint32_t kBlock = 4096;

class RepairEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { blockio::Configure(4); }
    void TearDown() override {
        blockio::SetReadOnly(false);
        region.Unregister();
    }

    bool repair(uint32_t index, RECFileInfo* info) {
        CAVRepairTask task;
        if (!task.Open(&region.path, index)) return false;
        std::map<GUID, uint32_t, GUIDLess> latest;
        const bool repaired = task.RepairFile(&latest);
        task.GetFileInfo(info);
        return repaired;
    }
    std::vector<Frame> readAll(uint32_t index, const GUID& channel) {
        CAVReadAllFrame reader(&channel);
        if (!reader.Open(&region.path, index) || !reader.Locate(0, 0xFFFFFFFFu)) return {};
        return blockio::ReadFrames(reader, channel, false);
    }
    int checkedFrames(const GUID& channel) {
        const std::string n = blockio::Trim(region.Check("--get channels." + blockio::GuidText(channel) + ".frames.#"));
        return n.empty() ? 0 : std::stoi(n);
    }
    // The frames read back are the recording's frames of the channel from
    // its first one on, none left out, as many as the checker finds.
    void expectRecorded(const std::vector<Frame>& frames, const GUID& channel, const std::string& recorded) {
        const std::string dump = dir.file("read.dump");
        blockio::WriteDump(dump, frames);
        const blockio::Match m = blockio::MatchFrames(dump, recorded, channel);
        EXPECT_TRUE(m.matched);
        EXPECT_EQ(m.first, 0);
        EXPECT_EQ(m.missing, 0);
        EXPECT_EQ(m.count, checkedFrames(channel));
    }

    testsupport::TempDir dir{"velaro", testsupport::TempDir::ForImages{}};
    blockio::Region region;
};

TEST_F(RepairEndToEnd, PowerFailureInTheBuilder) {
    const std::string manifest = dir.file("rec.json");
    region = blockio::BuildRegion(dir.file("rec.img"), 4,
                                  "--channel codec=H264,seconds=3,gop=10 --channel codec=HEVC,seconds=3,gop=10 "
                                  "--crash flushed=10,partial=3000",
                                  manifest);
    ASSERT_TRUE(region.Register());
    ASSERT_EQ(blockio::Trim(region.Check("--get block_files.0.head.status")), "1");
    // The channels' GUIDs are the keys of the report's channel list.
    std::vector<GUID> channels;
    const std::string text = region.Check("--brief --get channels");
    for (size_t at = text.find("\"{"); at != std::string::npos; at = text.find("\"{", at + 1))
        channels.push_back(blockio::ParseGuid(text.substr(at + 1, 38)));
    ASSERT_EQ(channels.size(), 2u);
    std::map<GUID, int, GUIDLess> before;
    for (const GUID& g : channels) before[g] = checkedFrames(g);

    const std::string copy = dir.file("copy.img");
    ASSERT_TRUE(testsupport::CopyImage(region.image, copy));

    RECFileInfo info{};
    ASSERT_TRUE(repair(0, &info));
    EXPECT_EQ(info.byStatus, 2);
    std::string problems;
    EXPECT_TRUE(region.CheckStrict(&problems)) << problems;
    EXPECT_EQ(blockio::Trim(region.Check("--get block_files.0.head.status")), "2");
    std::map<GUID, std::vector<Frame>, GUIDLess> repaired;
    for (const GUID& g : channels) {
        SCOPED_TRACE(blockio::GuidText(g));
        const int after = checkedFrames(g);
        EXPECT_TRUE(after == before[g] || after == before[g] - 1) << before[g] << " " << after;
        EXPECT_GT(after, 20);
        repaired[g] = readAll(0, g);
        expectRecorded(repaired[g], g, manifest);
    }

    // The same file on a card that a read-only store opens.
    region.Unregister();
    region.image = copy;
    ASSERT_TRUE(region.Register());
    blockio::SetReadOnly(true);
    const uint64_t untouched = testsupport::ImageFingerprint(copy);
    ASSERT_TRUE(repair(0, &info));
    EXPECT_EQ(info.byStatus, 2);
    for (const GUID& g : channels) EXPECT_EQ(readAll(0, g), repaired[g]);
    EXPECT_EQ(testsupport::ImageFingerprint(copy), untouched);
}

TEST_F(RepairEndToEnd, RecordingProcessKilledWhileWriting) {
    const std::string manifest = dir.file("source.json");
    const std::vector<Frame> source = blockio::MakeFrames(
        dir.path(), "--channel codec=H264,seconds=6,gop=12 --channel codec=HEVC,seconds=6,gop=12", manifest);
    ASSERT_GT(source.size(), 500u);
    region = blockio::BuildRegion(dir.file("rec.img"), 4);
    const std::vector<GUID> channels = blockio::ChannelsOf(source);

    // The recorder runs in its own process and is killed once it has
    // written 40 blocks (or 41: a frame may fill two blocks at once).
    testsupport::ChildProcess child;
    ASSERT_TRUE(child.Start({WRITER_CHILD, region.image, blockio::GuidText(region.path), "0", dir.file("source.frames"),
                             "4", "3000"}));
    int written = 0;
    for (std::string line; written < 40 && child.ReadLine(&line);) std::sscanf(line.c_str(), "blocks %d", &written);
    const int status = child.Kill();
    ASSERT_GE(written, 40) << "the recorder ended early";
    ASSERT_TRUE(WIFSIGNALED(status));

    ASSERT_TRUE(region.Register());
    EXPECT_EQ(blockio::Trim(region.Check("--get block_files.0.head.status")), "1");
    RECFileInfo info{};
    ASSERT_TRUE(repair(0, &info));
    EXPECT_EQ(info.byStatus, 2);
    std::string problems;
    EXPECT_TRUE(region.CheckStrict(&problems)) << problems;
    EXPECT_GE(std::stoi(blockio::Trim(region.Check("--get block_files.0.head.data_blocks_used"))), 40);
    for (const GUID& g : channels) {
        SCOPED_TRACE(blockio::GuidText(g));
        const std::vector<Frame> frames = readAll(0, g);
        EXPECT_GT(frames.size(), 10u);
        expectRecorded(frames, g, manifest);
    }
}

}  // namespace
