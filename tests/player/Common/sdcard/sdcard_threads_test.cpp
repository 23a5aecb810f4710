// The store client from three threads at once, on a card image built by the
// card builder: checks, record-log searches and playback.
#include "tests/player/Common/sdcard/sdcardtest.h"

#include <thread>

namespace {

using sdcardtest::SdcardCard;

// Checks, searches and playback from three threads at once.
TEST_F(SdcardCard, ThreeThreads) {
    std::string image = build("t.img", {"--channel", "codec=H264,seconds=1,size=160x120", "--start",
                                        "2024-03-01T10:00:00"});
    const uint32_t start = static_cast<uint32_t>(std::stoul(get("t.img", "recording.record_log.0.start")));
    showAsE(image);
    const uint64_t before = testsupport::ImageFingerprint(image);
    card = CSdcard::GetInstance();
    card->Initial();
    card->Start();
    ASSERT_TRUE(card->OpenSdCard("\\\\.\\E:"));
    int checks = 0, searches = 0, frames = 0;
    std::thread a([&] {
        for (int i = 0; i < 20; ++i)
            checks += card->CheckSdCardV1("\\\\.\\E:", nullptr, nullptr, nullptr, nullptr, nullptr) ? 1 : 0;
    });
    std::thread b([&] {
        for (int i = 0; i < 10; ++i) {
            std::vector<RecordLogEntry> logs;
            searches += card->GetDateRecordInfo(start - 60, start + 60, 0xFFFFFFFF, logs);
        }
    });
    std::thread c([&] {
        for (int i = 0; i < 3; ++i) {
            int task = 0;
            if (!card->CreatePlayback(&task, start, start + 2)) continue;
            PlaybackFrame f{};
            while (card->GetPlaybackFrame(task, &f) == 0) ++frames;
            card->DestroyTask(task);
        }
    });
    a.join();
    b.join();
    c.join();
    card->Quit();
    EXPECT_EQ(checks, 20);
    EXPECT_EQ(searches, 10);
    EXPECT_GT(frames, 0);
    EXPECT_EQ(testsupport::ImageFingerprint(image), before);
}

}  // namespace
