// The live-stream input under load, for ThreadSanitizer too: channels of
// two record groups fed from their own threads while the block maker and
// the groups' control threads run, read tasks that flush writers through
// the input come and go, storage paths (a group's last one too) are removed
// and added again, and a stream is removed and added again. Nothing may
// deadlock (the read lock, reached by the control thread before a flush
// takes the stream lock, against registering readers and removing paths),
// and the regions must come out without errors.
#include "store/TaskManager/ReadTask.h"
#include "tests/store/StoreManager/recording.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace pathtest;

namespace {

const GUID kGroupA = Guid(0x7600u), kGroupB = Guid(0x7700u);

// A reader that, like one of a file being written, flushes its writer
// through the live-stream input on every block it reads. Like playback, it
// holds at most four blocks (its priority falling as it fills) until its
// consumer takes them.
class FlushingReader : public CReadTask {
public:
    FlushingReader(CRWControlManager* input, const GUID& group, const GUID& path)
        : CReadTask(group, path, 0), m_input(input) {}
    int32_t ReadBlock(CReadWriteControl*) override {
        (void)m_input->FlushRecordFile(GetGroupGUID(), GetPathGUID(), 0);
        const uint32_t held = m_held.load();
        if (held >= 4) return READ_BLOCK_NO_BUFFER;
        m_held.store(held + 1);
        SetReadPriority(3 - held);
        reads.fetch_add(1);
        return READ_BLOCK_DONE;
    }
    void CloseReader() override {}
    // The consumer takes what the reader holds.
    void Consume() {
        m_held.store(0);
        SetReadPriority(4);
    }
    std::atomic<uint32_t> reads{0};

private:
    CRWControlManager* m_input;
    std::atomic<uint32_t> m_held{0};
};

class ManagerThreads : public PathTest {};

TEST_F(ManagerThreads, FeedingReadingAndPathChangesTogether) {
    // The store's clock runs ten times as fast from the fixture's day on.
    const auto begin = std::chrono::steady_clock::now();
    const uint64_t base = blockio::FileTimeOf(T0 + 86400);
    platform::testhooks::SetClock([begin, base] {
        return base + 100 * uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::steady_clock::now() - begin)
                                         .count());
    });
    const Region a1 = Make("a1.img", Plan("", 1), kGroupA), a2 = Make("a2.img", Plan("", 2), kGroupA),
                 b = Make("b.img", Plan("", 3), kGroupB);
    const std::vector<GUID> channels = {kChannelX, kChannelY, Guid(0xCu)};
    recording::Store store;
    ASSERT_TRUE(store.input.Initial());
    ASSERT_TRUE(store.registry.Bind(kGroupA, channels[0]));
    ASSERT_TRUE(store.registry.Bind(kGroupA, channels[1]));
    ASSERT_TRUE(store.registry.Bind(kGroupB, channels[2]));
    ASSERT_TRUE(store.input.AddStoragePath(kGroupA, a1.path, false));
    ASSERT_TRUE(store.input.AddStoragePath(kGroupA, a2.path, false));
    ASSERT_TRUE(store.input.AddStoragePath(kGroupB, b.path, false));
    for (size_t c = 0; c < channels.size(); ++c)
        ASSERT_TRUE(store.input.AddLiveStream(StreamHandle(c + 1), &channels[c], REC_STREAM_SINGLE, c == 1, 1));
    ASSERT_TRUE(store.input.Start());

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (size_t c = 0; c < channels.size(); ++c) {
        threads.emplace_back([&, c] {
            for (uint32_t i = 0; !stop.load(); ++i) {
                const blockio::Frame f =
                    recording::LiveFrame(200 + (i * 977) % 6000, i % 10 == 0, STREAM_FRAME_VIDEO, uint64_t(i) * 400000);
                store.input.LiveStreamInput(StreamHandle(c + 1), f.data(), static_cast<uint32_t>(f.size()));
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
    }
    FlushingReader readerA(&store.input, kGroupA, a1.path), readerB(&store.input, kGroupB, b.path);
    threads.emplace_back([&] {
        while (!stop.load()) {
            (void)store.input.AddReadTask(kGroupA, &readerA);
            (void)store.input.AddReadTask(kGroupB, &readerB);
            for (int i = 0; i < 4; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                readerA.Consume();
                readerB.Consume();
            }
            (void)store.input.RemoveReadTask(kGroupA, &readerA);
            (void)store.input.RemoveReadTask(kGroupB, &readerB);
        }
    });
    threads.emplace_back([&] {
        for (uint32_t i = 0; !stop.load(); ++i) {
            const bool last = i % 3 == 2;  // group B's only path
            const Region& r = last ? b : a2;
            const GUID& group = last ? kGroupB : kGroupA;
            EXPECT_TRUE(store.input.DelStoragePath(r.path));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_TRUE(store.input.AddStoragePath(group, r.path, false));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    threads.emplace_back([&] {
        for (uint32_t i = 0; !stop.load(); ++i) {
            store.input.SetRecordTypes(&channels[1], i % 2);
            // Counts the queues and the frames the block maker holds.
            (void)store.input.GetBufferedLen();
            if (i % 4 == 3) {
                EXPECT_TRUE(store.input.RemoveLiveStream(2));
                EXPECT_TRUE(store.input.AddLiveStream(2, &channels[1], REC_STREAM_SINGLE, true, 1));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(7));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    stop.store(true);
    for (std::thread& t : threads) t.join();
    store.input.Stop();
    EXPECT_GT(readerA.reads.load() + readerB.reads.load(), 0u);

    for (const Region* r : {&a1, &a2, &b}) {
        SCOPED_TRACE(r->image);
        const std::string region = "region " + testsupport::Quote(r->image) + " " + r->args;
        int code = -1;
        const std::string errors = blockio::Trim(cardtools::Run(
            "cardcheck.py", region + " --brief --get problems", &code));
        EXPECT_EQ(code, 0) << errors;
    }
    size_t files = 0;
    for (const Region* r : {&a1, &a2, &b})
        for (const std::string& line : Dump(*r, "file "))
            files += line.find(" 3 2 ") != std::string::npos;
    EXPECT_GT(files, 2u);
}

}  // namespace
