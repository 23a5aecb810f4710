// Playback and the key-frame search over a recording laid out on purpose:
// one channel written block by block into 1 MiB record files by the
// library's own writer, each second one group of pictures exactly one
// block's data long, begun at the same place in every block, so that every
// block boundary, and with it every boundary between two files, falls
// inside a key frame: half a block in, or so near the block's end that the
// boundary cuts the key frame's head (a file ends inside it) or falls just
// after it, before the payload's frame type.
// The record group's read/write control thread reads the blocks, as it
// does for a recording. Where the files were cut does not depend on how
// fast anything ran.
#include "tests/store/TaskManager/servedplayback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <memory>
#include <vector>

using namespace pathtest;
using namespace playbacktest;

namespace {

const GUID kGroup = Guid(0x7700u);
const GUID& kChannel = kChannelX;
constexpr uint32_t kData = kGroupWriterBlock - AV_BLOCK_TAIL_LEN;
constexpr uint32_t kSeconds = 330;  // three files (the key-frame index fills first)

// The frame of `length` bytes in all.
Frame frameOf(uint64_t time, bool key, uint32_t length, uint8_t type, uint8_t fill) {
    return blockio::MakeFrame(kChannel, time, key, length - FRAME_HEAD_LEN, type, 0, fill);
}

// Each second: a key frame of 3/4 of a block's data, two more video frames
// and an audio frame filling the block's last quarter. An audio frame goes
// first, so that each key frame begins `keyEnd` bytes before the end of a
// block's data and runs over the boundary.
std::vector<Frame> layout(uint32_t keyEnd) {
    std::vector<Frame> frames;
    const uint32_t key = kData * 3 / 4, video = 300, audio = kData - key - 2 * video;
    frames.push_back(frameOf(blockio::FileTimeOf(T0), false, kData - keyEnd, STREAM_FRAME_AUDIO, 0xEE));
    for (uint32_t s = 0; s < kSeconds; ++s) {
        const uint64_t t = blockio::FileTimeOf(T0 + s);
        const uint8_t fill = static_cast<uint8_t>(s);
        frames.push_back(frameOf(t, true, key, STREAM_FRAME_VIDEO, fill));
        frames.push_back(frameOf(t + 2500000, false, video, STREAM_FRAME_VIDEO, fill));
        frames.push_back(frameOf(t + 5000000, false, audio, STREAM_FRAME_AUDIO, fill));
        frames.push_back(frameOf(t + 7500000, false, video, STREAM_FRAME_VIDEO, fill));
    }
    return frames;
}

// The bytes of each key frame in the block it begins in.
class PlaybackLayout : public ServedPlayback, public ::testing::WithParamInterface<uint32_t> {
protected:
    void SetUp() override {
        PathTest::SetUp();
        region = Make("p.img", Plan(""), kGroup);
        frames = layout(GetParam());
        ASSERT_GE(Write(region, kGroup, frames), 3u);
        Hold(region, kGroup, kChannel);
        ServeTasks();
        for (const Frame& f : frames)
            if (isKey(f)) keys.push_back(f);
        // Every file after the first begins inside a key frame.
        store.pm.GetPlaybackFileList(kChannel, 1, from, to, &files);
        ASSERT_GE(files.size(), 3u);
        for (const PlaybackSegment& s : files) ASSERT_EQ(s.dwReserved, files.front().dwReserved);
        ASSERT_NE(files.front().dwReserved, 0u);
    }
    Region region;
    std::vector<Frame> frames, keys;
    std::list<PlaybackSegment> files;
    const uint32_t from = T0, to = T0 + kSeconds;
};

TEST_P(PlaybackLayout, TheKeyFrameSearchFinishesKeyFramesSplitOverTwoFiles) {
    // One key frame per second: every one, also those split over two files
    // (the search reads the sub-stream list: these files fill it).
    const int handle = tm->CreateSearchKeyframes(&kChannel, from, to, kSeconds);
    ASSERT_NE(handle, 0);
    EXPECT_EQ(parting(play(handle), keys), parting(keys, keys));
    EXPECT_TRUE(tm->DestroyTask(handle));
}

TEST_P(PlaybackLayout, EveryFrameComesBackInEachDirection) {
    const int handle = tm->CreatePlayback(&kChannel, 1, from, to);
    ASSERT_NE(handle, 0);
    // Playing starts at a key frame: the audio before the first is not
    // played; everything after it is, the last frame too.
    const std::vector<Frame> fromKey(frames.begin() + 1, frames.end());
    EXPECT_EQ(parting(play(handle), fromKey), parting(fromKey, fromKey));
    const uint64_t first = timeOf(frames.front()), end = timeOf(frames.back()) + 1;
    ASSERT_TRUE(tm->Keyframe(handle, &first));
    EXPECT_EQ(parting(play(handle), keys), parting(keys, keys));
    ASSERT_TRUE(tm->Rewind(handle, &end));
    const std::vector<Frame> back(keys.rbegin(), keys.rend());
    EXPECT_EQ(parting(play(handle), back), parting(back, back));
    EXPECT_TRUE(tm->DestroyTask(handle));
}

TEST_P(PlaybackLayout, StepsBackAcrossEachFileBoundary) {
    const int handle = tm->CreatePlayback(&kChannel, 1, from, to);
    ASSERT_NE(handle, 0);
    for (auto f = std::next(files.begin()); f != files.end(); ++f) {
        // The key frame of this second begins in the file before.
        const uint32_t s = f->dwStartTime;
        SCOPED_TRACE(s - T0);
        ASSERT_EQ(std::prev(f)->dwEndTime, s);
        const size_t k = 1 + 4 * (s - T0);  // the key frame's place among the frames
        ASSERT_TRUE(isKey(frames[k]));
        // One frame back from the next key frame: the group of pictures
        // from its key frame, the last video to be shown.
        const uint64_t target = timeOf(frames[k + 4]);
        ASSERT_TRUE(tm->Previous(handle, &target));
        const std::vector<Frame> chain = {retyped(frames[k], STREAM_FRAME_DECODE_ONLY),
                                          retyped(frames[k + 1], STREAM_FRAME_DECODE_ONLY),
                                          retyped(frames[k + 3], STREAM_FRAME_STEP_BACK)};
        EXPECT_EQ(parting(play(handle, 50, chain.size()), chain), parting(chain, chain));
        // One key frame back from there: the split key frame.
        ASSERT_TRUE(tm->PreviousKeyframe(handle, &target));
        const std::vector<Frame> key = {retyped(frames[k], STREAM_FRAME_STEP_BACK)};
        EXPECT_EQ(parting(play(handle, 50, key.size()), key), parting(key, key));
    }
    EXPECT_TRUE(tm->DestroyTask(handle));
}

// Half a block; a head cut after its magic, flags and one byte of the
// channel; a whole head without the payload's frame type.
INSTANTIATE_TEST_SUITE_P(KeyFrameStarts, PlaybackLayout, ::testing::Values(kData / 2, 9u, FRAME_HEAD_LEN));

}  // namespace
