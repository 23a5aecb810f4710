// Helpers of the picture-store tests: picture areas on sparse image files
// registered as picture paths, pictures as memory blocks, JPEG pictures
// made by ffmpeg, and the Python picture-file tool (tests/tools/
// picturefile.py) as the independent reader, writer and breaker of the
// picture file.
#pragma once

#include "common/text/guidtext.h"
#include "store/AVPReadWrite/PReadWrite.h"
#include "store/MemPool/MemBlockPool.h"
#include "store/StoragePath/StoragePathRegistry.h"
#include "store/StoreManager/PictureFile.h"
#include "tests/store/HDReadWrite/imagefile.h"
#include "tests/store/cardtools.h"
#include "tests/store/support/blockio.h"
#include "tests/store/storeconfig.h"
#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/imagefiles.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace picturetest {

using Bytes = std::vector<uint8_t>;

// 64 blocks: the head, one owner-table block, one index block and 61 data
// blocks of 131052 picture bytes each.
constexpr uint64_t kSmall = 8ull << 20;
constexpr uint32_t kSmallDataBlocks = 61;
constexpr uint32_t T0 = 1709287200;  // 2024-03-01 10:00:00 UTC

inline uint64_t FileTime(uint32_t seconds) { return PictureFileTime(seconds); }

using blockio::GuidText;
using blockio::Trim;

// A GUID whose first byte orders it among the paths of a test.
inline GUID PathGuid(uint8_t n) { return GUID{0x0000A000u | n, 0x1111, 0x4222, {0x83, 0x33, 0, 0, 0, 0, 0, n}}; }

// A picture area: a sparse image of its own, registered as a picture path.
struct Area {
    std::string image;
    GUID path{};
    GUID group{};
    uint64_t capacity = kSmall;

    void Register() const {
        const uint64_t start = 0;
        DelStoragePathInfo(&path);
        ASSERT_TRUE(AddStoragePathInfo(&group, &path, image.c_str(), &start, &capacity, 512, 1));
    }
    void Unregister() const { DelStoragePathInfo(&path); }
    // The area as the checker programs take it: "image|capacity".
    std::string CheckerArg() const { return image + "|" + std::to_string(capacity); }

    // picturefile.py with the area's options.
    std::string Tool(const std::string& command, const std::string& more, int* code = nullptr) const {
        return cardtools::Run("picturefile.py", command + " " + testsupport::Quote(image) + " --capacity " +
                                                    std::to_string(capacity) + " " + more,
                              code);
    }
    // `check` with --get paths; the values, one per line, trimmed.
    std::string Check(const std::string& gets) const { return Trim(Tool("check", gets)); }
    void Damage(const std::string& what, int picture = 0) const {
        int code = -1;
        Tool("damage", "--what " + what + " --picture " + std::to_string(picture), &code);
        ASSERT_EQ(code, 0) << what;
    }
    // Changes with any byte of the image (holes are skipped, so it is cheap).
    uint64_t Fingerprint() const { return testsupport::ImageFingerprint(image); }
};

// A new, empty (all-zero) area file.
inline Area MakeArea(const std::string& image, uint8_t n, uint64_t capacity = kSmall, GUID group = GUID{}) {
    imagefile::Create(image, capacity);
    Area area;
    area.image = image;
    area.path = PathGuid(n);
    area.group = group;
    area.capacity = capacity;
    return area;
}

// One picture as the Python builder takes it.
struct Picture {
    uint64_t filetime;
    Bytes data;
    uint8_t type = 0;
    GUID channel{};
};

// Lays a picture file holding the pictures over the area (picturefile.py
// build): as a flush leaves it, with `entrySize`-byte entries and status.
inline void Build(const Area& area, const std::vector<Picture>& pictures, const testsupport::TempDir& dir,
                  int entrySize = 28, int status = 1) {
    std::string args = "--entry-size " + std::to_string(entrySize) + " --status " + std::to_string(status);
    for (size_t i = 0; i < pictures.size(); ++i) {
        const std::string file = dir.file("build-" + std::to_string(i) + ".bin");
        testsupport::WriteFileText(file, std::string(pictures[i].data.begin(), pictures[i].data.end()));
        args += " --picture " + std::to_string(pictures[i].filetime) + "=" + testsupport::Quote(file) +
                ",type=" + std::to_string(pictures[i].type);
        if (!(pictures[i].channel == GUID{})) args += ",channel=" + GuidText(pictures[i].channel);
    }
    int code = -1;
    area.Tool("build", args, &code);
    ASSERT_EQ(code, 0);
}

// Runs a Python program after "from picturefile import *" (and json, random
// and SparseImage) with `args`; its output. Tests that lay or check many
// areas do it in one program: starting Python costs more than the work.
inline std::string PictureProgram(const std::string& body, const std::vector<std::string>& args = {}) {
    std::vector<std::string> all{VELARO_TEST_TOOLS};
    all.insert(all.end(), args.begin(), args.end());
    return testsupport::PythonOutput(
        "import sys, json, random\nsys.path.insert(0, sys.argv[1])\nargs = sys.argv[2:]\n"
        "from picturefile import *\nfrom sparseimage import SparseImage\n" + body,
        all);
}

// What the independent checker makes of one area.
struct Checked {
    std::vector<uint64_t> whole;  // the times of the whole pictures it lists
    size_t listed = 0;            // the pictures it lists, whole or not
    size_t orphans = 0;           // owned blocks no listed picture owns
    size_t errors = 0;            // problems of error severity
    size_t problems = 0;          // of any severity
};

// The checker over the areas ("image|capacity" each), in one program.
inline std::vector<Checked> CheckAreas(const std::vector<std::string>& areas) {
    const std::string out = PictureProgram(
        "for a in args:\n"
        "    img, cap = a.split('|')\n"
        "    r = check_picture_file(img, 0, int(cap))\n"
        "    ps = r.get('problems', [])\n"
        "    print(','.join(str(p['filetime']) for p in r.get('pictures', []) if p['whole']) or '-',\n"
        "          len(r.get('pictures', [])), r.get('orphan_blocks', 0),\n"
        "          sum(p['severity'] == 'error' for p in ps), len(ps))\n",
        areas);
    std::vector<Checked> checked;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::string whole;
        Checked c;
        in >> whole >> c.listed >> c.orphans >> c.errors >> c.problems;
        std::istringstream times(whole == "-" ? "" : whole);
        for (std::string t; std::getline(times, t, ',');) c.whole.push_back(std::stoull(t));
        checked.push_back(c);
    }
    return checked;
}

// The checker lists exactly these pictures, and each of them whole.
inline void ExpectListsWhole(const Checked& checked, const std::vector<uint64_t>& times) {
    EXPECT_EQ(checked.whole, times);
    EXPECT_EQ(checked.listed, times.size());
}

// Bytes that tell pictures apart.
inline Bytes Noise(size_t length, uint32_t seed) {
    Bytes bytes(length);
    std::mt19937 rng(seed);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

// `count` JPEG pictures of the size from ffmpeg (a noisy test picture, so
// that each differs and large sizes take several blocks).
inline std::vector<Bytes> Jpegs(const testsupport::TempDir& dir, const std::string& size, int count,
                                int noise = 40) {
    const std::string pattern = dir.file("jpeg-" + size + "-%03d.jpg");
    int code = -1;
    testsupport::RunCommand("ffmpeg -v error -y -f lavfi -i " +
                                testsupport::Quote("testsrc2=size=" + size + ":rate=5,noise=alls=" +
                                                   std::to_string(noise) + ":allf=t") +
                                " -frames:v " + std::to_string(count) + " -q:v 2 " + testsupport::Quote(pattern),
                            &code);
    std::vector<Bytes> out;
    if (code != 0) return out;
    for (int i = 1; i <= count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, ("jpeg-" + size + "-%03d.jpg").c_str(), i);
        out.push_back(testsupport::ReadFileBytes(dir.file(name)));
    }
    return out;
}

// A memory block holding the bytes, released with the object.
class Block {
public:
    explicit Block(const Bytes& bytes)
        : m_block(MemBlockCreate(bytes.data(), static_cast<uint32_t>(bytes.size()))) {}
    ~Block() {
        if (m_block) MemBlockRelease(m_block);
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    CMemBlock* get() const { return m_block; }
    CMemBlock** address() { return &m_block; }

private:
    CMemBlock* m_block;
};

// The head on the card now.
inline PictureFileHead ReadHead(const Area& area) {
    PictureFileHead head{};
    const Bytes raw = imagefile::ReadAt(area.image, 0, sizeof head);
    if (raw.size() == sizeof head) std::memcpy(&head, raw.data(), sizeof head);
    return head;
}

inline std::string Sha256(const Bytes& bytes, const testsupport::TempDir& dir) {
    const std::string file = testsupport::WriteFileText(dir.file("sha.bin"), std::string(bytes.begin(), bytes.end()));
    return Trim(testsupport::RunCommand("sha256sum " + testsupport::Quote(file) + " | cut -d' ' -f1"));
}

}  // namespace picturetest
