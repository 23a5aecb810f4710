// Export managers used as the player uses them across threads: the export
// thread feeds frames while the GUI thread asks for the free space, the
// folder and the sound setting; two exports at once share the program's
// count of frames that wait for a sound format.
#include "player/ControlFile/recordmanager.h"
#include "tests/player/ControlFile/avitest.h"
#include "tests/player/ControlFile/recordtest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace recordtest;

TEST_F(ExportTest, TwoExportsRunWhileTheGuiThreadAsks) {
    CRecordManager first, second;
    Start(first, dir.file("one"), "one");
    Start(second, dir.file("two"), "two");
    std::atomic<bool> done{false};
    std::thread gui([&] {
        while (!done.load()) {
            EXPECT_TRUE(first.CheckDiskSpace());
            EXPECT_EQ(first.GetRecordFolder(), Wide(dir.file("one") + "/"));
            EXPECT_EQ(second.IsAudioEnabled(), 1);
            second.GetRecordPath();
        }
    });
    // No sound format for a while: both wait on the one count.
    auto feed = [](CRecordManager* manager) {
        const std::vector<Frame> frames = Recording(300, 25, 300, false);
        for (size_t i = 0; i < frames.size(); ++i) {
            const WAVEFORMATEX audio = i < 20 ? WAVEFORMATEX{} : avitest::Pcm8k();
            EXPECT_EQ(Input(*manager, frames[i], H264Format(), audio), RECORD_INPUT_TAKEN);
            if (i >= 20) Input(*manager, {avitest::PcmFrame(int(i)), false, false, frames[i].time}, H264Format(), audio);
        }
        EXPECT_TRUE(manager->CloseFile());
    };
    std::thread one(feed, &first), two(feed, &second);
    one.join();
    two.join();
    done = true;
    gui.join();
    for (const char* name : {"one/video/one.avi", "two/video/two.avi"}) {
        SCOPED_TRACE(name);
        auto v = avitest::ExpectSound(dir.file(name), {"counts.video_chunks"});
        EXPECT_EQ(v["counts.video_chunks"], "300") << "the frames kept while waiting are written";
    }
}

}  // namespace
