// Helpers of the snapshot-store tests: the Python snapshot tool
// (tests/tools/snapshotfile.py) as the independent builder of frames and
// snapshot files and as their reader, hex for the lines it prints, and
// memory blocks holding frames.
#pragma once

#include "platform/win/testhooks.h"
#include "store/MemPool/MemBlockPool.h"
#include "store/StoreManager/AdditionalInfoStore/AdditionalInfoStoreBase.h"
#include "tests/store/storeconfig.h"
#include "tests/store/support/blockio.h"
#include "tests/support/files.h"
#include "tests/support/command.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace snapshottest {

using Bytes = std::vector<uint8_t>;

// 2024-03-01 10:00:00 UTC in seconds and in snapshot microseconds.
constexpr uint32_t T0 = 1709287200u;
constexpr uint64_t US0 = uint64_t(T0) * 1000000u;

// Runs a Python program after "from snapshotfile import *" (with json,
// random, hashlib and SparseImage) with `args`; its output.
inline std::string SnapshotProgram(const std::string& body, const std::vector<std::string>& args = {}) {
    std::vector<std::string> all{VELARO_TEST_TOOLS};
    all.insert(all.end(), args.begin(), args.end());
    return testsupport::PythonOutput("import sys, json, random, hashlib\nsys.path.insert(0, sys.argv[1])\n"
                                     "args = sys.argv[2:]\nfrom snapshotfile import *\n"
                                     "from sparseimage import SparseImage\n" +
                                         body,
                                     all);
}

// "-" is no bytes.
inline Bytes Unhex(const std::string& text) {
    Bytes out;
    if (text == "-") return out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string Hex(const uint8_t* data, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out.empty() ? "-" : out;
}

inline std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// A memory block holding the bytes, cut into nodes of `piece` bytes (0:
// one node), released with the object.
class Block {
public:
    explicit Block(const Bytes& bytes, size_t piece = 0) {
        const size_t first = piece && piece < bytes.size() ? piece : bytes.size();
        m_block = MemBlockCreate(bytes.data(), static_cast<uint32_t>(first));
        for (size_t at = first; at < bytes.size(); at += piece) {
            const size_t n = std::min(piece, bytes.size() - at);
            MemBlockAppend(m_block, bytes.data() + at, static_cast<uint32_t>(n));
        }
    }
    ~Block() {
        if (m_block) MemBlockRelease(m_block);
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    CMemBlock* get() const { return m_block; }

private:
    CMemBlock* m_block = nullptr;
};


// Files of 2 MiB: five data blocks each.
constexpr const char* kConfig =
    "<CorvaneConfig><AVPParamer><BlockSize>256</BlockSize><FileSectionLen>2</FileSectionLen>"
    "<MaxHDRemainderLen>64</MaxHDRemainderLen><MinHDLen>1024</MinHDLen><KeyframeDensity>16</KeyframeDensity>"
    "</AVPParamer><ReadOnly>%d</ReadOnly></CorvaneConfig>";

inline void Configure(bool readOnly) {
    char text[512];
    std::snprintf(text, sizeof text, kConfig, readOnly ? 1 : 0);
    storeconfig::Apply(text);
}

// A path manager that hands out the files of `free` in order and writes
// down what it is told; the host's observer calls go to `heard` as
// "OnBadTrack N" and "OnWriteFail N". A table entry of a file in
// `failTable` does not take.
class FakeHost : public CAdditionalFileHost {
public:
    GUID path{};
    std::vector<uint32_t> free;
    std::vector<std::string> journal;
    std::vector<std::string> heard;
    // (file, status) of table entries that do not take.
    std::vector<std::pair<uint32_t, uint8_t>> failTable;
    // (file, status) of table entries refused so many times, then taken.
    std::map<std::pair<uint32_t, uint8_t>, uint32_t> refuseTable;
    std::vector<uint32_t> removed;
    // The table as the card holds it: the entries that took, by file.
    std::map<uint32_t, RECFileInfo> table;

    bool GetRECFile(const GUID&, RECFileInfo* file) override {
        std::lock_guard<std::mutex> lock(m_lock);
        if (free.empty()) return false;
        *file = RECFileInfo{};
        file->PathGUID = path;
        file->dwIndex = free.front();
        free.erase(free.begin());
        return true;
    }
    bool UpdateRECFile(const GUID&, const RECFileInfo& file, uint32_t value) override {
        std::lock_guard<std::mutex> lock(m_lock);
        journal.push_back(std::to_string(file.dwIndex) + " status " + std::to_string(file.byStatus) + " type " +
                          std::to_string(file.StreamType) + " value " + std::to_string(value));
        if (std::find(failTable.begin(), failTable.end(), std::make_pair(file.dwIndex, file.byStatus)) !=
            failTable.end())
            return false;
        auto refused = refuseTable.find(std::make_pair(file.dwIndex, file.byStatus));
        if (refused != refuseTable.end() && refused->second > 0) {
            --refused->second;
            return false;
        }
        table[file.dwIndex] = file;
        return true;
    }
    void RemoveFile(const GUID&, const RECFileInfo& file) override {
        std::lock_guard<std::mutex> lock(m_lock);
        removed.push_back(file.dwIndex);
    }
    void WriteFailed(const GUID& at, uint32_t index, bool badTrack) override {
        std::lock_guard<std::mutex> lock(m_lock);
        EXPECT_EQ(at, path);
        heard.push_back(std::string(badTrack ? "OnBadTrack " : "OnWriteFail ") + std::to_string(index));
    }

private:
    std::mutex m_lock;
};

// Frames with one to four faces and vehicles and images from 50 bytes to
// 600 KiB, written to args[0] as u32 length + bytes. Snap times a second
// apart, but frames 5 and 6 share theirs.
constexpr const char* kFrames = R"PY(
rng = random.Random(int(args[2]))
T = int(args[1])
out = open(args[0], "wb")
for n in range(int(args[3])):
    parts = []
    for k in range(rng.randint(1, 4)):
        size = rng.choice([50, 2000, 90000, 300000, 600000]) if k == 0 else rng.randint(50, 3000)
        size = min(size, int(args[4]))
        image = bytes(rng.getrandbits(8) for _ in range(64)) * (size // 64 + 1)
        rid = n * 10 + k + 1
        parts.append(face(rid, image[:size]) if rng.random() < 0.6 else vehicle(rid, image[:size]))
    t = T + (5 if n == 6 else n) * 1000000
    data = frame(t, parts, extension=bytes(rng.getrandbits(8) for _ in range(rng.randint(0, 20))))
    out.write(len(data).to_bytes(4, "little") + data)
)PY";


// 100 frames of 100 faces and vehicles each (ids n * 100 + k + 1, images of
// 20 to 60 bytes), snap times a second apart from args[1] µs, written to
// args[0] as u32 length + bytes: a file's index fills before its blocks do.
constexpr const char* kCrowdedFrames = R"PY(
rng = random.Random(5)
with open(args[0], 'wb') as out:
    for n in range(100):
        parts = [(face if rng.random() < 0.6 else vehicle)(n * 100 + k + 1,
                 rng.randbytes(rng.randint(20, 60))) for k in range(100)]
        data = frame(int(args[1]) + n * 1000000, parts)
        out.write(len(data).to_bytes(4, 'little') + data)
)PY";

// A camera's frames of one kind, one record each of `args[4]` to `args[5]`
// bytes, snap times `args[3]` microseconds apart, written to args[0] as
// u32 length + bytes.
constexpr const char* kStreamFrames = R"PY(
rng = random.Random(int(args[1]))
out = open(args[0], "wb")
for n in range(int(args[2])):
    size = rng.randint(int(args[4]), int(args[5]))
    image = bytes(rng.getrandbits(8) for _ in range(64)) * (size // 64 + 1)
    record = face(n + 1, image[:size]) if args[6] == "face" else vehicle(n + 1, image[:size])
    data = frame(int(args[7]) + n * int(args[3]), [record])
    out.write(len(data).to_bytes(4, "little") + data)
)PY";

// The files placed by args[1] (parse_places: "region:CAPACITY:LENGTH:N,..."
// or "OFFSET:LENGTH,...") in that order against the frames of args[2]:
// "lost N" frames not whole on the card, "unreadable N" index entries
// naming no whole frame handed in, "unlisted N" whole frames whose ids
// have no entry, then each error the tool finds.
constexpr const char* kLossCheck = R"PY(
frames = read_frame_file(args[2])
report = check_files(args[0], parse_places(args[1]))
wanted = {hashlib.sha256(f).hexdigest() for f in frames}
whole = [f for f in report["frames"] if f["sha256"] in wanted]
print("lost", len(wanted - {f["sha256"] for f in whole}))
keys = {(f["snap_time"], i, f["file"], f["block"]) for f in whole for i in f["ids"]}
entries = {(e["snap_time"], e["id"], k, e["block"]) for k, fi in enumerate(report["files"])
           for e in fi.get("index", []) if e["snap_time"] and e["id"]}
print("unreadable", len(entries - keys))
print("unlisted", len(keys - entries), *sorted({(k[2], k[3]) for k in keys - entries}))
for pr in report["problems"]:
    if pr["severity"] == "error":
        print("error", pr["code"], pr.get("where", ""))
)PY";

// `needle` (not empty) lies somewhere in `hay`. Searched by the C library,
// not by std::search in the test's own code, which under the sanitizers
// checks every byte it compares (most of the damage tests' time there).
inline bool Contains(const Bytes& hay, const Bytes& needle) {
    return !needle.empty() && ::memmem(hay.data(), hay.size(), needle.data(), needle.size()) != nullptr;
}

// The frames of a file written as u32 length + bytes.
inline std::vector<Bytes> ReadFrames(const std::string& file) {
    const Bytes raw = testsupport::ReadFileBytes(file);
    std::vector<Bytes> frames;
    for (size_t p = 0; p + 4 <= raw.size();) {
        uint32_t n;
        std::memcpy(&n, raw.data() + p, 4);
        frames.emplace_back(raw.begin() + p + 4, raw.begin() + p + 4 + n);
        p += 4 + n;
    }
    return frames;
}


// A record region of a card image with 2 MiB files, registered with the
// store, the fake path manager over it and the store's clock at `now`.
class SnapshotRegionTest : public ::testing::Test {
protected:
    void SetUp() override {
        Configure(false);
        platform::testhooks::SetClock([this] { return (uint64_t(now) + 11644473600ull) * 10000000ull; });
        region = blockio::BuildRegion(dir.file("rec.img"), 256, "--file-section-len 2M");
        ASSERT_FALSE(IsNullGUID(region.path));
        ASSERT_TRUE(region.Register());
        host.path = region.path;
    }
    void TearDown() override {
        region.Unregister();
        platform::testhooks::SetClock({});
        Configure(false);
    }
    // kFrames with images up to `cap` bytes, kept in `frameFile`.
    std::vector<Bytes> MakeFrames(int count, int seed, int cap = 1 << 20) {
        const std::string file = dir.file("frames.bin");
        SnapshotProgram(kFrames, {file, std::to_string(US0), std::to_string(seed), std::to_string(count),
                                  std::to_string(cap)});
        frameFile = file;
        return ReadFrames(file);
    }
    // The files the stores took, in order, as the checker's list.
    std::string TakenFiles() const {
        std::string list;
        for (const std::string& line : host.journal) {
            const std::vector<std::string> w = Words(line);
            if (w.size() >= 3 && w[1] == "status" && w[2] == "1" && list.find(w[0]) == std::string::npos)
                list += (list.empty() ? "" : ",") + w[0];
        }
        return list;
    }

    testsupport::TempDir dir{"velaro", testsupport::TempDir::ForImages{}};
    blockio::Region region;
    FakeHost host;
    std::atomic<uint32_t> now{T0 + 100};
    std::string frameFile;
};

}  // namespace snapshottest
