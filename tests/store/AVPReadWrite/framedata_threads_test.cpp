// One frame handed between threads: the count and the byte accessors take
// the frame's own lock, and the last release frees frame and block once.
#include "store/AVPReadWrite/FrameData.h"
#include "store/AVPReadWrite/FrameHead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// A double free or a leak does not show in the checks themselves but as a crash or in a memory
// checker; the 50 rounds vary which thread releases last.
TEST(FrameDataThreads, ReferencesFromManyThreadsFreeOnce) {
    for (int round = 0; round < 50; ++round) {
        std::vector<uint8_t> record(FRAME_HEAD_LEN + 16, 0);
        FrameHead head{};
        head.dwMagic = streamHEADERFLAG;
        head.byKeyFrame = 1;
        head.byFrameKind = 2;
        // The payload must not be empty, because GetPayload returns null for a record that is only
        // a head.
        head.dwPayloadLen = 16;
        std::memcpy(record.data(), &head, sizeof head);
        CFrameData* frame = new CFrameData(record.data(), static_cast<int32_t>(record.size()));
        frame->AddRef();
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // Taken here and not inside the thread: the release below could otherwise free the
            // frame before a thread had started.
            frame->AddRef();
            threads.emplace_back([frame, &wrong] {
                for (int i = 0; i < 100; ++i) {
                    frame->AddRef();
                    if (!frame->IsKeyFrame() || frame->GetFrameKind() != 2 || !frame->GetPayload()) ++wrong;
                    frame->Release();
                }
                frame->Release();
            });
        }
        frame->Release();
        for (auto& t : threads) t.join();
        EXPECT_EQ(wrong.load(), 0);
    }
}

}  // namespace
