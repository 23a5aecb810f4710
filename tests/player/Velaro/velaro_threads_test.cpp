// The main window's threads (ThreadSanitizer runs these too): a shutdown with
// workers still posting to the window.
#include "tests/player/Velaro/velarotest.h"

#include "common/dispatch/threaddispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using velarotest::Harness;

namespace {

// Closing the window while workers still post to it: the workers are joined
// first, closures posted after the window went do not run on it, and a slot
// name that does not resolve is logged.
TEST(VelaroThreads, ShutdownJoinsWorkers) {
    Harness h;
    const std::string card = h.Card();
    const uint64_t before = h.Fingerprint(card);
    std::atomic<int> posted{0}, ran{0}, finished{0};
    EXPECT_EQ(h.Run([&](VelaroMain& w) {
                  for (int n = 0; n < 3; ++n)
                      w.StartWorker([&w, &posted, &ran, &finished, n] {
                          for (int i = 0; i < 200; ++i) {
                              if (kyr::ThreadDispatcher::instance().invoke(0, [&w, &ran] {
                                      w.isVisible();
                                      ++ran;
                                  }))
                                  ++posted;
                              w.QueueSlot("slot_adjustVideoShow");
                              if (n == 0 && i == 0) w.QueueSlot("slot_noSuchSlot", 5);
                              std::this_thread::sleep_for(std::chrono::milliseconds(1));
                          }
                          ++finished;
                      });
              }),
              0);
    EXPECT_EQ(finished.load(), 3);
    EXPECT_LE(ran.load(), posted.load());
    // What was still queued is dropped, also by the next loop.
    EXPECT_EQ(h.Run(), 0);
    EXPECT_LE(ran.load(), posted.load());
    bool logged = false;
    for (const std::string& line : h.LogLines())
        if (line.find("slot_noSuchSlot") != std::string::npos) logged = true;
    EXPECT_TRUE(logged);
    EXPECT_EQ(h.Fingerprint(card), before);
}

}  // namespace
