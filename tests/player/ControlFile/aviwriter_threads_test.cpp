// The AVI writer used from two threads: the export thread writes frames
// while another asks how large the file has grown.
#include "player/ControlFile/AVIWriter.h"
#include "tests/player/ControlFile/avitest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace avitest;

// One thread writes 3000 frames and then sets the rate while a second polls the getters; the
// finished file is checked only after both are done.
TEST(AVIWriterThreadsTest, SizeIsAskedWhileFramesAreWritten) {
    testsupport::TempDir dir("velaro-avi");
    const std::string out = dir.file("out.avi");
    CAVIWriter writer;
    BITMAPINFOHEADER video = VideoFormat(kH264, 160, 120);
    ASSERT_TRUE(writer.Open(out.c_str(), &video, nullptr, true, AVI_TYPE_GROWING));
    std::atomic<bool> done{false};
    std::thread asker([&] {
        int last = 0;
        while (!done.load()) {
            // Equal sizes pass, since several polls can fall between two writes; only a shrinking
            // size fails.
            const int size = writer.GetFileSize();
            EXPECT_GE(size, last);
            last = size;
            EXPECT_GE(writer.GetIndexCount(), 0);
            // The results are dropped: these calls only add reads that overlap the writes.
            writer.GetLastTime();
            writer.GetState();
        }
    });
    constexpr uint64_t T0 = 1709287200000000ull;
    for (int i = 0; i < 3000; ++i) {
        // Even steps are pictures, odd ones sound; 50 is even, so key frames fall on pictures,
        // every 25th one.
        const bool video = i % 2 == 0;
        const Frame f = video ? Frame{FakeH264(200, i % 50 == 0), true, i % 50 == 0, T0 + i}
                              : Frame{std::vector<uint8_t>(320, 0x11), false, false, T0 + i};
        ASSERT_EQ(Write(writer, f), 0);
    }
    writer.SetFrameRate(25);
    done = true;
    // Joined before Close, so no getter runs during closing.
    asker.join();
    ASSERT_TRUE(writer.Close());
    ExpectSound(out);
}

}  // namespace
