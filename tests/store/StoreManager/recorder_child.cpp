// A recording process for the end-to-end test that kills it: records the
// frames of a frame file through the live-stream input into a region, all
// channels bound to one group and recording from the start, pausing after
// each frame as a live source would, and prints "fed N" after every 25
// frames. When the frames are done it prints "done" and waits to be
// killed, never closing its files.
//
// recorder_child IMAGE PATH-GUID GROUP-GUID FRAMES PAUSE-US
#include "tests/store/StoreManager/recording.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 6) return 2;
    pathtest::Configure(false);
    pathtest::Region region;
    region.image = argv[1];
    region.path = blockio::ParseGuid(argv[2]);
    const GUID group = blockio::ParseGuid(argv[3]);
    if (!region.Register(group)) return 3;
    const std::vector<blockio::Frame> frames = blockio::SplitFrames(testsupport::ReadFileBytes(argv[4]));
    const std::vector<GUID> channels = blockio::ChannelsOf(frames);
    const auto pause = std::chrono::microseconds(std::atoi(argv[5]));

    static recording::Store store;  // never torn down: the process is killed
    if (!store.input.Initial()) return 4;
    for (const GUID& channel : channels) {
        if (!store.registry.Bind(group, channel)) return 5;
        if (!store.input.AddLiveStream(recording::HandleOf(channels, channel), &channel, REC_STREAM_SINGLE, false, 0))
            return 6;
    }
    if (!store.input.AddStoragePath(group, region.path, false)) return 7;
    recording::Feed(store.input, frames, channels, 0, [&](size_t i) {
        if ((i + 1) % 25 == 0) {
            std::printf("fed %zu\n", i + 1);
            std::fflush(stdout);
        }
        std::this_thread::sleep_for(pause);
    });
    std::printf("done\n");
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
