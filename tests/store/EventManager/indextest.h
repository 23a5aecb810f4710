// Shared pieces of the index-file tests: record regions made and read back by
// indexcard.py (the card-image builder and checker, which share nothing with
// the store), the read-only setting, and the store's in-memory indexes
// printed in the checker's lines.
#pragma once

#include "common/text/guidtext.h"
#include "platform/win/testhooks.h"
#include "store/EventManager/RecordInfoManagerHD.h"
#include "store/StoreManager/AVPParameter.h"
#include "tests/store/storeconfig.h"
#include "tests/support/command.h"
#include "tests/support/guidtext.h"
#include "tests/support/imagefiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace indextest {

constexpr uint64_t KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024;

inline std::string Tool() { return std::string(VELARO_SOURCE_DIR) + "/tests/store/EventManager/indexcard.py"; }

// Runs indexcard.py with the arguments; fails the test when it fails.
inline std::string RunTool(const std::string& args, int* exitCode = nullptr) {
    int code = 0;
    std::string out = testsupport::RunPythonWords(Tool(), args, &code);
    if (exitCode)
        *exitCode = code;
    else
        EXPECT_EQ(code, 0) << out;
    return out;
}

// From now on the sector of the card's next write refuses every write (a
// bad sector: the flush after each refusal goes through, and the write
// tried again after it is refused too); *first gets that write's offset.
inline void RefuseSectorOfNextWrite(uint32_t sector, std::shared_ptr<uint64_t> first) {
    *first = UINT64_MAX;
    platform::testhooks::InjectWriteFaultWhere(
        [sector, first](const std::string& path, uint64_t offset, uint64_t) {
            if (path.find("card.img") == std::string::npos) return false;
            if (*first == UINT64_MAX) *first = offset;
            return offset / sector == *first / sector;
        },
        ERROR_CRC);
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// The lines of a dump that start with `prefix`, sorted.
inline std::vector<std::string> Select(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
    std::sort(out.begin(), out.end());
    return out;
}

using testsupport::GuidText;

inline GUID Channel(uint32_t n) { return GUID{0xC0000000u + n, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, uint8_t(n)}}; }

inline std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out.empty() ? "-" : out;
}

// The store's indexes in the lines of indexcard.py's dump, sorted.
inline std::vector<std::string> IndexLines(CRecordLogHD& log) {
    std::vector<std::string> out;
    for (const auto& channel : log.GetChannels())
        for (const auto& e : channel.second)
            out.push_back("record_log " + std::to_string(e.second.dwSlot) + " " + GuidText(channel.first) + " " +
                          std::to_string(e.first) + " " + std::to_string(e.second.dwEndTime));
    std::sort(out.begin(), out.end());
    return out;
}

inline std::vector<std::string> IndexLines(CRecordDetailLogHD& log) {
    std::vector<std::string> out;
    for (const auto& type : log.GetChannels())
        for (const auto& channel : type.second)
            for (const auto& e : channel.second)
                out.push_back("detail_log " + std::to_string(e.second.dwSlot) + " " + GuidText(channel.first) + " " +
                              std::to_string(type.first) + " " + std::to_string(e.first) + " " +
                              std::to_string(e.second.dwEndTime));
    std::sort(out.begin(), out.end());
    return out;
}

inline std::vector<std::string> IndexLines(CRecordTagHD& tags) {
    std::vector<std::string> out;
    for (const auto& channel : tags.GetTags())
        for (const auto& e : channel.second)
            out.push_back("tags " + std::to_string(e.first) + " " + GuidText(channel.first) + " " +
                          std::to_string(e.second.dwTime) + " " + Hex(RecordTagName(e.second)));
    std::sort(out.begin(), out.end());
    return out;
}

inline void SetReadOnly(bool on) {
    storeconfig::Apply(on ? "<CorvaneConfig><ReadOnly>1</ReadOnly></CorvaneConfig>"
                          : "<CorvaneConfig><ReadOnly>0</ReadOnly></CorvaneConfig>");
}

// A test with a 1 GiB record region (the player's settings: 2 MiB areas,
// 8 files) in a sparse image of its own, the clock at a fixed moment and
// the recording behaviour (not read-only).
class RegionTest : public testing::Test {
protected:
    static constexpr uint32_t kNow = 2000000000u;

    void SetUp() override {
        storeconfig::Reset();
        SetNow(kNow);
        m_image = m_dir.file("card.img");
    }
    void TearDown() override {
        platform::testhooks::ClearFileFaults();
        platform::testhooks::SetClock(nullptr);
        storeconfig::Reset();
    }

    static void SetNow(uint32_t seconds) {
        const uint64_t fileTime = (uint64_t(seconds) + 11644473600ull) * 10000000ull;
        platform::testhooks::SetClock([fileTime] { return fileTime; });
    }

    std::string regionArgs() const {
        return testsupport::Quote(m_image) + " --capacity " + std::to_string(m_capacity) + " --offset " +
               std::to_string(m_offset) + " --sector " + std::to_string(m_sector);
    }
    // Formats the region; `extra` adds indexcard.py make options.
    void Make(const std::string& extra = "") {
        const uint64_t size = m_offset + m_capacity + m_tail;
        RunTool("make " + regionArgs() + " --image-size " + std::to_string(size) + " " + extra);
    }
    std::vector<std::string> Dump() { return Lines(RunTool("dump " + regionArgs())); }
    // Breaks the region in a named way of the card-image builder.
    void Damage(const std::string& what) {
        int code = 0;
        const std::string out = testsupport::RunPythonWords(std::string(VELARO_TEST_TOOLS) + "/cardbuild.py",
                                                            "damage " + regionArgs() + " --what " + what, &code);
        ASSERT_EQ(code, 0) << out;
    }
    bool Open(CRecordInfoManagerHD& m) { return m.Open(m_image.c_str(), m_offset, m_capacity, m_sector); }

    testsupport::TempDir m_dir{"velaro", testsupport::TempDir::ForImages{}};
    std::string m_image;
    uint64_t m_offset = 1 * MiB;
    uint64_t m_capacity = 1 * GiB;
    uint64_t m_tail = 1 * MiB;
    uint32_t m_sector = 512;
};

}  // namespace indextest
