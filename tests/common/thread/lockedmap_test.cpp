// The locked map, with and without its lock.
#include "common/thread/lockedmap.h"

#include "tests/common/thread/leavewitness.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Map = kyr::LockedMap<int, std::string>;

// Runs kyr::LockedMap through a table of operations, each on a fresh map of three pairs, with the
// lock and without. A case compares the returned value, a string of what it saw, and the pairs
// left behind, which are collected here through forEach. Two further tests check that values are
// destroyed outside the lock and that threads can insert, find, walk and erase together.
std::map<int, std::string> contents(Map& m) {
    std::map<int, std::string> all;
    m.forEach([&](int k, const std::string& v) { all[k] = v; });
    return all;
}

struct MapCase {
    const char* what;
    // Works on {1: "a", 3: "c", 5: "e"}; returns the operation's result and
    // notes what it saw.
    std::function<int(Map&, std::string& seen)> op;
    // Cases whose operation returns nothing, such as clear and forEach, put a plain 0 here and are
    // judged by the other two fields.
    int result;
    std::string seen;
    std::map<int, std::string> after;
};

const std::map<int, std::string> kMapStart{{1, "a"}, {3, "c"}, {5, "e"}};

const MapCase kMapCases[] = {
    {"insert adds an absent key", [](Map& m, auto&) { return m.insert(2, "b"); }, 1, "",
     {{1, "a"}, {2, "b"}, {3, "c"}, {5, "e"}}},
    {"insert of a present key keeps the first value",
     [](Map& m, auto& seen) {
         int r = m.insert(3, "x");
         // The return value alone would not show which value stayed; reading key 3 back must give
         // "c", not "x".
         m.find(3, &seen);
         return r;
     },
     0, "c", kMapStart},
    {"find copies the value out",
     [](Map& m, auto& seen) { return m.find(5, &seen); }, 1, "e", kMapStart},
    {"find of an absent key leaves the value untouched",
     [](Map& m, auto& seen) {
         seen = "untouched";
         return m.find(4, &seen);
     },
     0, "untouched", kMapStart},
    {"erase removes a present key", [](Map& m, auto&) { return m.erase(3); }, 1, "", {{1, "a"}, {5, "e"}}},
    {"erase of an absent key removes nothing", [](Map& m, auto&) { return m.erase(4); }, 0, "", kMapStart},
    {"clear erases every pair",
     [](Map& m, auto&) {
         m.clear();
         return 0;
     },
     0, "", {}},
    {"forEach visits keys and values in key order",
     [](Map& m, auto& seen) {
         m.forEach([&](int k, const std::string& v) { seen += std::to_string(k) + v; });
         return 0;
     },
     0, "1a3c5e", kMapStart},
    {"forEach stops after the first false",
     [](Map& m, auto& seen) {
         m.forEach([&](int k, const std::string& v) {
             seen += v;
             // Key 1 answers true, key 3 answers false after "c" was added, so "e" is missing from
             // the result.
             return k < 3;
         });
         return 0;
     },
     0, "ac", kMapStart},
    {"forEach goes on after a throwing call",
     [](Map& m, auto& seen) {
         m.forEach([&](int k, const std::string& v) {
             seen += v;
             // Thrown after "a" was added; the walk must still reach "c" and "e".
             if (k == 1) throw std::runtime_error("one");
         });
         return 0;
     },
     0, "ace", kMapStart},
    {"forEach works on copies of the values",
     [](Map& m, auto& seen) {
         // Takes the value by non-const reference, yet writes only to the walk's copy, so the map
         // still holds the old strings.
         m.forEach([&](int, std::string& v) { v = "changed"; });
         return 0;
     },
     0, "", kMapStart},
    {"a forEach call may read the map but not change it",
     [](Map& m, auto& seen) {
         m.forEach([&](int k, const std::string&) {
             std::string found;
             // Both refused changes add a "0", clear has no effect, and find then adds "1" and
             // "e", giving "001e".
             seen += std::to_string(m.insert(9, "z"));
             seen += std::to_string(m.erase(k));
             m.clear();
             seen += std::to_string(m.find(5, &found)) + found;
             return false;
         });
         return 0;
     },
     0, "001e", kMapStart},
};

}  // namespace

TEST(LockedMap, OperationsWithAndWithoutTheLock) {
    for (bool withLock : {true, false}) {
        for (const MapCase& c : kMapCases) {
            SCOPED_TRACE(std::string(c.what) + (withLock ? " (locked)" : " (no lock)"));
            Map m(withLock);
            for (const auto& [k, v] : kMapStart) m.insert(k, v);
            std::string seen;
            EXPECT_EQ(c.op(m, seen), c.result);
            EXPECT_EQ(seen, c.seen);
            EXPECT_EQ(contents(m), c.after);
        }
    }
}

TEST(LockedMap, ValuesThatLeaveAreDestroyedOutsideTheLock) {
    kyr::LockedMap<int, std::shared_ptr<int>> m(true);
    threadtest::LeaveWitness witness([&] {
        std::shared_ptr<int> out;
        // Key 0 is not in the map, as the records use 1 to 3; the call only has to get through the
        // lock.
        m.find(0, &out);
    });
    for (int k = 1; k <= 3; ++k) m.insert(k, witness.record());
    // One value leaves by erase and two by clear, which makes the three counted below.
    EXPECT_EQ(m.erase(2), 1);
    m.clear();
    EXPECT_EQ(witness.free(), 3);
    EXPECT_EQ(witness.held(), 0);
}

TEST(LockedMap, ManyThreadsInsertFindAndErase) {
    kyr::LockedMap<int, int> m(true);
    std::vector<std::thread> threads;
    std::atomic<int> found{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 1000; ++i) {
                // Each thread has its own thousand keys, such as 2000 to 2999 for t = 2, so no
                // other thread can erase a key between its insert and its find.
                int key = t * 1000 + i, value = 0;
                m.insert(key, key * 2);
                if (m.find(key, &value) && value == key * 2) ++found;
                // t * 1000 is even, so an odd i means an odd key: each thread erases 500 keys and
                // leaves 500.
                if (i % 2) m.erase(key);
                m.forEach([](int, int) { return false; });
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(found, 4000);
    int left = 0;
    // Counts the even keys left by all four threads, 4 * 500 = 2000.
    m.forEach([&](int k, int) { left += k % 2 == 0 ? 1 : 0; });
    EXPECT_EQ(left, 2000);
}
