/*
 * Checks the enciphering of byte buffers by three ways: the EncipherBytes and DecipherBytes
 * functions, objects made by CreateCipher, and creators that a CipherRegistrar puts under an
 * identifier. The fixture catches message boxes in two parallel lists, so a test can show that an
 * unknown identifier reports itself and that ordinary runs stay silent. Registered creators
 * outlive the test that added them, so such a test has to take its identifier out again.
 */
#include "common/cipher/cipherregistry.h"
#include "platform/win/messagebox.h"

#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

static_assert(std::has_virtual_destructor<CEncrypt>::value, "ciphers are deleted through CEncrypt*");

// Counts message boxes instead of printing them.
class CipherTest : public ::testing::Test {
protected:
    // The handler captures this fixture, so TearDown has to remove it; a box shown after the
    // fixture is gone would write into destroyed lists.
    void SetUp() override {
        platform::testhooks::SetMessageBoxHandler([this](const char* text, const char*, UINT type) {
            boxes.push_back(text);
            types.push_back(type);
            return IDOK;
        });
    }
    void TearDown() override { platform::testhooks::SetMessageBoxHandler(nullptr); }

    std::vector<std::string> boxes;
    std::vector<UINT> types;
};

TEST_F(CipherTest, XorTable) {
    struct Case {
        Bytes data, key, expected;
    } cases[] = {
        {{0x01, 0x02, 0x03}, {0xFF}, {0xFE, 0xFD, 0xFC}},
        // even positions take the first key byte, odd positions the second
        {{0x00, 0x00, 0x00, 0x00, 0x00}, {0x0F, 0xF0}, {0x0F, 0xF0, 0x0F, 0xF0, 0x0F}},
        {{0x10, 0x20}, {0x01, 0x02, 0x03, 0x04}, {0x11, 0x22}},
        {{}, {0xAA}, {}},
        // no key: nothing to combine with, the data stays
        {{0x01, 0x02, 0x03}, {}, {0x01, 0x02, 0x03}},
        {{}, {}, {}},
    };
    for (const auto& c : cases) {
        Bytes data = c.data;
        EncipherBytes(data, c.key, kCipherIdXOR);
        EXPECT_EQ(data, c.expected);
        // XOR is its own inverse, so a second enciphering restores the data: 0x01 with 0xFF gives
        // 0xFE, and 0xFE with 0xFF gives 0x01.
        EncipherBytes(data, c.key, kCipherIdXOR);
        EXPECT_EQ(data, c.data) << "enciphering twice restores";
    }
    EXPECT_TRUE(boxes.empty());
}

// Every registered cipher restores its data, through both entry points and
// through the objects' own operations.
TEST_F(CipherTest, EveryRegisteredCipherRoundTrips) {
    std::mt19937 rng(1234);
    const CipherCreatorMap creators = GetCipherCreatorMap();
    ASSERT_EQ(creators.count(kCipherIdXOR), 1u);
    for (const auto& entry : creators) {
        for (size_t keyLength : {1u, 2u, 3u, 16u, 1000u}) {
            // 4099 is no multiple of the key lengths above 1 (remainder 3 for 16, 99 for 1000), so
            // the data ends partway through a repeated key.
            Bytes original(4099), key(keyLength);
            for (auto& b : original) b = static_cast<uint8_t>(rng());
            for (auto& b : key) b = static_cast<uint8_t>(rng());

            Bytes data = original;
            EncipherBytes(data, key, entry.first);
            // Only XOR must change the data; another registered cipher need only restore it.
            if (entry.first == kCipherIdXOR) {
                EXPECT_NE(data, original);
            }
            DecipherBytes(data, key, entry.first);
            EXPECT_EQ(data, original) << "id " << entry.first << " key " << keyLength;

            std::unique_ptr<CEncrypt> cipher(CreateCipher(entry.first));
            ASSERT_TRUE(cipher);
            cipher->Encipher(data, key);
            cipher->Decipher(data, key);
            EXPECT_EQ(data, original);
        }
    }
    EXPECT_TRUE(boxes.empty());
}

TEST_F(CipherTest, UnknownIdentifierShowsBoxAndLeavesData) {
    for (auto run : {EncipherBytes, DecipherBytes}) {
        boxes.clear();
        Bytes data = {1, 2, 3};
        run(data, {0xFF}, 0);
        EXPECT_EQ(data, (Bytes{1, 2, 3}));
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], "CEncrypt");
        EXPECT_EQ(types[0], MB_OK);
    }
    // An identifier without a creator still yields an object, not null. The one box counted below
    // is left from the DecipherBytes pass above, as the list is cleared before each pass.
    std::unique_ptr<CEncrypt> base(CreateCipher(0x7FFFFFFF));
    ASSERT_TRUE(base);
    Bytes data = {9};
    EXPECT_EQ(base->Decipher(data, {1}), 0);
    EXPECT_EQ(data, Bytes{9});
    EXPECT_EQ(boxes.size(), 1u) << "the base Decipher shows nothing";
}

// A cipher with state of its own, destroyed by the entry points through a
// CEncrypt pointer: without a virtual destructor its buffer would leak (the
// leak checker of the sanitizer build reports it).
class CountingCipher : public CEncrypt {
public:
    CountingCipher() : m_scratch(64, 0) { ++alive; }
    ~CountingCipher() override { --alive; }
    // Adds 1 to each byte (255 wraps to 0) and ignores the key. A second run would not undo the
    // first, so {1, 2} becoming {2, 3} shows exactly one run.
    int Encipher(Bytes& data, const Bytes&) override {
        for (auto& b : data) b = static_cast<uint8_t>(b + 1);
        return 0;
    }
    static int alive;

private:
    Bytes m_scratch;
};
int CountingCipher::alive = 0;

CEncrypt* createCounting() { return new CountingCipher; }
CEncrypt* createNull() { return nullptr; }

TEST_F(CipherTest, RegistrarReplacesAndCipherIsDestroyed) {
    const int32_t id = 0x7001;
    CipherRegistrar first(id, createNull);
    Bytes data = {1, 2};
    EncipherBytes(data, {0}, id);  // no cipher made: nothing runs
    EXPECT_EQ(data, (Bytes{1, 2}));

    CipherRegistrar second(id, createCounting);
    EncipherBytes(data, {0}, id);
    EXPECT_EQ(data, (Bytes{2, 3}));
    // The changed data proves that an object was made, so 0 here means it was destroyed too.
    EXPECT_EQ(CountingCipher::alive, 0);
    // Left registered, this cipher would fail the round-trip test if that ran later, since it has
    // no Decipher to undo its Encipher.
    GetCipherCreatorMap().erase(id);
    EXPECT_TRUE(boxes.empty());
}

}  // namespace
