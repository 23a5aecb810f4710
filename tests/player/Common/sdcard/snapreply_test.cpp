// Snapshot replies as they may come off a damaged card: every walk stays
// inside the bytes received.
#include <gtest/gtest.h>

#include "player/Common/sdcard/sdcard.h"

#include <cstring>

namespace {

// Builds snapshot replies byte by byte and checks that the item walk, the key parser and the plate
// reader trust no length or count beyond the bytes present. A reply is a 64-byte head with the
// extension length in its last four bytes, then the extension, then the items one after another.
// Tests damage one of these numbers and state which items, keys or characters must survive.
std::vector<uint8_t> reply(uint32_t ext, const std::vector<std::vector<uint8_t>>& items) {
    std::vector<uint8_t> r(64 + ext, 0);
    std::memcpy(r.data() + 60, &ext, 4);
    for (const auto& it : items) r.insert(r.end(), it.begin(), it.end());
    return r;
}

// The 12-byte head holds the type at byte 0 and the declared length at byte 4. Declared and actual
// length are separate so that a head can claim more data than follows it.
std::vector<uint8_t> item(uint16_t type, uint32_t declared, size_t actual) {
    std::vector<uint8_t> b(12 + actual, 0xAB);
    std::memset(b.data(), 0, 12);
    std::memcpy(b.data(), &type, 2);
    std::memcpy(b.data() + 4, &declared, 4);
    return b;
}

TEST(SnapshotReply, ItemWalkTable) {
    struct Row {
        const char* name;
        std::vector<uint8_t> r;
        std::vector<uint32_t> lengths;   // of the items found
    } rows[] = {
        {"two whole items", reply(0, {item(3, 48, 48), item(1, 10, 10)}), {48, 10}},
        {"extension skipped", reply(8, {item(1, 5, 5)}), {5}},
        {"extension past the end", reply(0, {}), {}},
        {"item longer than the reply", reply(0, {item(1, 5, 5), item(1, 1000, 20)}), {5}},
        {"length near 2^32", reply(0, {item(1, 0xFFFFFFF8u, 4)}), {}},
        {"short item head", reply(0, {std::vector<uint8_t>(11, 0)}), {}},
        {"head too short", std::vector<uint8_t>(40, 0), {}},
    };
    // An extension length that runs past the reply.
    std::memset(rows[2].r.data() + 60, 0xFF, 4);
    for (const Row& row : rows) {
        std::vector<uint32_t> got;
        for (const InfoItem& it : InfoItems(row.r)) {
            // Items point into the reply, so each must end within it. For the length 0xFFFFFFF8,
            // adding the 12-byte head in 32 bits would wrap to 4 and look harmless; the walk must
            // find no item there.
            EXPECT_LE(it.data + it.length, row.r.data() + row.r.size()) << row.name;
            got.push_back(it.length);
        }
        EXPECT_EQ(got, row.lengths) << row.name;
    }
}

TEST(SnapshotReply, KeyCountBoundedByBytes) {
    // After the 4-byte count, 29 bytes remain: two whole 12-byte keys and 5 left over. The claimed
    // 1000 keys must therefore shrink to 2.
    std::vector<uint8_t> r(4 + 2 * 12 + 5, 0);
    uint32_t count = 1000;
    std::memcpy(r.data(), &count, 4);
    EXPECT_EQ(CSdcard::ParseKeys(r).size(), 2u);
    EXPECT_TRUE(CSdcard::ParseKeys(std::vector<uint8_t>(3, 0)).empty());
}

TEST(SnapshotReply, PlateCutOnCharacterBoundary) {
    struct Row {
        const char* name;
        std::string plate;     // bytes from record byte 28
        size_t recordLength;
        std::string want;
    } rows[] = {
        {"terminated", std::string("AB123\0zz", 8), 124, "AB123"},
        {"no terminator in the record", std::string(96, 'x'), 124, std::string(96, 'x')},
        {"three-byte character cut by the record end", std::string(95, 'x') + "\xE4\xB8\xAD", 124,
         std::string(95, 'x')},
        {"item shorter than the record", "\xE4\xB8\xAD\xE4\xB8", 33, "\xE4\xB8\xAD"},
        {"no room for a plate", "", 20, ""},
    };
    for (const Row& row : rows) {
        // The buffer may be longer than the item claims. With 95 letters and a three-byte
        // character it has 126 bytes, but the record ends at 124, so only one byte of the
        // character lies inside and the whole character is dropped.
        std::vector<uint8_t> rec(std::max<size_t>(row.recordLength, 28 + row.plate.size()), 0);
        std::memcpy(rec.data() + 28, row.plate.data(), row.plate.size());
        InfoItem it{4, rec.data(), static_cast<uint32_t>(row.recordLength)};
        EXPECT_EQ(PlateText(it), row.want) << row.name;
    }
    // Code 0 maps to 3, code 3 moves down by one to 2, and 4 is outside the known codes and gives
    // -1.
    EXPECT_EQ(CSdcard::MapVehicleListType(0), 3);
    EXPECT_EQ(CSdcard::MapVehicleListType(3), 2);
    EXPECT_EQ(CSdcard::MapVehicleListType(4), -1);
}

}  // namespace
