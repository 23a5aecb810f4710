// Buffers for unbuffered device access: page aligned and zeroed however
// often memory is handed back and taken again, and never held by two
// owners at once.
#include "store/Common/PageBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

bool aligned(const uint8_t* p) { return reinterpret_cast<uintptr_t>(p) % 4096 == 0; }

bool allBytes(const CPageBuffer& b, uint8_t value) {
    for (uint32_t i = 0; i < b.Size(); ++i)
        if (b.Data()[i] != value) return false;
    return true;
}

TEST(PageBuffer, ZeroedAndAlignedAgainAfterADirtyBufferOfTheSameSizeWasGivenBack) {
    // Sizes below, at and across a page, a log chunk, and one too large to
    // be kept for reuse.
    for (const uint32_t size : {1u, 512u, 4096u, 4097u, 69632u, 1u << 20, 5u << 20}) {
        SCOPED_TRACE(size);
        for (int round = 0; round < 3; ++round) {
            CPageBuffer b(size);
            ASSERT_NE(b.Data(), nullptr);
            EXPECT_EQ(b.Size(), size);
            EXPECT_TRUE(aligned(b.Data()));
            EXPECT_TRUE(allBytes(b, 0));
            std::fill(b.Data(), b.Data() + size, uint8_t(0xA5));
        }
    }
    CPageBuffer none(0);
    EXPECT_EQ(none.Data(), nullptr);
    EXPECT_EQ(none.Size(), 0u);
}

TEST(PageBuffer, ThreadsTakingAndGivingBackNeverShareOne) {
    constexpr int kThreads = 6;
    std::atomic<int> shared{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &shared] {
            for (int i = 0; i < 300; ++i) {
                CPageBuffer b(i % 2 ? 8192 : 4096);
                if (!b.Data() || !allBytes(b, 0)) {
                    ++shared;
                    continue;
                }
                std::fill(b.Data(), b.Data() + b.Size(), uint8_t(t + 1));
                std::this_thread::yield();
                if (!allBytes(b, uint8_t(t + 1))) ++shared;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(shared.load(), 0);
}

}  // namespace
