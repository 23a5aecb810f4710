// A recording host that stops cleanly and opens the card again: the
// opening deletes the snapshots dated after the clock, a camera's clock
// having run ahead, and keeps every one the host stored up to the clock's
// second, also when the opening comes within the second of the stop. The
// store runs over the real path manager on a card image; the host's
// searches list the keys and read each snapshot back.
#include "store/TaskManager/TaskManager.h"
#include "tests/store/StoreManager/snapshothost.h"
#include "tests/store/StoreManager/snapshottest.h"
#include "tests/support/imagefiles.h"

#include <gtest/gtest.h>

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
        for (const auto& type : handed)
            for (const Bytes& frame : type.second) {
                ASSERT_EQ(camera.snapshots.AdditionalStreamInput(type.first, Block(frame).get(), frame.size()), 1);
                camera.snapshots.WriteBlocks();
            }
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

}  // namespace
