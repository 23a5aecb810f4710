// The readers of older-layout (V3) card folders against the card tool's own
// reading of the same folders (tests/tools/v3card.py check and es, through
// v3files_oracle.py): built folders of every kind, one folder per named
// damage, seeks into later data files; then the layout's boundaries on
// bytes made here, read failures, and the card left as it was (bytes, file
// times, no file added).
#include "player/Velaro/V3Files.h"

#include "platform/win/testhooks.h"
#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

using testsupport::TempDir;

namespace {

std::string Oracle() { return std::string(VELARO_SOURCE_DIR) + "/tests/player/Velaro/v3files_oracle.py"; }

std::string RunOracle(const std::string& command, const std::string& out) {
    int status = -1;
    std::string text = testsupport::RunPython({Oracle(), VELARO_TEST_TOOLS, command, out}, &status);
    EXPECT_EQ(status, 0) << "v3files_oracle.py " << command << " failed";
    return text;
}

std::string Sha256(const uint8_t* data, size_t size) {
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<int>(size));
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

// A frame's line as the oracle writes it.
void FrameLine(std::ostream& out, const _sd_dat_info& f) {
    const _sd_dat_index e = f.index;
    out << " frame " << f.fileNumber << ' ' << +e.kind << ' ' << +e.keyFrame << ' ' << f.payloadLength << ' ' << e.width
        << ' ' << e.height << ' ' << e.time << ' ' << e.codec << ' ' << f.payloadOffset << ' '
        << Sha256(f.payload, static_cast<size_t>(f.payloadLength)) << '\n';
}

// What the readers give for a card folder, in the oracle's lines: the
// recordings of Event1, 4, 8 with the frames each plays from its start,
// then the pictures of the three picture files with their bytes.
std::string ReadCard(const std::string& root) {
    std::ostringstream out;
    std::vector<MY_EVENT_FILE_INFO_EX> records;
    for (uint32_t type : v3card::kEventTypes) v3card::ReadEventFile(root, type, &records);
    for (const MY_EVENT_FILE_INFO_EX& r : records) {
        out << "rec " << r.dwEventType << ' ' << r.wStartFileNo << ' ' << r.wEndFileNo << ' ' << +r.ullStartTime << ' '
            << +r.ullEndTime << '\n';
        v3card::RecordingFrames frames(root, r.wStartFileNo, r.wEndFileNo, r.ullStartTime, r.ullEndTime);
        _sd_dat_info f;
        while (frames.Next(&f)) {
            EXPECT_EQ(f.payload[f.payloadLength], 0) << "the byte after a payload";
            FrameLine(out, f);
            v3card::FreeFrame(&f);
        }
    }
    std::vector<_sd_dat_info> pictures;
    for (int n = 1; n <= v3card::kPictureFiles; ++n) v3card::ReadPictureFile(root, n, &pictures);
    for (const _sd_dat_info& p : pictures) {
        uint8_t* data = nullptr;
        int length = -1;
        const _sd_dat_index e = p.index;
        EXPECT_TRUE(v3card::ReadPicture(root, p, &data, &length)) << "picture at " << +p.payloadOffset;
        out << "pic " << p.fileNumber << ' ' << p.eventType << ' ' << +e.kind << ' ' << e.time << ' ' << p.payloadLength
            << ' ' << p.payloadOffset << ' ' << (data ? Sha256(data, static_cast<size_t>(length)) : "none") << '\n';
        if (data) {
            EXPECT_EQ(data[length], 0) << "the byte after a picture";
        }
        delete[] data;
    }
    return out.str();
}

// Builds the oracle's folders of `command` in `dir`, reads each and compares
// it with what the oracle states; then the card files must be as they were.
void ReadAllAsStated(const std::string& command, const TempDir& dir) {
    const std::vector<std::string> folders = testsupport::Lines(RunOracle(command, dir.path()));
    ASSERT_FALSE(folders.empty());
    const std::string before = RunOracle("state", dir.path());
    for (const std::string& name : folders) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadCard(dir.file(name)), testsupport::ReadFileText(dir.file(name + ".expected")));
    }
    EXPECT_EQ(RunOracle("state", dir.path()), before) << "sizes, sha256, mtime, atime of the card files";
}

}  // namespace

// Plain, upper-case names, preallocated files, a recording over three data
// files, every codec, an empty card, Event4 missing, a data file missing in
// the middle of a recording, payloads past 4 GiB into their files.
TEST(V3Files, BuiltFoldersReadAsTheToolReadsThem) {
    TempDir dir("v3files");
    ReadAllAsStated("cases", dir);
}

// Each damage of the card tool: the bad entry skipped or the entries ended
// as the layout says, the later ones still read. Under AddressSanitizer this
// is also the test that nothing reads outside what it was given.
TEST(V3Files, DamagedFoldersReadAsTheToolReadsThem) {
    TempDir dir("v3files");
    ReadAllAsStated("damages", dir);
}

// A recording over three data files played from a time inside the second
// and the third: the files before hand on nothing and pass the start on.
// After the player's first-frame rule (frames up to the first video key
// dropped; an audio entry does not end the wait) the video access units and
// the voice samples are the tool's `es` streams.
TEST(V3Files, SeeksIntoLaterDataFiles) {
    TempDir dir("v3files");
    const std::vector<std::string> seeks = testsupport::Lines(RunOracle("seeks", dir.path()));
    ASSERT_EQ(seeks.size(), 5u);
    const std::string root = dir.file("seeks");
    std::vector<MY_EVENT_FILE_INFO_EX> records;
    for (uint32_t type : v3card::kEventTypes) ASSERT_TRUE(v3card::ReadEventFile(root, type, &records));
    ASSERT_EQ(records.size(), 1u);
    const MY_EVENT_FILE_INFO_EX rec = records[0];
    const std::string before = RunOracle("state", dir.path());
    for (const std::string& line : seeks) {
        SCOPED_TRACE(line);
        std::istringstream in(line);
        std::string word;
        int k = -1, firstFile = -1;
        uint64_t at = 0;
        in >> word >> k >> at >> firstFile;
        v3card::RecordingFrames frames(root, rec.wStartFileNo, rec.wEndFileNo, at, rec.ullEndTime);
        std::string video, samples;
        bool waiting = true;
        int keyFile = 0;
        _sd_dat_info f;
        while (frames.Next(&f)) {
            if (waiting && f.index.kind == 0 && f.index.keyFrame) {
                waiting = false;
                keyFile = f.fileNumber;
            }
            if (!waiting && f.index.kind == 0) video.append(reinterpret_cast<char*>(f.payload), f.payloadLength);
            // Voice frames: u16 0, u16 whose low byte counts 16-bit words,
            // the words.
            for (int32_t pos = 0; !waiting && f.index.kind == 1 && pos + 4 <= f.payloadLength;) {
                const int32_t bytes = 2 * f.payload[pos + 2];
                samples.append(reinterpret_cast<char*>(f.payload) + pos + 4, std::min(bytes, f.payloadLength - pos - 4));
                pos += 4 + bytes;
            }
            v3card::FreeFrame(&f);
        }
        EXPECT_EQ(keyFile, firstFile) << "data file of the first key frame";
        EXPECT_TRUE(video == testsupport::ReadFileText(dir.file("seek-" + std::to_string(k) + ".video")))
            << "video of " << video.size() << " bytes";
        EXPECT_TRUE(samples == testsupport::ReadFileText(dir.file("seek-" + std::to_string(k) + ".audio")))
            << "samples: " << samples.size() << " bytes";
    }
    EXPECT_EQ(RunOracle("state", dir.path()), before);
}

namespace {

void PutLe(std::vector<uint8_t>* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

struct EventRow {
    uint16_t first;
    uint64_t start;
    uint32_t stamp;
    uint32_t stamp2;
};

// An event file: u32 0, the stamp, 28-byte entries (last file = first,
// end = start + 1).
std::vector<uint8_t> EventBytes(uint32_t stamp, const std::vector<EventRow>& rows) {
    std::vector<uint8_t> out;
    PutLe(&out, 0, 4);
    PutLe(&out, stamp, 4);
    for (const EventRow& r : rows) {
        PutLe(&out, r.first, 2);
        PutLe(&out, r.start, 8);
        PutLe(&out, r.stamp, 4);
        PutLe(&out, r.first, 2);
        PutLe(&out, r.start + 1, 8);
        PutLe(&out, r.stamp2, 4);
    }
    return out;
}

// Builds a card with the card tool; its manifest's values that `get` names.
std::string BuildCard(const std::string& root, const std::vector<std::string>& args) {
    std::vector<std::string> all{testsupport::TestTool("v3card.py"), "build", root};
    all.insert(all.end(), args.begin(), args.end());
    int status = -1;
    std::string out = testsupport::RunPython(all, &status);
    EXPECT_EQ(status, 0) << "v3card.py build failed";
    return out;
}

std::vector<uint64_t> Times(v3card::DataFileFrames& frames) {
    std::vector<uint64_t> times;
    _sd_dat_info f;
    while (frames.Next(&f)) {
        times.push_back(+f.index.time);
        v3card::FreeFrame(&f);
    }
    return times;
}

}  // namespace

// The end rule of event files and the skipping of empty entries, on bytes
// made here; the entries are read in blocks, so a long file crosses them.
TEST(V3Files, EventEntriesEndWhereTheStampsSay) {
    const uint32_t S = 0x5A17C0DE;
    std::vector<EventRow> many;
    for (uint16_t i = 1; i <= 600; ++i) many.push_back({i, i, S, S});
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<uint64_t> starts;
    } cases[] = {
        {"the second of three empty", EventBytes(S, {{1, 1, S, S}, {0, 2, S, S}, {3, 3, S, S}}), {1, 3}},
        {"the third with another stamp at 10", EventBytes(S, {{1, 1, S, S}, {2, 2, S, S}, {3, 3, S ^ 1, S}}), {1, 2}},
        {"the third with another stamp at 24", EventBytes(S, {{1, 1, S, S}, {2, 2, S, S}, {3, 3, S, S ^ 1}}), {1, 2}},
        {"an entry after the end entry", EventBytes(S, {{1, 1, S, S}, {2, 2, 0, 0}, {3, 3, S, S}}), {1}},
        {"file stamp 0", EventBytes(0, {{1, 1, 0, 0}, {2, 2, 0, 0}}), {}},
        {"no entries", EventBytes(S, {}), {}},
        {"600 entries", EventBytes(S, many), {}},
    };
    for (uint64_t i = 1; i <= 600; ++i) cases[6].starts.push_back(i);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t cut : {size_t(0), size_t(10)}) {
            // Cut inside the last entry, that entry is lost too (every row's
            // start is its number from 1).
            std::vector<uint8_t> bytes = c.bytes;
            std::vector<uint64_t> want = c.starts;
            if (cut) {
                const uint64_t rows = (bytes.size() - v3card::kEventHeadSize) / v3card::kEventEntrySize;
                if (rows == 0) continue;
                bytes.resize(bytes.size() - cut);
                if (!want.empty() && want.back() == rows) want.pop_back();
            }
            v3card::MemorySource source(bytes.data(), bytes.size());
            std::vector<MY_EVENT_FILE_INFO_EX> got;
            EXPECT_TRUE(v3card::ReadEventEntries(source, 4, &got));
            std::vector<uint64_t> starts;
            for (const MY_EVENT_FILE_INFO_EX& r : got) {
                starts.push_back(+r.ullStartTime);
                EXPECT_EQ(+r.dwEventType, 4u);
            }
            EXPECT_EQ(starts, want) << "cut " << cut;
        }
    }
    const std::vector<uint8_t> head = EventBytes(S, {{1, 1, S, S}});
    for (size_t size : {size_t(0), size_t(4), size_t(7)}) {
        v3card::MemorySource source(head.data(), size);
        std::vector<MY_EVENT_FILE_INFO_EX> got;
        EXPECT_TRUE(v3card::ReadEventEntries(source, 1, &got));
        EXPECT_TRUE(got.empty()) << "a head of " << size << " bytes";
    }
}

// Where a payload may lie: after its own entry and inside the file, in
// 64-bit offsets; its length must fit the records' signed 32 bits.
TEST(V3Files, PayloadBounds) {
    const uint64_t G = 1ull << 30;
    struct Case {
        uint64_t size;
        uint32_t number;
        int64_t offset;
        uint32_t length;
        bool inFile;
    } cases[] = {
        {1000, 0, 38, 962, true},     // right after entry 0, to the end of the file
        {1000, 0, 37, 10, false},     // one byte inside entry 0
        {1000, 1, 72, 10, true},      // right after entry 1
        {1000, 1, 71, 10, false},     // inside entry 1
        {1000, 0, 38, 963, false},    // one byte past the end
        {1000, 0, 1000, 0, true},     // empty, at the end
        {1000, 0, 1001, 0, false},    // past the end
        {1000, 0, -16, 10, false},    // position past the file's size
        {1000, 0, 900, 0xFFFFFFFFu, false},
        {5 * G, 0, int64_t(4 * G + 5), 1000, true},  // past 4 GiB
        {5 * G, 0, int64_t(5 * G - 10), 11, false},
        {5 * G, 0, 38, 0x80000000u, false},          // inside the file, longer than a record holds
        {5 * G, 0, 38, 0x7FFFFFFFu, true},
        {1000, 0xFFFFFFFFu, 900, 10, false},         // entry numbers do not wrap
    };
    for (const Case& c : cases)
        EXPECT_EQ(v3card::PayloadInFile(c.size, c.number, c.offset, c.length), c.inFile)
            << "size " << c.size << ", entry " << c.number << ", offset " << c.offset << ", length " << c.length;
}

// One data file of frames at 10, 20, 30 and 40 s: a frame at or after the
// start is handed on, and the entry at the end time closes the file.
TEST(V3Files, OneDataFileFromAStartToAnEnd) {
    TempDir dir("v3files");
    const std::string root = dir.file("card");
    BuildCard(root, {"--recording", "start=10,fps=1/10,seconds=40,gop=1,audio=0", "--get", "recordings.0.end"});
    const uint64_t s = 1000000;
    struct Case {
        uint64_t start, end;
        std::vector<uint64_t> times;
    } cases[] = {
        {20 * s, 30 * s, {20 * s, 30 * s}},
        {0, 40 * s, {10 * s, 20 * s, 30 * s, 40 * s}},
        {25 * s, 35 * s, {30 * s, 40 * s}},  // the end on no frame: to the file's end
        {10 * s, 10 * s, {10 * s}},
        {41 * s, 50 * s, {}},
        {0, 5 * s, {10 * s, 20 * s, 30 * s, 40 * s}},
    };
    for (const Case& c : cases) {
        v3card::DataFileFrames frames(root, 1, c.start, c.end);
        ASSERT_TRUE(frames.Opened());
        EXPECT_EQ(Times(frames), c.times) << c.start << ".." << c.end;
        EXPECT_EQ(frames.HandedOn(), !c.times.empty());
        if (!c.times.empty()) {
            EXPECT_EQ(frames.LastTime(), c.times.back());
        }
        EXPECT_FALSE(frames.Failed());
    }
    v3card::DataFileFrames missing(root, 2, 0, 40 * s);
    EXPECT_FALSE(missing.Opened());
    EXPECT_TRUE(Times(missing).empty());
}

// Names are found exactly first, then ignoring case; folders are no files.
TEST(V3Files, CardFileNames) {
    TempDir dir("v3files");
    for (const char* name : {"Event1", "EVENT1", "event4", "PIC00001.DAT"})
        testsupport::WriteFileText(dir.file(name), name);
    std::filesystem::create_directory(dir.file("Pic00002.dat"));
    struct Case {
        std::string name, found;
    } cases[] = {
        {"Event1", "Event1"}, {"Event4", "event4"}, {"Event8", ""},
        {"Pic00001.dat", "PIC00001.DAT"}, {"Pic00002.dat", ""}, {"Pic00003.dat", ""},
    };
    for (const std::string& root : {dir.path(), dir.path() + "/"}) {
        for (const Case& c : cases) {
            const std::string path = v3card::FindCardFile(root, c.name);
            EXPECT_EQ(path, c.found.empty() ? "" : dir.file(c.found)) << c.name;
        }
    }
}

// The marker files: up to four bytes, little-endian, into the low bytes of
// the value; found ignoring case; a missing one leaves the value alone.
TEST(V3Files, MarkerFiles) {
    TempDir dir("v3files");
    testsupport::WriteFileText(dir.file("RecTime"), std::string("\x01\x02\x03\x04\x05\x06", 6));
    testsupport::WriteFileText(dir.file("PICTIME"), std::string("\x11\x22", 2));
    testsupport::WriteFileText(dir.file("Empty"), "");
    struct Case {
        const char* name;
        bool found;
        uint32_t value;
    } cases[] = {
        {"RecTime", true, 0x04030201u},
        {"PicTime", true, 0xAAAA2211u},
        {"Empty", true, 0xAAAAAAAAu},
        {"Missing", false, 0xAAAAAAAAu},
    };
    for (const Case& c : cases) {
        uint32_t value = 0xAAAAAAAAu;
        EXPECT_EQ(v3card::ReadMarkerFile(dir.path(), c.name, &value), c.found) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }
}

// A card that fails to read (pulled out): the reading ends there, with
// nothing read twice, nothing leaked, and the picture outputs untouched.
TEST(V3Files, ReadFailuresEndTheReading) {
    namespace hooks = platform::testhooks;
    TempDir dir("v3files");
    const std::string root = dir.file("card");
    BuildCard(root, {"--recording", "type=4,files=3,seconds=3,gop=5", "--picture", "alarm=8", "--get", "damages"});
    std::vector<MY_EVENT_FILE_INFO_EX> records;
    ASSERT_TRUE(v3card::ReadEventFile(root, 4, &records));
    ASSERT_EQ(records.size(), 1u);
    std::vector<_sd_dat_info> pictures;
    ASSERT_TRUE(v3card::ReadPictureFile(root, 1, &pictures));
    ASSERT_EQ(pictures.size(), 1u);
    const MY_EVENT_FILE_INFO_EX rec = records[0];

    // Data file 2 fails from its first read on.
    hooks::InjectFileFault(hooks::FileOp::Read, 1, ERROR_DEV_NOT_EXIST, "00000002.dat", true);
    v3card::RecordingFrames frames(root, rec.wStartFileNo, rec.wEndFileNo, rec.ullStartTime, rec.ullEndTime);
    _sd_dat_info f;
    int fromFirst = 0;
    while (frames.Next(&f)) {
        EXPECT_EQ(+f.fileNumber, 1);
        ++fromFirst;
        v3card::FreeFrame(&f);
    }
    EXPECT_GT(fromFirst, 0);
    EXPECT_FALSE(frames.Next(&f)) << "ended for good";
    hooks::ClearFileFaults();

    // Data file 1 fails at its second read: the frames before it only.
    hooks::InjectFileFault(hooks::FileOp::Read, 2, ERROR_DEV_NOT_EXIST, "00000001.dat", true);
    v3card::RecordingFrames cut(root, rec.wStartFileNo, rec.wEndFileNo, rec.ullStartTime, rec.ullEndTime);
    int before = 0;
    while (cut.Next(&f)) {
        ++before;
        v3card::FreeFrame(&f);
    }
    EXPECT_LE(before, 1);
    hooks::ClearFileFaults();

    // Event and picture files that fail to read: opened, no entries.
    hooks::InjectFileFault(hooks::FileOp::Read, 1, ERROR_DEV_NOT_EXIST, "Event4", true);
    hooks::InjectFileFault(hooks::FileOp::Read, 1, ERROR_DEV_NOT_EXIST, "Pic00001.dat", true);
    std::vector<MY_EVENT_FILE_INFO_EX> noRecords;
    EXPECT_TRUE(v3card::ReadEventFile(root, 4, &noRecords));
    EXPECT_TRUE(noRecords.empty());
    std::vector<_sd_dat_info> noPictures;
    EXPECT_TRUE(v3card::ReadPictureFile(root, 1, &noPictures));
    EXPECT_TRUE(noPictures.empty());
    uint8_t sentinel = 0;
    uint8_t* data = &sentinel;
    int length = -7;
    EXPECT_FALSE(v3card::ReadPicture(root, pictures[0], &data, &length));
    EXPECT_EQ(data, &sentinel);
    EXPECT_EQ(length, -7);
    hooks::ClearFileFaults();

    // The picture file cut after the list was read, then gone.
    const std::string pic = dir.file("card/Pic00001.dat");
    std::filesystem::resize_file(pic, std::filesystem::file_size(pic) - 1);
    EXPECT_FALSE(v3card::ReadPicture(root, pictures[0], &data, &length));
    std::filesystem::remove(pic);
    EXPECT_FALSE(v3card::ReadPicture(root, pictures[0], &data, &length));
    EXPECT_EQ(data, &sentinel);
    EXPECT_EQ(length, -7);
}
