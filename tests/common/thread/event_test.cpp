// Events whose copies share one system event.
#include "common/thread/event.h"

#include "tests/support/waithelp.h"

#include <gtest/gtest.h>
#include <string>

using testsupport::Handle;
using testsupport::WaitingThread;
using testsupport::WaitUntilBlocked;

namespace {

// Checks kyr::Event by what its calls return: set(), reset() and create() answer true or false,
// and wait() gives one of the two values below, or -1 once the event is closed. The tests on a
// single thread poll with wait(0), so an unset event shows as a timeout instead of a hang. The
// last two tests block real threads, and use the second handle in Named to learn when those
// threads are waiting before they set the event.
constexpr int kSignalled = 0;
constexpr int kTimedOut = 258;

// A named event, and the system handle of the same event so that a test can
// see who waits on it.
struct Named {
    // Members are built in declaration order, so the named event exists before CreateEventA runs;
    // that call then opens the same system event, and its own reset and state arguments are
    // ignored.
    explicit Named(const std::string& name, bool manualReset)
        : event(manualReset, false, name.c_str()), handle(CreateEventA(nullptr, manualReset, FALSE, name.c_str())) {}
    kyr::Event event;
    Handle handle;
};

}  // namespace

TEST(Event, WaitResultsByKindAndState) {
    struct Case {
        const char* what;
        bool manualReset, initialState;
        int sets;             // set() calls before waiting
        int expected[2];      // two waits of 0 ms
    } cases[] = {
        {"unset automatic", false, false, 0, {kTimedOut, kTimedOut}},
        {"set automatic satisfies one wait", false, false, 1, {kSignalled, kTimedOut}},
        {"set twice still one wait", false, false, 2, {kSignalled, kTimedOut}},
        {"initially set automatic", false, true, 0, {kSignalled, kTimedOut}},
        {"set manual stays set", true, false, 1, {kSignalled, kSignalled}},
        {"initially set manual", true, true, 0, {kSignalled, kSignalled}},
    };
    for (const Case& c : cases) {
        kyr::Event e(c.manualReset, c.initialState, nullptr);
        // An automatic event holds at most one signal: after two sets the first wait gives 0 and
        // the second 258.
        for (int i = 0; i < c.sets; ++i) EXPECT_TRUE(e.set()) << c.what;
        EXPECT_EQ(e.wait(0), c.expected[0]) << c.what;
        EXPECT_EQ(e.wait(0), c.expected[1]) << c.what;
    }
}

TEST(Event, ResetClearsAManualEvent) {
    // Starts set, so a timeout below can only come from reset().
    kyr::Event e(true, true, nullptr);
    EXPECT_TRUE(e.reset());
    EXPECT_EQ(e.wait(0), kTimedOut);
}

TEST(Event, CopiesShareOneEvent) {
    kyr::Event a(false, false, nullptr);
    kyr::Event b = a;
    EXPECT_TRUE(b.set());
    EXPECT_EQ(a.wait(0), kSignalled);
    EXPECT_EQ(b.wait(0), kTimedOut);  // the one signal was taken through a
    b.close();
    EXPECT_EQ(a.wait(0), -1);  // closed for every copy
}

TEST(Event, WithoutAnEventEveryCallFails) {
    kyr::Event e(false, true, nullptr);
    e.close();
    EXPECT_FALSE(e.set());
    EXPECT_FALSE(e.reset());
    EXPECT_EQ(e.wait(0), -1);
    // Even a wait without limit must come back at once when there is no event.
    EXPECT_EQ(e.wait(-1), -1);
    e.close();  // twice is harmless
    // Manual and initially set, so both waits below succeed only if the new arguments took effect.
    EXPECT_TRUE(e.create(true, true, nullptr));
    EXPECT_EQ(e.wait(0), kSignalled);
    EXPECT_EQ(e.wait(0), kSignalled);
}

TEST(Event, CreateReplacesTheOldEvent) {
    kyr::Event e(true, true, nullptr);
    EXPECT_TRUE(e.create(false, false, nullptr));
    EXPECT_EQ(e.wait(0), kTimedOut);
}

TEST(Event, ANegativeTimeWaitsWithoutLimit) {
    Named n("kyr-event-test-unlimited", false);
    WaitingThread waiter([&] { return static_cast<DWORD>(n.event.wait(-5)); });
    // Without this, set() could run before the wait begins, and the test would not show that the
    // wait really blocks.
    WaitUntilBlocked(n.handle, 1);
    EXPECT_TRUE(n.event.set());
    EXPECT_EQ(waiter.Result(), static_cast<DWORD>(kSignalled));
}

TEST(Event, OneSetOfAnAutomaticEventReleasesOneWaiter) {
    Named n("kyr-event-test-one-waiter", false);
    WaitingThread first([&] { return static_cast<DWORD>(n.event.wait(-1)); });
    WaitingThread second([&] { return static_cast<DWORD>(n.event.wait(-1)); });
    WaitUntilBlocked(n.handle, 2);
    EXPECT_TRUE(n.event.set());
    // The signal is handed over inside set(): one waiter is left at once.
    EXPECT_EQ(platform::WaitingThreads(n.handle), 1u);
    // Frees the remaining waiter; without it one of the two results would never arrive.
    EXPECT_TRUE(n.event.set());
    EXPECT_EQ(first.Result(), static_cast<DWORD>(kSignalled));
    EXPECT_EQ(second.Result(), static_cast<DWORD>(kSignalled));
}
