// The thread dispatcher: keys, posters, the GUI thread and owned threads.
#include "common/dispatch/threaddispatcher.h"

#include "common/dispatch/mainthread.h"
#include "platform/win/windows.h"
#include "tests/common/dispatch/guiapp.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {

using Dispatcher = kyr::ThreadDispatcher;

// A poster that only counts what it is handed.
struct CountingPoster {
    // Shared with every poster made from this object, so count() still sees the calls after the
    // dispatcher has taken a poster over.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    bool answer = true;
    Dispatcher::Poster poster() const {
        // The answer is copied here: changing it later does not reach a poster already made. The
        // closure is dropped unrun, so a test's run counter moves only when the dispatcher runs
        // the closure itself.
        auto c = calls;
        bool a = answer;
        return [c, a](const Closure&) {
            ++*c;
            return a;
        };
    }
    int count() const { return *calls; }
};

bool toMainThread(const Closure& c) { return kyr::MainThread::instance().post(c); }

int self() { return static_cast<int>(GetCurrentThreadId()); }

// Run on a message thread: returns once a stop was asked for.
void waitForQuit() {
    MSG msg;
    // PM_NOREMOVE leaves WM_QUIT in the queue, so the thread's own message loop still finds it
    // once this closure returns. The loop gives up after about a minute.
    for (int i = 0; i < 60000 && !PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE); ++i) Sleep(1);
}

// Runs `f` on a new thread and waits for it.
void onWorker(const std::function<void()>& f) { std::thread(f).join(); }

}  // namespace

TEST(ThreadDispatcher, KeyZeroRunsInlineOnTheGuiThreadAndLaterFromAWorker) {
    Dispatcher d;
    ASSERT_TRUE(d.registerThread(0, toMainThread, -1));
    int inline_ = 0;
    EXPECT_TRUE(d.invoke(0, [&] { ++inline_; }));
    EXPECT_TRUE(d.invokeInMainThread([&] { ++inline_; }));
    EXPECT_EQ(inline_, 2);

    std::atomic<DWORD> ranOn{0};
    std::atomic<bool> ranBeforeReturn{false};
    onWorker([&] {
        EXPECT_TRUE(d.invoke(0, [&] { ranOn = GetCurrentThreadId(); }));
        // The GUI thread is blocked in onWorker's join here, so a posted closure cannot have run
        // yet; a nonzero id would mean it ran inline on the worker.
        ranBeforeReturn = ranOn != 0u;
        EXPECT_TRUE(d.invokeInMainThread([] {}));
    });
    EXPECT_FALSE(ranBeforeReturn);
    dispatchtest::deliverPosted();
    EXPECT_EQ(ranOn, GetCurrentThreadId());
}

TEST(ThreadDispatcher, EmptyClosuresAndKeysWithoutPosterAreRefused) {
    Dispatcher d;
    CountingPoster counted, empty;
    // 12345 stands for some thread other than this one, so invoke goes to the poster instead of
    // running inline and postToOtherThread does not refuse.
    d.registerThread(1, counted.poster(), 12345);
    d.registerThread(2, Dispatcher::Poster(), 12345);
    CountingPoster refusing;
    refusing.answer = false;
    d.registerThread(3, refusing.poster(), 12345);
    using Call = bool (Dispatcher::*)(int, const Closure&);
    const struct {
        const char* name;
        Call call;
    } calls[] = {{"invoke", &Dispatcher::invoke},
                 {"post", &Dispatcher::post},
                 {"postToOtherThread", &Dispatcher::postToOtherThread}};
    int runs = 0;
    Closure work = [&] { ++runs; };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE((d.*c.call)(1, Closure()));   // empty closure
        EXPECT_FALSE((d.*c.call)(9, work));        // unknown key
        EXPECT_FALSE((d.*c.call)(2, work));        // empty poster
        EXPECT_FALSE((d.*c.call)(3, work));        // the poster's answer
        EXPECT_TRUE((d.*c.call)(1, work));
    }
    EXPECT_FALSE(d.invokeInMainThread(work));  // key 0 not registered
    // Each of the three calls reaches this poster once, with the last closure of its round; the
    // empty closure is refused before the poster is asked. The refusing poster is asked three
    // times as well, and its false becomes the result.
    EXPECT_EQ(counted.count(), 3);
    EXPECT_EQ(refusing.count(), 3);
    EXPECT_EQ(runs, 0);
}

TEST(ThreadDispatcher, KeyZeroTakesTheGuiThreadOrReplacesIt) {
    Dispatcher d;
    CountingPoster first, second;
    // 77 becomes the recorded GUI thread: this thread no longer runs inline.
    d.registerThread(0, first.poster(), 77);
    int runs = 0;
    EXPECT_TRUE(d.invoke(0, [&] { ++runs; }));
    EXPECT_EQ(first.count(), 1);
    d.unregisterThread(0);
    // -1 now stands for 77.
    d.registerThread(0, second.poster(), -1);
    EXPECT_TRUE(d.invoke(0, [&] { ++runs; }));
    EXPECT_EQ(second.count(), 1);
    EXPECT_EQ(runs, 0);

    Dispatcher fresh;
    fresh.registerThread(0, first.poster(), -1);  // the thread that built it
    EXPECT_TRUE(fresh.invoke(0, [&] { ++runs; }));
    EXPECT_EQ(runs, 1);
    // Still 1 from the first dispatcher: the fresh one ran the closure inline and never asked the
    // poster.
    EXPECT_EQ(first.count(), 1);
}

TEST(ThreadDispatcher, ASecondRegistrationKeepsTheFirstPoster) {
    Dispatcher d;
    CountingPoster first, second;
    EXPECT_TRUE(d.registerThread(4, first.poster(), -1));
    // Also answers true, so the result does not tell whether the poster was taken; only the counts
    // below do.
    EXPECT_TRUE(d.registerThread(4, second.poster(), -1));
    EXPECT_TRUE(d.post(4, [] {}));
    EXPECT_EQ(first.count(), 1);
    EXPECT_EQ(second.count(), 0);
}

TEST(ThreadDispatcher, PostGoesThroughThePosterAlsoOnTheKeysOwnThread) {
    Dispatcher d;
    CountingPoster p;
    d.registerThread(0, p.poster(), -1);
    // The invoke call would run this closure inline here, as the key's thread is the current one;
    // post hands it to the poster all the same.
    EXPECT_TRUE(d.post(0, [] {}));
    EXPECT_EQ(p.count(), 1);
}

TEST(ThreadDispatcher, PostToOtherThreadRefusesTheKeysOwnThread) {
    Dispatcher d;
    CountingPoster p;
    d.registerThread(0, p.poster(), -1);
    // Key 0 gets this thread through -1 and key 7 through an explicit id. Both must be refused
    // here and accepted from a worker, which makes the two poster calls counted below.
    d.registerThread(7, p.poster(), self());
    int runs = 0;
    EXPECT_FALSE(d.postToOtherThread(0, [&] { ++runs; }));
    EXPECT_FALSE(d.postToOtherThread(7, [&] { ++runs; }));
    EXPECT_EQ(p.count(), 0);
    onWorker([&] {
        EXPECT_TRUE(d.postToOtherThread(0, [] {}));
        EXPECT_TRUE(d.postToOtherThread(7, [] {}));
    });
    EXPECT_EQ(p.count(), 2);
    EXPECT_EQ(runs, 0);
}

TEST(ThreadDispatcher, OwnedThreadsTakeTheirKeysClosures) {
    Dispatcher d;
    // Key 0 belongs to the GUI thread, so no owned thread can be made for it.
    EXPECT_FALSE(d.createThread(0));
    ASSERT_TRUE(d.createThread(5));

    struct Seen {
        std::atomic<DWORD> thread{0};
        // Each flag starts at the opposite of the expected value, so a closure that skipped its
        // step would fail the checks.
        std::atomic<bool> inlineRun{false}, postToSelf{true};
    } seen;
    kyr::Event done(true, false, nullptr);
    ASSERT_TRUE(d.post(5, [&] {
        seen.thread = GetCurrentThreadId();
        // On the key's own thread: invoke runs at once, postToOtherThread refuses.
        d.invoke(5, [&] { seen.inlineRun = true; });
        seen.postToSelf = d.postToOtherThread(5, [] {});
        done.set();
    }));
    // The closure refers to locals of this test, so the test must not go on before it has
    // finished; done is set last, after all of seen is written.
    ASSERT_EQ(done.wait(-1), 0);
    EXPECT_NE(seen.thread, 0u);
    EXPECT_NE(seen.thread, GetCurrentThreadId());
    EXPECT_TRUE(seen.inlineRun);
    EXPECT_FALSE(seen.postToSelf);

    kyr::Event again(true, false, nullptr);
    EXPECT_TRUE(d.postToOtherThread(5, [&] { again.set(); }));
    EXPECT_EQ(again.wait(-1), 0);
}

TEST(ThreadDispatcher, AnOwnedThreadRegisteredWithoutIdIsFoundThroughTheOwnedMap) {
    Dispatcher d;
    CountingPoster p;
    d.registerThread(6, p.poster(), -1);
    ASSERT_TRUE(d.createThread(6));  // keeps our poster, adds the owned thread
    // The key was registered without a thread id, so the dispatcher has to look up the owned
    // thread to compare. That is not the current thread, so the closure goes to the counting
    // poster, which createThread left in place.
    EXPECT_TRUE(d.postToOtherThread(6, [] {}));
    EXPECT_EQ(p.count(), 1);
}

TEST(ThreadDispatcher, UnregisteringAnOwnedThreadStopsItAndFreesItsQueue) {
    for (bool byDestruction : {false, true}) {
        SCOPED_TRACE(byDestruction ? "dispatcher destroyed" : "key unregistered");
        auto d = std::make_unique<Dispatcher>();
        ASSERT_TRUE(d->createThread(5));
        auto token = std::make_shared<int>(0);
        std::atomic<int> ran{0};
        // The first closure holds the thread until the stop is asked for.
        ASSERT_TRUE(d->post(5, waitForQuit));
        // These 20 closures wait behind waitForQuit, so none can run before the stop. Each holds a
        // copy of token, which makes a closure left in the queue visible in the use count.
        for (int i = 0; i < 20; ++i) ASSERT_TRUE(d->post(5, [&ran, token] { ++ran; }));
        if (byDestruction) {
            d.reset();
        } else {
            d->unregisterThread(5);
            // The key is gone along with its thread, so a later post is refused, not queued.
            EXPECT_FALSE(d->post(5, [] {}));
        }
        EXPECT_EQ(ran, 0);
        // Back to 1 means that the queued copies were all destroyed by the time the unregistering
        // or the destructor returned, not at some later moment.
        EXPECT_EQ(token.use_count(), 1);
    }
}

TEST(ThreadDispatcher, TheProcessWideDispatcherIsOne) {
    EXPECT_EQ(&Dispatcher::instance(), &Dispatcher::instance());
    EXPECT_EQ(&kyr::MainThread::instance(), &kyr::MainThread::instance());
}
