// The locked list, with and without its lock.
#include "common/thread/lockedlist.h"

#include "tests/common/thread/leavewitness.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using List = kyr::LockedList<int>;

// Runs kyr::LockedList through a table of operations, each on a fresh list of 1 to 6, once with
// the lock and once without. A case compares the returned value, the values its callbacks noted in
// order, and the list left behind, which is read back here through forEach. The tests after the
// table need other records or threads: copies that throw, shared pointers, records that must be
// destroyed outside the lock, and producers running against consumers.
std::vector<int> contents(List& l) {
    std::vector<int> v;
    l.forEach([&](int x) { v.push_back(x); });
    return v;
}

struct ListCase {
    const char* what;
    // Works on the list 1..6; returns the operation's result and notes what
    // the callbacks saw.
    std::function<int(List&, std::vector<int>& seen)> op;
    // One int serves all operations: 1 or 0 for success or refusal, a count of calls or erased
    // records, or the record that findIf found.
    int result;
    std::vector<int> seen;
    std::vector<int> after;
};

const std::vector<int> kListStart{1, 2, 3, 4, 5, 6};
const auto kAll = [](const int&) { return true; };
const auto kEven = [](const int& v) { return v % 2 == 0; };
// Returns nothing, which the list takes as a wish to go on; the cases also pass it to a clearing
// forEach just to empty the list.
const auto kNothing = [](int&) {};

const ListCase kListCases[] = {
    {"pushBack appends a copy at the end", [](List& l, auto&) { return l.pushBack(7); }, 1, {},
     {1, 2, 3, 4, 5, 6, 7}},
    {"popFront takes the first record",
     [](List& l, auto& seen) {
         int out = 0;
         int r = l.popFront(&out);
         seen.push_back(out);
         return r;
     },
     1, {1}, {2, 3, 4, 5, 6}},
    {"popFront on an empty list leaves the record untouched",
     [](List& l, auto& seen) {
         l.forEach(kNothing, true);
         // A marker value: a popFront that wrote to its argument despite failing would replace the
         // 42.
         int out = 42;
         int r = l.popFront(&out);
         seen.push_back(out);
         return r;
     },
     0, {42}, {}},
    {"size counts the records", [](List& l, auto&) { return static_cast<int>(l.size()); }, 6, {}, kListStart},
    {"forEach visits every record in order",
     [](List& l, auto& seen) { return l.forEach([&](int v) { seen.push_back(v); }); }, 1, kListStart, kListStart},
    {"forEach stops after the first false",
     [](List& l, auto& seen) {
         return l.forEach([&](int v) {
             seen.push_back(v);
             // 1 and 2 answer true; 3 answers false after it was noted, so seen ends as 1, 2, 3
             // and 4 is not visited.
             return v < 3;
         });
     },
     1, {1, 2, 3}, kListStart},
    {"forEach goes on after a throwing call",
     [](List& l, auto& seen) {
         return l.forEach([&](int v) {
             seen.push_back(v);
             // Thrown for 1, 3 and 5 after the value was noted; all six must still be seen, and
             // the result stays 1.
             if (v % 2) throw std::runtime_error("odd");
         });
     },
     1, kListStart, kListStart},
    {"the clearing forEach empties the list after the walk",
     [](List& l, auto& seen) { return l.forEach([&](int v) { seen.push_back(v); }, true); }, 1, kListStart, {}},
    {"the clearing forEach empties it also when the walk stops early",
     [](List& l, auto& seen) {
         return l.forEach(
             [&](int v) {
                 seen.push_back(v);
                 // The walk ends at 2, yet 3 to 6, which were not visited, must be erased too.
                 return v < 2;
             },
             true);
     },
     1, {1, 2}, {}},
    {"findIf copies the first match", [](List& l, auto&) { return l.findIf([](const int& v) { return v > 3; }); }, 4,
     {}, kListStart},
    {"findIf without a match gives an empty record",
     [](List& l, auto&) { return l.findIf([](const int& v) { return v > 10; }); }, 0, {}, kListStart},
    {"applyFirstIf calls the matches until a call answers false",
     [](List& l, auto& seen) {
         return l.applyFirstIf(kEven, [&](int& v) {
             seen.push_back(v);
             v *= 10;
             // 2 becomes 20 and the walk goes on; 4 becomes 40, which answers false and ends it.
             // The result 2 includes that last call, and 6 keeps its value. The changes remain
             // because the call gets the record itself, not a copy.
             return v < 40;
         });
     },
     2, {2, 4}, {1, 20, 3, 40, 5, 6}},
    {"applyFirstIf with a call that answers nothing visits every match",
     [](List& l, auto& seen) {
         return l.applyFirstIf([](const int& v) { return v % 2 == 1; }, [&](int& v) { seen.push_back(v); });
     },
     3, {1, 3, 5}, kListStart},
    {"removeIf passes every match on and erases it",
     [](List& l, auto& seen) { return l.removeIf(kEven, [&](int& v) { seen.push_back(v); }, 0xFFFFFFFFu); }, 3,
     {2, 4, 6}, {1, 3, 5}},
    {"removeIf looks at no more than maxCount records",
     [](List& l, auto& seen) { return l.removeIf(kEven, [&](int& v) { seen.push_back(v); }, 3); }, 1, {2},
     {1, 3, 4, 5, 6}},
    {"removeIf with maxCount 0 erases nothing", [](List& l, auto&) { return l.removeIf(kAll, kNothing, 0); }, 0, {},
     kListStart},
    {"a forEach callback may read the list but not change it",
     [](List& l, auto& seen) {
         // The four changing calls each answer 0 and leave the list alone, while size gives 6 and
         // findIf gives 2. The case also runs without the lock, so the refusal cannot depend on
         // the lock being there.
         return l.forEach([&](int) {
             int out = 0;
             seen.push_back(l.pushBack(9));
             seen.push_back(l.popFront(&out));
             seen.push_back(l.removeIf(kAll, kNothing));
             seen.push_back(l.forEach(kNothing, true));
             seen.push_back(static_cast<int>(l.size()));
             seen.push_back(l.findIf(kEven));
             // Ends the walk after one record, so the six answers are noted once.
             return false;
         });
     },
     1, {0, 0, 0, 0, 6, 2}, kListStart},
    {"an applyFirstIf call may not change the list",
     [](List& l, auto& seen) {
         // The call returns nothing, so 2, 4 and 6 are all visited and each visit notes one
         // refused pushBack.
         return l.applyFirstIf(kEven, [&](int&) { seen.push_back(l.pushBack(9)); });
     },
     3, {0, 0, 0}, kListStart},
    {"a removeIf call may not erase from the list",
     [](List& l, auto& seen) {
         // Only 1 matches. The inner removeIf would take every record, but answers 0, and the
         // outer one still erases its match.
         return l.removeIf([](const int& v) { return v == 1; }, [&](int&) { seen.push_back(l.removeIf(kAll, kNothing)); });
     },
     1, {0}, {2, 3, 4, 5, 6}},
    {"a findIf predicate may not change the list",
     [](List& l, auto& seen) {
         // The predicate runs for 1 and then 2, where it matches, so two refusals are noted.
         return l.findIf([&](const int& v) {
             seen.push_back(l.pushBack(9));
             return v == 2;
         });
     },
     2, {0, 0}, kListStart},
};

}  // namespace

TEST(LockedList, OperationsWithAndWithoutTheLock) {
    for (bool withLock : {true, false}) {
        for (const ListCase& c : kListCases) {
            SCOPED_TRACE(std::string(c.what) + (withLock ? " (locked)" : " (no lock)"));
            List l(withLock);
            for (int v : kListStart) l.pushBack(v);
            std::vector<int> seen;
            EXPECT_EQ(c.op(l, seen), c.result);
            EXPECT_EQ(seen, c.seen);
            // Reading the list again also shows that a case with refused or throwing calls left it
            // usable.
            EXPECT_EQ(contents(l), c.after);
        }
    }
}

namespace {

// A record whose copies throw when they are marked so.
struct Fragile {
    int value = 0;
    bool throwOnCopy = false;
    Fragile() = default;
    Fragile(int v, bool t) : value(v), throwOnCopy(t) {}
    Fragile(const Fragile& o) : value(o.value), throwOnCopy(o.throwOnCopy) {
        // The mark is copied along with the value, but only copy construction throws; assignment
        // does not.
        if (throwOnCopy) throw std::runtime_error("copy");
    }
    Fragile& operator=(const Fragile&) = default;
};

}  // namespace

TEST(LockedList, ARecordThatCannotBeCopiedIsSkipped) {
    kyr::LockedList<Fragile> l(true);
    l.pushBack(Fragile(1, false));
    l.pushBack(Fragile(2, false));
    l.pushBack(Fragile(3, false));
    // Mark the middle record only once it is in the list.
    l.applyFirstIf([](const Fragile& f) { return f.value == 2; }, [](Fragile& f) { f.throwOnCopy = true; });
    std::vector<int> seen;
    // The walk copies a record before it calls back, so the throw for 2 happens there and the
    // callback sees only 1 and 3.
    l.forEach([&](const Fragile& f) { seen.push_back(f.value); });
    EXPECT_EQ(seen, (std::vector<int>{1, 3}));
    // Skipped does not mean erased: the marked record is still counted.
    EXPECT_EQ(l.size(), 3u);
}

TEST(LockedList, SharedPointersAreWalkedOnCopiesAndFoundEmptyWhenMissing) {
    kyr::LockedList<std::shared_ptr<int>> l(true);
    auto p = std::make_shared<int>(5);
    l.pushBack(p);
    long during = 0;
    // Taken by reference, so that the parameter adds no owner; by value the count would be 4.
    l.forEach([&](const std::shared_ptr<int>& q) { during = q.use_count(); });
    EXPECT_EQ(during, 3);  // ours, the list's and the walk's copy
    EXPECT_EQ(l.findIf([](const std::shared_ptr<int>& q) { return *q == 6; }), nullptr);
    // Compares pointers, not numbers: the result must share the very object that was put in.
    EXPECT_EQ(l.findIf([](const std::shared_ptr<int>& q) { return *q == 5; }), p);
}

TEST(LockedList, RecordsThatLeaveAreDestroyedOutsideTheLock) {
    kyr::LockedList<std::shared_ptr<int>> l(true);
    // Declared after the list, so it is destroyed first and joins its threads while the list they
    // use still exists. The records' destructors use the witness in turn, so all of them must have
    // left the list before the test ends.
    threadtest::LeaveWitness witness([&] { l.size(); });
    for (int i = 0; i < 3; ++i) l.pushBack(witness.record());
    // The limit of 1 lets one record leave through removeIf; the other two leave through the
    // clearing forEach, so both ways out are checked.
    EXPECT_EQ(l.removeIf([](const std::shared_ptr<int>&) { return true; }, [](std::shared_ptr<int>&) {}, 1), 1);
    EXPECT_TRUE(l.forEach([](const std::shared_ptr<int>&) {}, true));
    EXPECT_EQ(witness.free(), 3);
    EXPECT_EQ(witness.held(), 0);
}

TEST(LockedList, ProducersAndConsumersLoseNothing) {
    constexpr int kProducers = 4, kEach = 2000;
    List l(true);
    std::atomic<int> taken{0};
    std::atomic<long long> sum{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p)
        threads.emplace_back([&, p] {
            // Gives each producer its own range, 1 to 2000 for p = 0 and 6001 to 8000 for p = 3,
            // so together they push every number from 1 to 8000 once.
            for (int i = 1; i <= kEach; ++i) l.pushBack(p * kEach + i);
        });
    for (int c = 0; c < 2; ++c)
        threads.emplace_back([&] {
            // Counts the records taken instead of stopping at an empty list, because the list may
            // run empty while producers are still pushing.
            while (taken < kProducers * kEach) {
                int v = 0;
                if (l.popFront(&v)) {
                    sum += v;
                    ++taken;
                }
                // Readers and walkers meanwhile.
                l.findIf([](const int& x) { return x < 0; });
                l.forEach([](int) { return false; });
            }
        });
    for (auto& t : threads) t.join();
    long long n = kProducers * kEach;
    // 8000 * 8001 / 2 = 32004000; a value damaged or taken twice would change the sum.
    EXPECT_EQ(sum, n * (n + 1) / 2);
    EXPECT_EQ(l.size(), 0u);
}
