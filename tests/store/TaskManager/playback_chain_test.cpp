// Playback from a time hands out, to be decoded only, the decode chain of
// the first frame it shows and nothing else. One channel, written by the
// library's own writer: a long group of pictures (one key frame, then
// small pictures) that fills the first 1 MiB record file and runs on into
// the next, then, in some rows, a gap where the stream broke off (its
// frames were dropped) and a new stretch from a key frame, as the stream
// begins again after a drop. The second file holds frames of the channel
// before its first key frame, so playing in it reads the file before
// first, from its last key frame.
#include "tests/store/TaskManager/servedplayback.h"

#include <gtest/gtest.h>

#include <vector>

using namespace pathtest;
using namespace playbacktest;

namespace {

const GUID kGroup = Guid(0x7710u);
const GUID& kChannel = kChannelX;
// More pictures of this size after the key frame than the first file
// holds, five a second.
constexpr uint32_t kPictures = 400, kPictureLen = 4000, kGroupSeconds = kPictures / 5;

std::vector<Frame> stretch(uint32_t start, uint32_t pictures, uint8_t fill) {
    std::vector<Frame> frames;
    for (uint32_t i = 0; i <= pictures; ++i)
        frames.push_back(blockio::MakeFrame(kChannel, blockio::FileTimeOf(start) + uint64_t(i) * 2000000ull + 1000000,
                                            i == 0, kPictureLen, STREAM_FRAME_VIDEO, 0,
                                            static_cast<uint8_t>(fill + i)));
    return frames;
}

struct Row {
    const char* name;
    uint32_t gap;   // seconds from the group's end to the new stretch; 0: none
    uint32_t from;  // the second played from, after T0
};

class PlaybackChain : public ServedPlayback, public ::testing::WithParamInterface<Row> {};

TEST_P(PlaybackChain, HandsOutToDecodeOnlyTheChainOfTheFirstFrameShown) {
    const Row& row = GetParam();
    const Region region = Make("chain.img", Plan(""), kGroup);
    std::vector<Frame> frames = stretch(T0, kPictures, 1);
    if (row.gap) {
        const std::vector<Frame> after = stretch(T0 + kGroupSeconds + row.gap, 9, 101);
        frames.insert(frames.end(), after.begin(), after.end());
    }
    ASSERT_EQ(Write(region, kGroup, frames), 2u);
    Hold(region, kGroup, kChannel);
    ServeTasks();
    // The second played from lies in the second file, after the first
    // one's frames.
    std::list<PlaybackSegment> files;
    store.pm.GetPlaybackFileList(kChannel, 1, T0 + row.from, T0 + row.from + 1, &files);
    ASSERT_EQ(files.size(), 1u);
    ASSERT_NE(files.front().dwIndex, 0u);

    // Every frame from the time on; before it the video from the last key
    // frame before the first frame shown, to be decoded only.
    const uint64_t shownFrom = blockio::FileTimeOf(T0 + row.from);
    std::vector<Frame> want;
    for (const Frame& f : frames) {
        if (timeOf(f) >= shownFrom) {
            if (want.empty() || typeOf(want.back()) == STREAM_FRAME_DECODE_ONLY) {
                if (isKey(f)) want.clear();
            }
            want.push_back(f);
        } else {
            if (isKey(f)) want.clear();
            want.push_back(retyped(f, STREAM_FRAME_DECODE_ONLY));
        }
    }
    const int handle = tm->CreatePlayback(&kChannel, 1, T0 + row.from, T0 + kGroupSeconds + 60);
    ASSERT_NE(handle, 0);
    EXPECT_EQ(parting(play(handle), want), parting(want, want));
    EXPECT_TRUE(tm->DestroyTask(handle));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PlaybackChain,
    ::testing::Values(
        // In the group's pictures in the second file: its key frame in the
        // first file and every picture up to the time, to decode only.
        Row{"inside-the-group", 0, kGroupSeconds - 2}, Row{"inside-the-group-before-a-gap", 30, kGroupSeconds - 2},
        // At the new stretch's key frame: nothing of the group before it,
        // though the reading begins in the first file.
        Row{"after-a-gap", 30, kGroupSeconds + 30}, Row{"after-a-short-gap", 2, kGroupSeconds + 2}),
    [](const ::testing::TestParamInfo<Row>& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (c == '-') c = '_';
        return name;
    });

}  // namespace
