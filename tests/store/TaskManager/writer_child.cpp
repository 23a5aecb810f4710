// A recording process for the repair tests: writes the frames of a frame
// file into record file N of a region, flushing every 8 blocks, prints the
// count of blocks written ("blocks N") after each one and waits a little, as a live
// recording would. When the frames are done it waits to be killed, never
// closing the file.
//
// writer_child IMAGE PATH-GUID FILE-INDEX FRAMES BLOCK-KIB PAUSE-US
#include "tests/store/support/blockio.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 7) return 2;
    blockio::Configure(static_cast<uint32_t>(std::atoi(argv[5])));
    blockio::Region region;
    region.image = argv[1];
    region.path = blockio::ParseGuid(argv[2]);
    if (!region.Register()) return 3;
    const std::vector<blockio::Frame> frames = blockio::SplitFrames(testsupport::ReadFileBytes(argv[4]));
    const auto pause = std::chrono::microseconds(std::atoi(argv[6]));

    CAVWriteFrame writer;
    if (!writer.Open(&region.path, static_cast<uint32_t>(std::atoi(argv[3])), 1)) return 4;
    blockio::WriteTask task(&writer, static_cast<uint32_t>(std::atoi(argv[5])) << 10);
    task.FlushEvery(8);
    uint32_t reported = 0;
    for (const blockio::Frame& frame : frames) {
        if (!task.Append(frame)) return 5;
        if (task.Written() != reported) {
            reported = task.Written();
            std::printf("blocks %u\n", reported);
            std::fflush(stdout);
            std::this_thread::sleep_for(pause);
        }
    }
    std::printf("done\n");
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
