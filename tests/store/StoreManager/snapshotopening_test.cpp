// A recording host that stops cleanly and opens the card again: the
// opening deletes the snapshots dated after the clock, a camera's clock
// having run ahead, and keeps every one the host stored up to the clock's
// second, also when the opening comes within the second of the stop. The
// store runs over the real path manager on a card image; the host's
// searches list the keys and read each snapshot back.
#include "store/HDReadWrite/DiskHead.h"
#include "store/TaskManager/TaskManager.h"
#include "tests/store/StoreManager/snapshothost.h"
#include "tests/store/StoreManager/snapshottest.h"
#include "tests/support/imagefiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <utility>

namespace {

using namespace snapshottest;

// Frames of faces (into args[0]) and of vehicles (args[1]), one record
// each with its image, at the snap times (microseconds) of the comma lists
// args[2] and args[3]; ids from 1 for faces and from 1001 for vehicles.
const char* const kSnapshots = R"PY(
for path, times, make, first in ((args[0], args[2], face, 1), (args[1], args[3], vehicle, 1001)):
    with open(path, "wb") as out:
        for n, t in enumerate(int(x) for x in times.split(",")):
            image = bytes((n * 7 + k) % 251 for k in range(1500 + 100 * n))
            data = frame(t, make(first + n, image), extension=bytes([n]) * n)
            out.write(len(data).to_bytes(4, "little") + data)
)PY";

using Key = std::pair<uint64_t, uint32_t>;  // snap time, id

class SnapshotOpeningTest : public SnapshotRegionTest {
protected:
    // Snap times into the second `s` (microseconds).
    static std::string At(uint32_t s, std::initializer_list<uint32_t> ms) {
        std::string text;
        for (uint32_t m : ms) text += (text.empty() ? "" : ",") + std::to_string(uint64_t(s) * 1000000u + m * 1000u);
        return text;
    }
    // A camera hands each kind's frames in, a writer pass after each.
    static void HandIn(SnapshotHost* camera, const std::map<uint32_t, std::vector<Bytes>>& handed) {
        for (const auto& type : handed)
            for (const Bytes& frame : type.second) {
                ASSERT_EQ(camera->snapshots.AdditionalStreamInput(type.first, Block(frame).get(), frame.size()), 1);
                camera->snapshots.WriteBlocks();
            }
    }
    // A frame's key: its snap time and its record's id.
    static Key KeyOf(const Bytes& frame) {
        uint64_t t;
        std::memcpy(&t, frame.data() + 4, sizeof t);
        uint32_t extension, id;
        std::memcpy(&extension, frame.data() + 32, sizeof extension);
        std::memcpy(&id, frame.data() + 36 + extension + 12, sizeof id);
        return {t, id};
    }
    // The keys of the data type a host's search lists.
    static std::vector<Key> Listed(CTaskManager* tasks, uint32_t type) {
        std::vector<Key> keys;
        const TaskHandle h = tasks->CreateSearchAdditionalLog(1, 0xFFFFFFF0u, type, nullptr, 0);
        if (h <= 0) return keys;
        bool first = true;
        for (void* data = nullptr;;) {
            const int n = tasks->GetTaskNext(h, &data);
            if (n < 0) break;
            const auto* p = static_cast<const uint8_t*>(data);
            for (int at = first ? 4 : 0; at + 12 <= n; at += 12) {
                FaceMatchKey key;
                std::memcpy(&key, p + at, sizeof key);
                keys.emplace_back(key.ullSnapTime, key.dwID);
            }
            first = false;
        }
        EXPECT_TRUE(tasks->DestroyTask(h));
        return keys;
    }
    // The information search's reply for a key: the 28-byte result, then
    // the frame as handed in (head, record words, extension length,
    // extension, the record's items); empty when there is none.
    static Bytes Read(CTaskManager* tasks, uint32_t type, const Key& key) {
        const std::string param = "<param><snapTime>" + std::to_string(key.first) + "</snapTime><snapFaceID>" +
                                  std::to_string(key.second) + "</snapFaceID></param>";
        const TaskHandle h = tasks->CreateSearchAdditionalInfo(1, 0xFFFFFFF0u, type, param.c_str(),
                                                               static_cast<uint32_t>(param.size()));
        Bytes reply;
        if (h <= 0) return reply;
        void* data = nullptr;
        const int n = tasks->GetTaskNext(h, &data);
        if (n > 28) reply.assign(static_cast<const uint8_t*>(data) + 28, static_cast<const uint8_t*>(data) + n);
        EXPECT_TRUE(tasks->DestroyTask(h));
        return reply;
    }
};

// The host stores faces and vehicles in the second before the clock's, in
// the clock's second and, from a camera whose clock runs ahead, in the
// next one; it stops and, with the clock still in that second (or in the
// next), opens the card again to record. Every snapshot up to the clock's
// second is listed and reads back byte for byte; those dated after it are
// gone from the listing (their data stays on the blocks).
TEST_F(SnapshotOpeningTest, AnOpeningWithinTheSecondOfTheStopKeepsThatSecondsSnapshots) {
    const uint32_t T = T0 + 100;
    const std::string facesFile = dir.file("faces.bin"), vehiclesFile = dir.file("vehicles.bin");
    SnapshotProgram(kSnapshots, {facesFile, vehiclesFile,
                                 At(T - 1, {200}) + "," + At(T, {0, 350, 700, 950}) + "," + At(T + 1, {100}),
                                 At(T - 1, {500}) + "," + At(T, {100, 600, 999}) + "," + At(T + 1, {0})});
    const std::map<uint32_t, std::vector<Bytes>> handed{{ADDITIONAL_DATA_FACE, ReadFrames(facesFile)},
                                                        {ADDITIONAL_DATA_VEHICLE, ReadFrames(vehiclesFile)}};
    ASSERT_EQ(handed.at(ADDITIONAL_DATA_FACE).size(), 6u);
    ASSERT_EQ(handed.at(ADDITIONAL_DATA_VEHICLE).size(), 5u);

    // The recording host, its clock in second T all along.
    now = T;
    {
        SnapshotHost camera;
        ASSERT_EQ(camera.paths.AddStoragePath(GUID{}, region.path), 1u);
        ASSERT_NO_FATAL_FAILURE(HandIn(&camera, handed));
    }
    const std::string stopped = dir.file("stopped.img");
    ASSERT_TRUE(testsupport::CopyImage(region.image, stopped));

    for (const uint32_t opening : {T, T + 1}) {
        SCOPED_TRACE("opened at T + " + std::to_string(opening - T));
        ASSERT_TRUE(testsupport::CopyImage(stopped, region.image));
        now = opening;
        SnapshotHost opened;
        ASSERT_EQ(opened.paths.AddStoragePath(GUID{}, region.path), 1u);
        CTaskManager tasks(nullptr, nullptr, &opened.snapshots);
        for (const auto& type : handed) {
            SCOPED_TRACE("data type " + std::to_string(type.first));
            std::map<Key, const Bytes*> kept;
            size_t ahead = 0;
            for (const Bytes& frame : type.second) {
                if (KeyOf(frame).first / 1000000u <= opening)
                    kept[KeyOf(frame)] = &frame;
                else
                    ++ahead;
            }
            EXPECT_EQ(ahead, opening == T ? 1u : 0u);
            const std::vector<Key> listed = Listed(&tasks, type.first);
            std::vector<Key> want;
            for (const auto& k : kept) want.push_back(k.first);
            EXPECT_EQ(std::set<Key>(listed.begin(), listed.end()), std::set<Key>(want.begin(), want.end()));
            EXPECT_EQ(listed.size(), want.size());
            for (const auto& k : kept)
                EXPECT_EQ(Read(&tasks, type.first, k.first), *k.second) << "snapshot " << k.first.first;
        }
    }
}

// A camera records faces and vehicles, a reader lists them, and the power
// goes before the next writer pass: each kind's file is left being
// written, its index on the card naming the frame whose last block never
// landed. A recording host opens the card, and just as its repair writes
// the rebuilt face or vehicle file, the card drops out (every write and
// flush refused, EIO or the medium gone, its reads refused too or not)
// until the opening reads or writes elsewhere, or until the opening is
// over; or it drops out, its reads refused, as the repair's walk reads the
// file's blocks (a read refused then is no end of the file's blocks). Without the drop-out the repair lists every
// frame whole on the card and no other. With it, in the same session
// (while the card is still out, then before and after a writer pass once
// it is back), in a read-only opening after the stop and in a writable one
// after that, every key listed reads back and they are the keys listed
// without the drop-out; the store sees nothing amiss (no assertion), and
// both snapshot files and the file table on the card are byte for byte
// what the session without the drop-out left.
TEST_F(SnapshotOpeningTest, ADropOutDuringASnapshotFilesRebuildCostsNothing) {
    now = T0 + 1000;
    const std::map<uint32_t, std::string> framesFiles{{ADDITIONAL_DATA_FACE, dir.file("faces.bin")},
                                                      {ADDITIONAL_DATA_VEHICLE, dir.file("vehicles.bin")}};
    SnapshotProgram(kStreamFrames, {framesFiles.at(ADDITIONAL_DATA_FACE), "31", "8", "700000", "50000", "200000",
                                    "face", std::to_string(US0)});
    SnapshotProgram(kStreamFrames, {framesFiles.at(ADDITIONAL_DATA_VEHICLE), "32", "7", "900000", "60000",
                                    "220000", "vehicle", std::to_string(US0)});
    std::map<uint32_t, std::vector<Bytes>> handed;
    for (const auto& file : framesFiles) handed[file.first] = ReadFrames(file.second);
    const std::string cutImage = dir.file("cut.img");
    {
        SnapshotHost camera;
        ASSERT_EQ(camera.paths.AddStoragePath(GUID{}, region.path), 1u);
        ASSERT_NO_FATAL_FAILURE(HandIn(&camera, handed));
        // A reader lists them (the index goes to the card with the frame
        // running on from the last block written), and the power goes
        // before the next writer pass.
        for (const auto& type : handed) {
            std::list<PlaybackSegment> files;
            camera.snapshots.GetPlayFileList(type.first, 0, 0xFFFFFFFFu, &files);
        }
        ASSERT_TRUE(testsupport::CopyImage(region.image, cutImage));
    }
    DiskHead disk{};
    {
        std::ifstream in(cutImage, std::ios::binary);
        in.read(reinterpret_cast<char*>(&disk), sizeof disk);
    }
    auto fileStart = [&](uint32_t index) { return disk.ullFirstFileOffset + index * disk.ullFileLen; };
    auto fileBytes = [&](uint32_t index) {
        Bytes bytes(disk.ullFileLen);
        std::ifstream in(region.image, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(fileStart(index)));
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return bytes;
    };
    // The file of each kind left being written, whose index names a frame
    // that is not whole.
    std::map<uint32_t, uint32_t> cut;
    for (uint32_t index = 0; index < disk.dwFileNum; ++index) {
        AdditionalFileHead head{};
        std::ifstream in(cutImage, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(fileStart(index)));
        in.read(reinterpret_cast<char*>(&head), sizeof head);
        if (head.Magic == ADDITIONAL_FILE_MAGIC && head.byStatus == FILE_STATE_USING)
            cut[head.byFileType == ADDITIONAL_FILE_FACE ? ADDITIONAL_DATA_FACE : ADDITIONAL_DATA_VEHICLE] = index;
    }
    ASSERT_EQ(cut.size(), 2u);
    std::map<uint32_t, std::string> lost;
    for (const auto& file : cut) {
        const std::string place = std::to_string(fileStart(file.second)) + ":" + std::to_string(disk.ullFileLen);
        const std::vector<std::string> loss =
            testsupport::Lines(SnapshotProgram(kLossCheck, {cutImage, place, framesFiles.at(file.first)}));
        ASSERT_GE(loss.size(), 2u);
        lost[file.first] = loss[0];
        EXPECT_EQ(loss[1], "unreadable 1") << "type " << file.first;
    }

    // The keys of each kind listed; each must read back as the frame
    // handed in.
    auto readBack = [&](CTaskManager* tasks) {
        std::map<uint32_t, std::set<Key>> keys;
        for (const auto& type : handed) {
            std::map<Key, const Bytes*> frames;
            for (const Bytes& frame : type.second) frames[KeyOf(frame)] = &frame;
            for (const Key& key : Listed(tasks, type.first)) {
                keys[type.first].insert(key);
                auto frame = frames.find(key);
                EXPECT_TRUE(frame != frames.end() && Read(tasks, type.first, key) == *frame->second)
                    << "type " << type.first << ": key " << key.first << "/" << key.second << " reads nothing";
            }
        }
        return keys;
    };
    // Without the drop-out: every frame whole on the card is listed.
    std::map<uint32_t, std::set<Key>> whole;
    std::map<uint32_t, Bytes> rebuilt;
    auto fileTable = [&] { return region.Check("--brief --get file_table.*"); };
    ASSERT_TRUE(testsupport::CopyImage(cutImage, region.image));
    {
        SnapshotHost opened;
        ASSERT_EQ(opened.paths.AddStoragePath(GUID{}, region.path), 1u);
        CTaskManager tasks(nullptr, nullptr, &opened.snapshots);
        whole = readBack(&tasks);
    }
    for (const auto& type : handed)
        EXPECT_EQ(lost[type.first], "lost " + std::to_string(type.second.size() - whole[type.first].size()));
    for (const auto& file : cut) rebuilt[file.second] = fileBytes(file.second);
    // The checker's reading of the file table, an entry a line.
    const std::string table = fileTable();
    ASSERT_EQ(testsupport::Lines(table).size(), size_t(disk.dwFileNum));

    struct Row {
        const char* kind;
        uint32_t dataType;
        DWORD error;
        bool readsToo;
        // The card is back only once the opening is over.
        bool wholeOpening = false;
        // The drop-out begins at the repair walk's read of this data block
        // of the file (-1: at the repair's first write of the file).
        int32_t atBlock = -1;
    };
    const Row rows[] = {
        {"face file, EIO", ADDITIONAL_DATA_FACE, ERROR_IO_DEVICE, false},
        {"face file, the medium gone, reads refused too", ADDITIONAL_DATA_FACE, ERROR_NOT_READY, true},
        {"vehicle file, EIO, reads refused too", ADDITIONAL_DATA_VEHICLE, ERROR_IO_DEVICE, true},
        {"vehicle file, the medium gone", ADDITIONAL_DATA_VEHICLE, ERROR_NOT_READY, false},
        {"face file, EIO, the whole opening", ADDITIONAL_DATA_FACE, ERROR_IO_DEVICE, false, true},
        {"vehicle file, the medium gone, the whole opening", ADDITIONAL_DATA_VEHICLE, ERROR_NOT_READY, false, true},
        // The walk cut short: what it did not read is not the file's end.
        {"vehicle file, EIO, reads refused from the walk's block 1", ADDITIONAL_DATA_VEHICLE, ERROR_IO_DEVICE, true,
         false, 1},
        {"face file, the medium gone, reads refused from the walk's block 0", ADDITIONAL_DATA_FACE, ERROR_NOT_READY,
         true, false, 0},
        {"vehicle file, the medium gone, reads refused from the walk's block 2", ADDITIONAL_DATA_VEHICLE,
         ERROR_NOT_READY, true, false, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        ASSERT_TRUE(testsupport::CopyImage(cutImage, region.image));
        now = T0 + 1000;
        // The drop-out begins at the repair's first write of the file and
        // ends as the opening reads or writes elsewhere on the card (or
        // once it is over).
        const uint64_t from = fileStart(cut.at(row.dataType)), to = from + disk.ullFileLen;
        uint64_t walkRead = 0;
        if (row.atBlock >= 0) {
            AdditionalFileHead head{};
            std::ifstream in(cutImage, std::ios::binary);
            in.seekg(static_cast<std::streamoff>(from));
            in.read(reinterpret_cast<char*>(&head), sizeof head);
            walkRead = from + head.dwDataOffset + uint64_t(row.atBlock) * head.dwBlockSize;
        }
        enum { Before, Out, Back };
        std::atomic<int> card{Before};
        platform::testhooks::SetFileWatch(
            [&](platform::testhooks::FileOp op, const std::string& path, uint64_t offset, uint64_t) {
                using platform::testhooks::FileOp;
                if (path.find(region.image) == std::string::npos || (op != FileOp::Read && op != FileOp::Write))
                    return;
                const bool inFile = offset >= from && offset < to;
                const bool begins = row.atBlock < 0 ? op == FileOp::Write && inFile
                                                    : op == FileOp::Read && offset == walkRead;
                if (card == Before && begins) {
                    card = Out;
                    platform::testhooks::BeginDropOut(row.error, region.image, row.readsToo);
                } else if (card == Out && !inFile && !row.wholeOpening) {
                    card = Back;
                    platform::testhooks::EndDropOut();
                }
            });
        std::atomic<int> asserts{0};
        platform::testhooks::SetOutputTrace([&](const char* text) {
            if (std::string(text) == "ASSERT") ++asserts;
        });
        {
            SnapshotHost opened;
            ASSERT_EQ(opened.paths.AddStoragePath(GUID{}, region.path), 1u);
            EXPECT_EQ(card.load(), row.wholeOpening ? Out : Back);
            platform::testhooks::SetFileWatch({});
            CTaskManager tasks(nullptr, nullptr, &opened.snapshots);
            if (row.wholeOpening) {
                // A writer pass while the card is still out waits for it.
                opened.snapshots.WriteBlocks();
                EXPECT_EQ(readBack(&tasks), whole);
            }
            platform::testhooks::ClearFileFaults();
            EXPECT_EQ(readBack(&tasks), whole);
            // A writer pass a second later, as a recording host's threads
            // make them.
            now = T0 + 1001;
            opened.snapshots.WriteBlocks();
            EXPECT_EQ(readBack(&tasks), whole);
        }
        platform::testhooks::SetOutputTrace({});
        EXPECT_EQ(asserts.load(), 0);
        for (const auto& file : rebuilt) EXPECT_TRUE(fileBytes(file.first) == file.second) << "file " << file.first;
        EXPECT_EQ(fileTable(), table);
        for (const bool readOnly : {true, false}) {
            SCOPED_TRACE(readOnly ? "read-only opening" : "writable opening");
            Configure(readOnly);
            const uint64_t hash = testsupport::ImageFingerprint(region.image);
            {
                SnapshotHost opened;
                ASSERT_EQ(opened.paths.AddStoragePath(GUID{}, region.path), 1u);
                CTaskManager tasks(nullptr, nullptr, &opened.snapshots);
                EXPECT_EQ(readBack(&tasks), whole);
            }
            if (readOnly) {
                EXPECT_EQ(testsupport::ImageFingerprint(region.image), hash);
            }
            CHeldRepairs::DropAll();
            Configure(false);
        }
    }
}

}  // namespace
