// A read task between its two threads: blocks arrive on one (as the
// read/write control thread reads them), a path removal closes the reader
// on another, and the consumer cuts and takes frames meanwhile. Every
// frame comes out whole and in order, and the task ends.
#include "tests/store/TaskManager/readtasktest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace readtasktest;
using blockio::Frame;

TEST(ReadTaskThreads, BlocksArriveAndTheReaderClosesWhileTheConsumerCuts) {
    blockio::Configure(kBlock / 1024);
    CReadBlockPool pool;
    pool.ReserveTaskBlocks();
    std::vector<Frame> frames;
    for (uint32_t i = 0; i < 200; ++i) frames.push_back(frameOf(i, 300 + (i * 37) % 3000));
    const std::vector<uint8_t> bytes = concat(frames);
    FixtureTask task(&pool);
    std::atomic<bool> fed{false};
    std::thread reader([&] {
        for (size_t at = 0; at < bytes.size();) {
            const size_t n = std::min<size_t>(kData, bytes.size() - at);
            // The pool is shared with the consumer, who gives blocks back.
            while (!task.Add(std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + n), READ_BLOCK_NO_SPAN))
                std::this_thread::yield();
            at += n;
        }
        fed = true;
    });
    std::thread remover([&] {
        while (!fed) std::this_thread::yield();
        task.CloseReader();  // as a path removal does
    });
    std::vector<Frame> got;
    for (;;) {
        CFrameData* frame = nullptr;
        const int r = task.ReadNext(&frame);
        if (r < 0) break;
        if (r == 0) {
            std::this_thread::yield();
            continue;
        }
        got.emplace_back(frame->GetFrameHead(), frame->GetFrameHead() + frame->GetLength());
        frame->Release();
    }
    reader.join();
    remover.join();
    EXPECT_EQ(got, frames);
    task.Cleanup();
    pool.ReleaseTaskBlocks();
    pool.Clear();
}

}  // namespace
