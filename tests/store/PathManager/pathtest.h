// Shared pieces of the path-manager tests: record regions made by
// pathcard.py (the card-image builder, which shares nothing with the store)
// and registered with the store, the store's settings and clock, an
// observer and a snapshot store that write down what they are told, and the
// file table and index files read back by the card-image checker.
#pragma once

#include "platform/win/testhooks.h"
#include "store/AVPReadWrite/HeldRepairs.h"
#include "store/Common/GuidOrder.h"
#include "store/EventManager/LogItems.h"
#include "store/StoragePath/StoragePathRegistry.h"
#include "store/StoreManager/AVPStateNotify.h"
#include "store/StoreManager/AdditionalInfoStore/AdditionalStoreManager.h"
#include "tests/store/storeconfig.h"
#include "tests/store/support/blockio.h"
#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstdint>
#include <list>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace pathtest {

using blockio::WornSectorAtNextWrite;

// 2024-03-01 10:00:00 UTC, the builder's default start.
constexpr uint32_t T0 = 1709287200u;

inline GUID Guid(uint32_t data1, uint8_t last = 1) {
    return GUID{data1, 0x1234, 0x4567, {0x89, 0xAB, 1, 2, 3, 4, 5, last}};
}
using testsupport::GuidText;

const GUID kChannelX = Guid(0x0000000Au);
const GUID kChannelY = Guid(0x0000000Bu);

// The store's settings for these regions: 4 KiB blocks, recording host or
// read-only.
inline void Configure(bool readOnly) {
    storeconfig::Apply("<CorvaneConfig><AVPParamer><BlockSize>4</BlockSize><KeyframeDensity>16</KeyframeDensity>"
                       "</AVPParamer><ReadOnly>" +
                       std::string(readOnly ? "1" : "0") + "</ReadOnly></CorvaneConfig>");
}

inline void SetNow(uint32_t seconds) {
    const uint64_t fileTime = (uint64_t(seconds) + 11644473600ull) * 10000000ull;
    platform::testhooks::SetClock([fileTime] { return fileTime; });
}
// The same in milliseconds since 1970.
inline void SetNowMs(uint64_t ms) {
    const uint64_t fileTime = (ms + 11644473600000ull) * 10000ull;
    platform::testhooks::SetClock([fileTime] { return fileTime; });
}

// One file the builder's recording used: index, times, stream type,
// status, use count.
struct BuiltFile {
    uint32_t index, start, end, stream, status, use;
};

struct Region {
    std::string image;
    GUID path{};
    std::vector<BuiltFile> files;
    // The builder's region options, for the checker.
    std::string args = "--capacity 1G --block-size 4K --file-section-len 1M";
    uint64_t capacity = 1ull << 30;

    bool Register(const GUID& group = GUID{}) const {
        const uint64_t start = 0;
        DelStoragePathInfo(&path);
        return AddStoragePathInfo(&group, &path, image.c_str(), &start, &capacity, 512, 0);
    }
    void Unregister() const {
        DelStoragePathInfo(&path);
        CHeldRepairs::DropPath(path);
    }
};

// Builds `image` from the JSON description (pathcard.py make). The region
// has 1 MiB record files of 4 KiB blocks unless the description says else.
inline Region Build(const std::string& image, const std::string& json) {
    const std::string plan = image + ".json";
    testsupport::WriteFileText(plan, json);
    int code = -1;
    const std::string out = testsupport::RunPython(
        {std::string(VELARO_SOURCE_DIR) + "/tests/store/PathManager/pathcard.py", "make", image, plan}, &code);
    Region region;
    region.image = image;
    EXPECT_EQ(code, 0) << out;
    std::istringstream lines(out);
    for (std::string word; lines >> word;) {
        if (word == "path") {
            std::string text;
            lines >> text;
            region.path = blockio::ParseGuid(text);
        } else if (word == "file") {
            BuiltFile f{};
            lines >> f.index >> f.start >> f.end >> f.stream >> f.status >> f.use;
            region.files.push_back(f);
        }
    }
    return region;
}

// The region description's common head; `rest` goes on after it (starting
// with a comma), before the closing brace.
inline std::string Plan(const std::string& rest, uint32_t seed = 1) {
    return "{\"capacity\":\"1G\",\"block_size\":\"4K\",\"file_section_len\":\"1M\",\"seed\":" + std::to_string(seed) +
           rest + "}";
}

// The checker's reading of the file table and index files (indexcard.py
// dump): "file POS INDEX START END STREAM STATUS FLAG USE", "record_log
// SLOT CHANNEL START END", ...
inline std::vector<std::string> Dump(const Region& region, const std::string& prefix) {
    const std::string out = testsupport::RunPython({std::string(VELARO_SOURCE_DIR) +
                                                        "/tests/store/EventManager/indexcard.py",
                                                    "dump", region.image, "--capacity", "1G", "--block-size", "4K",
                                                    "--file-section-len", "1M"});
    std::vector<std::string> selected;
    for (const std::string& line : testsupport::Lines(out))
        if (line.compare(0, prefix.size(), prefix) == 0) selected.push_back(line);
    std::sort(selected.begin(), selected.end());
    return selected;
}

// "file POS INDEX START END STREAM STATUS FLAG USE" of one record, as the
// dump prints it.
inline std::string FileLine(const RECFileInfo& f) {
    return "file " + std::to_string(f.dwIndex) + " " + std::to_string(f.dwIndex) + " " + std::to_string(f.dwStartTime) +
           " " + std::to_string(f.dwEndTime) + " " + std::to_string(f.StreamType) + " " + std::to_string(f.byStatus) +
           " " + std::to_string(f.byBadFlag) + " " + std::to_string(f.wUseCount);
}

inline RECFileInfo Record(const GUID& path, uint32_t index, uint32_t stream, uint8_t status, uint32_t start,
                          uint32_t end) {
    RECFileInfo r{};
    r.PathGUID = path;
    r.dwIndex = index;
    r.StreamType = stream;
    r.byStatus = status;
    r.dwStartTime = start;
    r.dwEndTime = end;
    return r;
}

// Log items as lines: "record CHANNEL START END", "detail CHANNEL TYPE
// START END".
inline std::vector<std::string> LogLines(const std::list<RecordLogItem>& records,
                                         const std::list<DetailLogItem>& details) {
    std::vector<std::string> lines;
    for (const RecordLogItem& i : records)
        lines.push_back("record " + GuidText(i.ChannelGUID) + " " + std::to_string(i.dwStartTime) + " " +
                        std::to_string(i.dwEndTime));
    for (const DetailLogItem& i : details)
        lines.push_back("detail " + GuidText(i.ChannelGUID) + " " + std::to_string(i.dwRecordType) + " " +
                        std::to_string(i.dwStartTime) + " " + std::to_string(i.dwEndTime));
    return lines;
}

// What a path manager's or record path's logs list, every channel, as
// LogLines, sorted.
template <class Logs>
std::vector<std::string> Listing(Logs& logs) {
    std::list<RecordLogItem> records;
    std::list<DetailLogItem> details;
    logs.SearchRecordLog(GUID{}, 0, 0xFFFFFFFFu, &records);
    logs.SearchDetailLog(GUID{}, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, &details);
    std::vector<std::string> lines = LogLines(records, details);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Writes down every call, one line each, in the order they came.
class Journal {
public:
    void Add(const std::string& line) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.push_back(line);
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<std::string> lines;
        lines.swap(m_lines);
        return lines;
    }
    size_t Count(const std::string& prefix) {
        std::lock_guard<std::mutex> guard(m_lock);
        return static_cast<size_t>(std::count_if(m_lines.begin(), m_lines.end(), [&](const std::string& l) {
            return l.compare(0, prefix.size(), prefix) == 0;
        }));
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

inline std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

// An observer that writes each call down as "Name ARG VALUE" (GUIDs as
// text, the record state in hex).
class RecordingObserver : public CCorvaneStateObserver {
public:
    explicit RecordingObserver(Journal* journal, const std::string& name = "") : m_journal(journal), m_name(name) {}
    void OnRecordState(const GUID* channel, RecordStateMask state) override {
        add("OnRecordState " + GuidText(*channel) + " " + Hex(state));
    }
    void OnWriteFail(const RECFileRef* file) override {
        add("OnWriteFail " + GuidText(file->PathGUID) + " " + std::to_string(file->dwIndex));
    }
    void OnOpenFileFail(const RECFileInfo* file) override {
        add("OnOpenFileFail " + GuidText(file->PathGUID) + " " + std::to_string(file->dwIndex));
    }
    void OnBadTrack(const RECFileRef* file) override {
        add("OnBadTrack " + GuidText(file->PathGUID) + " " + std::to_string(file->dwIndex));
    }
    void OnGroupFull(const GUID* group, bool on) override { add("OnGroupFull " + GuidText(*group) + " " + bit(on)); }
    void OnGroupCover(const GUID* group, bool on) override { add("OnGroupCover " + GuidText(*group) + " " + bit(on)); }
    void OnGroupNoStorage(const GUID* group, bool on) override {
        add("OnGroupNoStorage " + GuidText(*group) + " " + bit(on));
    }
    void OnPathRepairing(const GUID* path, bool on) override { add("OnPathRepairing " + GuidText(*path) + " " + bit(on)); }
    void OnPictureState(const GUID* group, bool on) override { add("OnPictureState " + GuidText(*group) + " " + bit(on)); }

private:
    static std::string bit(bool on) { return on ? "1" : "0"; }
    void add(const std::string& line) { m_journal->Add(m_name.empty() ? line : m_name + ": " + line); }

    Journal* m_journal;
    std::string m_name;
};

// A snapshot store that writes down each call; its answers to the two
// calls that can refuse are set by the test.
class RecordingSnapshotStore : public CAdditionalStoreManager {
public:
    explicit RecordingSnapshotStore(Journal* journal) : m_journal(journal) {}
    bool acceptFiles = true;
    bool repairs = true;

    bool AddAdditionalStoreFile(RECFileInfo* file) override {
        m_journal->Add("AddAdditionalStoreFile " + std::to_string(file->dwIndex) + " " + std::to_string(file->StreamType));
        return acceptFiles;
    }
    bool RepairRecord(RECFileInfo* file) override {
        m_journal->Add("RepairRecord " + std::to_string(file->dwIndex) + " " + std::to_string(file->StreamType));
        if (repairs) file->byStatus = 2;
        return repairs;
    }
    // Runs when the delete-ahead is asked for (what the caller holds then).
    std::function<void()> onDeleteAhead;

    bool DeleteAheadRecord(uint32_t from) override {
        m_journal->Add("DeleteAheadRecord " + std::to_string(from));
        if (onDeleteAhead) onDeleteAhead();
        return true;
    }
    bool DeleteRecordBefore(uint32_t time) override {
        m_journal->Add("DeleteRecordBefore " + std::to_string(time));
        return true;
    }
    bool RemoveStoreFile(const GUID&, const RECFileInfo& file, uint32_t value) override {
        m_journal->Add("RemoveStoreFile " + std::to_string(file.dwIndex) + " " + std::to_string(value));
        return true;
    }
    bool DeleteOldFileInfo(const RECFileInfo& file) override {
        m_journal->Add("DeleteOldFileInfo " + GuidText(file.PathGUID) + " " + std::to_string(file.dwIndex));
        return true;
    }
    bool RemoveStorePath(const GUID&, const GUID& path) override {
        m_journal->Add("RemoveStorePath " + GuidText(path));
        return true;
    }

private:
    Journal* m_journal;
};

// A test with its own folder, the store set up for 4 KiB blocks as a
// recording host, and the clock a day after T0.
class PathTest : public testing::Test {
protected:
    void SetUp() override {
        storeconfig::Reset();
        Configure(false);
        SetNow(T0 + 86400);
    }
    void TearDown() override {
        platform::testhooks::ClearFileFaults();
        platform::testhooks::SetClock(nullptr);
        platform::testhooks::SetMonotonicSource(nullptr);
        for (const Region& r : m_regions) r.Unregister();
        storeconfig::Reset();
    }
    // Builds and registers a region in the test's folder.
    Region Make(const std::string& name, const std::string& json, const GUID& group = GUID{}) {
        Region region = Build(m_dir.file(name), json);
        EXPECT_TRUE(region.Register(group));
        m_regions.push_back(region);
        return region;
    }

    testsupport::TempDir m_dir{"velaro", testsupport::TempDir::ForImages{}};
    std::vector<Region> m_regions;
    Journal m_journal;
};

}  // namespace pathtest
