// The storage-path registry: first entry kept, path text cut at 255
// characters, byte order of the GUIDs, removal, and copies that outlive
// their entry; concurrent use from several threads.
#include "store/StoragePath/StoragePathRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// `first` lands in Data4[0], the ninth byte of the GUID, so guid(5, 1) and guid(5, 2) are
// different keys with the same Data1. ConcurrentUse relies on this to keep its threads' keys
// apart.
GUID guid(uint32_t d1, uint8_t first = 0) { return GUID{d1, 0, 0, {first, 0, 0, 0, 0, 0, 0, 0}}; }

// Every test leaves the registry empty.
class StoragePathRegistryTest : public testing::Test {
protected:
    // The registry is reached through free functions and outlives the fixture object, so entries
    // left behind would show up in the next test. The GUIDs are collected into a local list first,
    // so deleting entries does not disturb the loop.
    void TearDown() override {
        std::list<GUID> all;
        GetStoragePathGUIDs(&all);
        for (const GUID& g : all) DelStoragePathInfo(&g);
    }
};

TEST_F(StoragePathRegistryTest, RegisteredPathIsCopiedOut) {
    GUID group = guid(7), path = guid(1);
    // Both values are multiples of 2^32 (2^33 and 2^35), so a registry that kept only 32 bits of
    // either would give back 0.
    uint64_t start = 1ull << 33, capacity = 32ull << 30;
    EXPECT_TRUE(AddStoragePathInfo(&group, &path, "/dev/sdz", &start, &capacity, 512, 0));
    CStoragePathInfo info(&path);
    EXPECT_FALSE(info.IsNotFound());
    EXPECT_STREQ(info.GetPath(), "/dev/sdz");
    EXPECT_EQ(info.GetStartOffset(), start);
    EXPECT_EQ(info.GetCapacity(), capacity);
    EXPECT_EQ(info.GetSectorSize(), 512u);
    EXPECT_EQ(info.GetGroupGUID(), group);
    EXPECT_TRUE(info.IsHardDisk());
    EXPECT_FALSE(info.IsDirectory());
    EXPECT_FALSE(info.IsSingleFile());
    EXPECT_EQ(info.GetDirectoryFreeSpace(), 0u);
    EXPECT_FALSE(IsPictureStoragePath(&path));
    GUID out;
    GetStoragePathGroupGUID(&out, &path);
    EXPECT_EQ(out, group);
}

TEST_F(StoragePathRegistryTest, SecondRegistrationKeepsTheFirst) {
    GUID g1 = guid(1), g2 = guid(2), path = guid(9);
    uint64_t s1 = 0, c1 = 100, s2 = 512, c2 = 200;
    EXPECT_TRUE(AddStoragePathInfo(&g1, &path, "first", &s1, &c1, 512, 1));
    // A GUID that is already registered still gives true, so the return value does not tell the
    // caller whether its own values were stored. Here the group, the path, the capacity and the
    // picture flag all stay those of the first call.
    EXPECT_TRUE(AddStoragePathInfo(&g2, &path, "second", &s2, &c2, 4096, 0));
    CStoragePathInfo info(&path);
    EXPECT_STREQ(info.GetPath(), "first");
    EXPECT_EQ(info.GetCapacity(), 100u);
    EXPECT_EQ(info.GetGroupGUID(), g1);
    EXPECT_TRUE(IsPictureStoragePath(&path));
}

TEST_F(StoragePathRegistryTest, LongPathIsCutTo255Characters) {
    std::string text(300, 'p');
    // Index 254 is the 255th and last character kept. A cut one character too early would lose the
    // E, and one too late would add a p after it.
    text[254] = 'E';
    GUID g = guid(1), path = guid(2);
    uint64_t s = 0, c = 1;
    AddStoragePathInfo(&g, &path, text.c_str(), &s, &c, 512, 0);
    CStoragePathInfo info(&path);
    EXPECT_EQ(std::string(info.GetPath()), text.substr(0, 255));
}

TEST_F(StoragePathRegistryTest, RemovedPathIsGoneButOldCopiesStayReadable) {
    GUID g = guid(3), path = guid(4);
    uint64_t s = 0, c = 1;
    AddStoragePathInfo(&g, &path, "dev", &s, &c, 512, 0);
    CStoragePathInfo before(&path);
    EXPECT_TRUE(DelStoragePathInfo(&path));
    // The second removal finds no entry and gives false, so the result tells whether something was
    // removed.
    EXPECT_FALSE(DelStoragePathInfo(&path));
    CStoragePathInfo after(&path);
    EXPECT_TRUE(after.IsNotFound());
    EXPECT_STREQ(after.GetPath(), "");
    EXPECT_EQ(after.GetCapacity(), 0u);
    // `out` starts as a group that is not zero, so the check below passes only if the lookup of a
    // missing path overwrites it with the zero GUID.
    GUID out = g;
    GetStoragePathGroupGUID(&out, &path);
    EXPECT_EQ(out, GUID{});
    EXPECT_FALSE(IsPictureStoragePath(&path));
    EXPECT_STREQ(before.GetPath(), "dev");
}

TEST_F(StoragePathRegistryTest, GuidsComeInByteOrder) {
    // Data1 is little-endian in memory: 0x00000100 begins with the byte 00,
    // 0x000000FF with FF, so the first sorts before the second although its
    // number is larger.
    GUID a = guid(0x100), b = guid(0xFF), c = guid(0x1);
    GUID g{};
    uint64_t s = 0, cap = 1;
    // The insertion order b, c, a and the numeric order c, b, a both differ from the expected a,
    // c, b, whose first bytes are 00, 01 and FF.
    for (const GUID* p : {&b, &c, &a}) AddStoragePathInfo(&g, p, "x", &s, &cap, 512, 0);
    std::list<GUID> all = {guid(0xABC)};  // appended to, not cleared
    GetStoragePathGUIDs(&all);
    EXPECT_EQ(all, (std::list<GUID>{guid(0xABC), a, c, b}));
}

TEST_F(StoragePathRegistryTest, ConcurrentUse) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (uint32_t t = 0; t < 4; ++t)
        threads.emplace_back([t, &wrong] {
            for (uint32_t i = 0; i < 200; ++i) {
                // `first` is t + 1, so no two threads share a path GUID and each can predict its
                // own results while the others change the registry.
                GUID g = guid(t), path = guid(i, static_cast<uint8_t>(t + 1));
                uint64_t s = i, c = i * 2;
                AddStoragePathInfo(&g, &path, "concurrent", &s, &c, 512, 0);
                CStoragePathInfo info(&path);
                if (info.IsNotFound() || info.GetStartOffset() != i) ++wrong;
                // The listing runs while other threads add and remove entries. Its content depends
                // on timing, so it is not checked.
                std::list<GUID> all;
                GetStoragePathGUIDs(&all);
                // Odd i are removed again and even i stay, which leaves 100 entries per thread and
                // the 400 counted after the join.
                if (i % 2 && !DelStoragePathInfo(&path)) ++wrong;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    std::list<GUID> all;
    GetStoragePathGUIDs(&all);
    EXPECT_EQ(all.size(), 400u);
}

}  // namespace
