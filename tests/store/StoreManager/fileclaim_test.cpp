// A recording writer and the vehicle snapshot store taking record files of
// one card at once, each on its own thread, as at a short recording's stop
// while vehicles come in: the store is held in the first write that lays
// out the file it took (between the choice and its declaration) while the
// recording takes a file, records two channels and closes it. The two get
// different files; the recording plays back frame for frame after a
// reopening, the snapshots read back byte for byte, and the card checker
// finds no problem. So when the held layout is refused (once: nothing
// tells a sector's refusal from the card's yet): the store keeps the file,
// its claim held, and lays it out at the next pass, and the recording
// loses nothing and never gets that file.
#include "platform/win/testhooks.h"
#include "store/HDReadWrite/DiskHead.h"
#include "store/MemPool/MemBlockPool.h"
#include "store/StoreManager/AdditionalInfoStore/AdditionalStoreManager.h"
#include "store/StoreManager/ReadWriteControl.h"
#include "store/StoreManager/RecordGroupRegistry.h"
#include "tests/store/HDReadWrite/imagefile.h"
#include "tests/store/PathManager/groupwriter.h"
#include "tests/store/PathManager/pathtest.h"
#include "tests/store/StoreManager/recording.h"
#include "tests/store/StoreManager/snapshottest.h"
#include "tests/store/cardtools.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

using namespace pathtest;

namespace {

constexpr uint32_t kKind = REC_STREAM_SINGLE;
constexpr uint32_t kStart = T0 + 86400;
constexpr uint32_t kSeconds = 3;
const char* const kRegion = "{\"capacity\":\"160M\",\"block_size\":\"4K\",\"file_section_len\":\"16M\",\"seed\":5}";

// Holds the first write made on the thread marked as the held writer until
// released; `refuse` says whether that write then fails.
class WriterLatch {
public:
    static thread_local bool held;
    void Arm(bool refuse) {
        platform::testhooks::InjectWriteFaultWhere(
            [this, refuse](const std::string&, uint64_t offset, uint64_t) {
                if (!held) return false;
                std::unique_lock<std::mutex> lock(m_lock);
                if (m_state != 0) return false;
                m_state = 1;
                m_offset = offset;
                m_changed.notify_all();
                m_changed.wait(lock, [this] { return m_state == 2; });
                return refuse;
            },
            ERROR_CRC);
    }
    // The offset of the write held.
    uint64_t WaitHeld() {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [this] { return m_state != 0; });
        return m_offset;
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_state = 2;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_state = 0;  // 1 held, 2 released
    uint64_t m_offset = 0;
};
thread_local bool WriterLatch::held = false;

class FileClaimTest : public PathTest {
protected:
    // The record file a card offset lies in.
    uint32_t fileOf(const Region& r, uint64_t offset) {
        DiskHead head{};
        std::memcpy(&head, imagefile::ReadAt(r.image, 0, sizeof head).data(), sizeof head);
        return static_cast<uint32_t>((offset - head.ullFirstFileOffset) / head.ullFileLen);
    }
    std::string place(const Region& r, uint32_t index) {
        DiskHead head{};
        std::memcpy(&head, imagefile::ReadAt(r.image, 0, sizeof head).data(), sizeof head);
        return std::to_string(head.ullFirstFileOffset + index * head.ullFileLen) + ":" + std::to_string(head.ullFileLen);
    }
};

TEST_F(FileClaimTest, ARecordingAndTheVehicleStoreTakingFilesAtOnceGetDifferentFiles) {
    const std::vector<Frame> frames = recording::TwoChannelFrames(kStart, kSeconds, 1800);
    const std::string snapFile = m_dir.file("vehicles.bin");
    snapshottest::SnapshotProgram(snapshottest::kFrames, {snapFile, std::to_string(uint64_t(kStart) * 1000000u), "9",
                                                          "6", "20000"});
    const std::vector<snapshottest::Bytes> snaps = snapshottest::ReadFrames(snapFile);
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "the held layout refused" : "the held layout lands");
        Region r = Build(m_dir.file(std::string(refused ? "refused" : "lands") + ".img"), kRegion);
        r.capacity = 160ull << 20;
        ASSERT_TRUE(r.Register());
        m_regions.push_back(r);
        Configure(false);
        SetNow(kStart);
        Journal told;
        RecordingObserver observer(&told);
        CAdditionalStoreManager snapshots;
        ASSERT_TRUE(snapshots.Initial());
        std::unique_ptr<CRecordGroupRegistry> registry;
        CPathManager pm(&snapshots, nullptr);
        registry.reset(new CRecordGroupRegistry(&pm));
        CAVPStateNotify hub(registry.get());
        hub.AddObserver(&observer);
        snapshots.SetPathManager(&pm, &hub);
        ASSERT_EQ(pm.AddStoragePath(GUID{}, r.path), 1u);

        // The vehicles wait in a block for the store's writer pass.
        for (const snapshottest::Bytes& s : snaps) {
            snapshottest::Block block(s);
            ASSERT_EQ(snapshots.AdditionalStreamInput(ADDITIONAL_DATA_VEHICLE, block.get(), uint32_t(s.size())), 1);
        }
        snapshots.PrepareWriteBlocks(0xFFFFFFFFu);
        WriterLatch latch;
        latch.Arm(refused);
        std::thread vehicles([&] {
            WriterLatch::held = true;
            snapshots.WriteBlocks();
        });
        const uint32_t heldFile = fileOf(r, latch.WaitHeld());

        // The recording meanwhile, through the group's read/write control.
        CReadWriteControl* control = new CReadWriteControl(GUID{}, registry.get(), &pm, &hub, nullptr);
        control->SetDoubleStream(false);
        registry->SetDataWriter([control](const GUID& ch, bool) { return control->WriteChannelData(ch, kKind); });
        for (const GUID& channel : {kChannelX, kChannelY}) {
            control->ReserveChannelBlocks(channel, 8);
            ASSERT_TRUE(registry->Bind(GUID{}, channel));
            ASSERT_TRUE(registry->StreamStarted(channel, kKind, kStart));
        }
        EXPECT_EQ(recording::AppendEach(control, kKind, frames), 0u);
        SetNow(kStart + kSeconds);
        for (const GUID& channel : {kChannelX, kChannelY}) {
            const bool written = control->WriteChannelData(channel, kKind);
            EXPECT_TRUE(registry->StreamStopped(channel, kKind, kStart + kSeconds, written));
        }
        control->Stop();
        control->Release();

        latch.Release();
        vehicles.join();
        platform::testhooks::ClearFileFaults();
        // A block kept for a refused layout goes at the stop's last pass.
        snapshots.Stop();
        pm.Stop();
        snapshots.Quit();
        hub.DelObserver(&observer);
        const std::vector<std::string> heard = told.Take();
        EXPECT_EQ(heard, refused ? std::vector<std::string>{"OnWriteFail " + GuidText(r.path) + " " +
                                                            std::to_string(heldFile)}
                                 : std::vector<std::string>{});

        // Reopened: the recording plays frame for frame, from its own file.
        CAdditionalStoreManager reopenedSnapshots;
        ASSERT_TRUE(reopenedSnapshots.Initial());
        CPathManager reopened(&reopenedSnapshots, nullptr);
        reopenedSnapshots.SetPathManager(&reopened);
        ASSERT_EQ(reopened.AddStoragePath(GUID{}, r.path), 1u);
        std::set<uint32_t> recordingFiles;
        for (const GUID& channel : {kChannelX, kChannelY}) {
            std::list<PlaybackSegment> segments;
            ASSERT_TRUE(reopened.GetPlaybackFileList(channel, kKind, kStart, kStart + kSeconds + 1, &segments));
            for (const PlaybackSegment& s : segments) recordingFiles.insert(s.dwIndex);
            std::vector<Frame> want;
            for (const Frame& f : frames)
                if (blockio::HeadOf(f).ChannelGUID == channel) want.push_back(f);
            EXPECT_TRUE(ReadSegments(segments, channel, true) == want) << GuidText(channel);
        }
        std::list<PlaybackSegment> vehicleFiles;
        ASSERT_TRUE(reopenedSnapshots.GetPlayFileList(ADDITIONAL_DATA_VEHICLE, 0, 0xFFFFFFFFu, &vehicleFiles));
        ASSERT_EQ(vehicleFiles.size(), 1u);
        const uint32_t vehicleFile = vehicleFiles.front().dwIndex;
        EXPECT_EQ(vehicleFile, heldFile);
        EXPECT_EQ(recordingFiles.size(), 1u);
        EXPECT_EQ(recordingFiles.count(heldFile) + recordingFiles.count(vehicleFile), 0u)
            << "the recording went into the vehicle store's file";
        reopenedSnapshots.Stop();
        reopened.Stop();
        reopenedSnapshots.Quit();

        // The snapshots read back byte for byte, and the checker finds no
        // problem on the card.
        EXPECT_EQ(snapshottest::SnapshotProgram(
                      "frames = []\nraw = open(args[2], 'rb').read()\np = 0\n"
                      "while p < len(raw):\n"
                      "    n = int.from_bytes(raw[p:p + 4], 'little'); frames.append(raw[p + 4:p + 4 + n]); p += 4 + n\n"
                      "report = check_files(args[0], parse_places(args[1]))\n"
                      "got = [f['sha256'] for f in report['frames']]\n"
                      "print(len(got), int(got == [hashlib.sha256(f).hexdigest() for f in frames]), "
                      "len(report['problems']))\n",
                      {r.image, place(r, vehicleFile), snapFile}),
                  std::to_string(snaps.size()) + " 1 0\n");
        EXPECT_EQ(blockio::Trim(cardtools::Run("cardcheck.py", "region " + testsupport::Quote(r.image) + " " +
                                                                   "--capacity 160M --block-size 4K --file-section-len 16M"
                                                                   " --strict --brief --get problems")),
                  "[]");
    }
}

}  // namespace
