// The disk head on image files: a format writes its head, file table and
// zeroed areas inside the region and nowhere else; regions it cannot serve
// are refused without a write; and every kind of bad head gives its result
// through the non-writing check and through the adding step, which puts
// back a damaged copy from a sound one, formats only a region that holds
// nothing of a store (or a card made for another size), and never under
// the read-only setting.
#include "store/EventManager/ItemInfoHD.h"
#include "store/EventManager/LogItems.h"
#include "store/HDReadWrite/InitialHD.h"
#include "store/HDReadWrite/RECPathHead.h"
#include "store/StoreManager/AVPParameter.h"

#include "platform/win/testhooks.h"
#include "platform/win/windows.h"
#include "tests/store/HDReadWrite/imagefile.h"
#include "tests/support/imagefiles.h"
#include "tests/store/storeconfig.h"
#include "tests/support/command.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>

namespace {

constexpr uint64_t KiB = 1024, MiB = KiB * 1024;
// Small settings so that whole images can be fingerprinted quickly: 16 MiB
// files, 8 MiB granularity, regions from 64 MiB.
constexpr uint64_t kStart = 1 * MiB;
constexpr uint64_t kCapacity = 96 * MiB;
constexpr uint64_t kImageSize = kStart + kCapacity + 1 * MiB;

// The settings of these tests, with another file length where asked and the
// read-only element when `readOnly` is 0 or 1.
void applyConfig(uint32_t fileSectionMiB = 16, int readOnly = -1) {
    std::string text = "<CorvaneConfig><AVPParamer><FileSectionLen>" + std::to_string(fileSectionMiB) +
                       "</FileSectionLen><MaxHDRemainderLen>8</MaxHDRemainderLen><MinHDLen>64</MinHDLen>"
                       "</AVPParamer>" +
                       (readOnly < 0 ? std::string() : "<ReadOnly>" + std::to_string(readOnly) + "</ReadOnly>") +
                       "</CorvaneConfig>";
    storeconfig::Apply(text);
}

GUID numbered(uint32_t n) { return GUID{0xA0000000u + n, 0x1111, 0x2222, {3, 3, 3, 3, 3, 3, 3, 3}}; }

class InitialHDTest : public testing::Test {
public:
    void SetUp() override {
        storeconfig::Reset();
        applyConfig();
        platform::testhooks::SetGuidSource([this](GUID* g) { *g = numbered(++m_guids); });
        m_image = m_dir.file("card.img");
        imagefile::Create(m_image, kImageSize);
        // Bytes outside the region and inside where no format may touch
        // them: before and after the region and at the first record file.
        std::string mark(4096, 'M');
        imagefile::WriteAt(m_image, 0, mark.data(), mark.size());
        imagefile::WriteAt(m_image, kStart - 4096, mark.data(), mark.size());
        imagefile::WriteAt(m_image, kStart + kCapacity, mark.data(), mark.size());
        imagefile::WriteAt(m_image, kImageSize - 4096, mark.data(), mark.size());
    }
    void TearDown() override {
        platform::testhooks::ClearFileFaults();
        platform::testhooks::SetGuidSource(nullptr);
        storeconfig::Reset();
    }

    void setReadOnly(bool on) { applyConfig(16, on ? 1 : 0); }

    GUID format(uint64_t capacity = kCapacity, uint32_t sector = 512) {
        testing::internal::CaptureStdout();
        GUID g = PrepareRECPathHead(m_image.c_str(), kStart, capacity, sector);
        testing::internal::GetCapturedStdout();
        return g;
    }
    GUID check(uint64_t capacity = kCapacity, uint32_t sector = 512) {
        return CheckRECPathHead(m_image.c_str(), kStart, capacity, sector);
    }
    DiskHead readHead(uint64_t offset = kStart) {
        DiskHead h;
        std::vector<uint8_t> bytes = imagefile::ReadAt(m_image, offset, sizeof h);
        std::memcpy(&h, bytes.data(), sizeof h);
        return h;
    }
    void writeHead(const DiskHead& h, uint64_t offset = kStart) { imagefile::WriteAt(m_image, offset, &h, sizeof h); }
    uint64_t fingerprint() { return testsupport::ImageFingerprint(m_image); }

    testsupport::TempDir m_dir{"velaro", testsupport::TempDir::ForImages{}};
    std::string m_image;
    uint32_t m_guids = 0;
};

TEST_F(InitialHDTest, FormatWritesInsideTheRegionOnly) {
    std::string noise(2 * MiB, 'N');
    // Stale bytes in area 1's main copy and in the first record file.
    imagefile::WriteAt(m_image, kStart + 4096 + 2 * MiB, noise.data(), noise.size());
    // Areas of 2 MiB but the tag area, which is empty below about 150 MiB.
    const uint64_t firstFile = 10 * MiB + 4096;
    imagefile::WriteAt(m_image, kStart + firstFile, "RECORDING", 9);

    GUID g = format();
    EXPECT_EQ(g, numbered(1));
    EXPECT_EQ(check(), g);

    DiskHead h = readHead();
    EXPECT_EQ(h.PathGUID, g);
    EXPECT_EQ(+h.ullCapacity, kCapacity);
    EXPECT_EQ(+h.ullFirstFileOffset, firstFile);
    EXPECT_EQ(h.Areas[AREA_TAG_INFO].dwLength, 0u);
    EXPECT_EQ(h.dwFileNum, 5u);  // 76 MiB - 8 KiB of data: 4 x 16 MiB and one of 8 MiB
    EXPECT_EQ(+h.ullLastFileLen, 8 * MiB);
    EXPECT_EQ(+h.ullLeftoverLen, 4 * MiB - 8192);
    // The head backup and the rest of both head ranges.
    EXPECT_EQ(imagefile::ReadAt(m_image, kStart, 4096),
              imagefile::ReadAt(m_image, kStart + kCapacity - 4096, 4096));
    std::vector<uint8_t> rest = imagefile::ReadAt(m_image, kStart + 220, 4096 - 220);
    EXPECT_EQ(rest, std::vector<uint8_t>(4096 - 220, 0));
    // File table: entry i holds index i, main and backup.
    for (uint64_t offset : {h.Areas[0].ullOffset, h.Areas[0].ullBackupOffset}) {
        std::vector<uint8_t> table = imagefile::ReadAt(m_image, kStart + offset, 512);
        for (uint32_t i = 0; i < 8; ++i) {
            uint32_t index;
            std::memcpy(&index, table.data() + i * 32, 4);
            EXPECT_EQ(index, i < 5 ? i : 0u);
            EXPECT_EQ(std::vector<uint8_t>(table.begin() + i * 32 + 4, table.begin() + i * 32 + 32),
                      std::vector<uint8_t>(28, 0));
        }
    }
    // Area 1 zeroed; the record file and everything outside the region kept.
    EXPECT_EQ(imagefile::ReadAt(m_image, kStart + h.Areas[1].ullOffset, 2 * MiB), std::vector<uint8_t>(2 * MiB, 0));
    std::vector<uint8_t> recording = imagefile::ReadAt(m_image, kStart + firstFile, 9);
    EXPECT_EQ(std::string(recording.begin(), recording.end()), "RECORDING");
    for (uint64_t offset : {uint64_t(0), kStart - 4096, kStart + kCapacity, kImageSize - 4096})
        EXPECT_EQ(imagefile::ReadAt(m_image, offset, 4096), std::vector<uint8_t>(4096, 'M')) << offset;

    CInitialHD hd;
    ASSERT_TRUE(hd.Open(m_image.c_str(), kStart, kCapacity, 512));
    EXPECT_EQ(hd.GetFileLen(), 16 * MiB);
    testing::internal::CaptureStdout();
    EXPECT_EQ(hd.GetTotalSapce(), 72 * MiB);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "CInitialHD::GetTotalSapce ullCapacity = 100663296, ullFileLen = 16777216, dwFileNum = 5, "
              "ullLastFileLen = 8388608\n");
    EXPECT_EQ(hd.GetFreeSpace({0, 4, 2, 5, 99}), 16 * MiB + 8 * MiB + 16 * MiB);
    hd.Close();
}

TEST_F(InitialHDTest, RegionsThatCannotBeServedAreRefusedWithoutAWrite) {
    const uint64_t before = fingerprint();
    EXPECT_EQ(format(64 * MiB - 512), GUID{});  // below MinHDLen
    EXPECT_EQ(fingerprint(), before);
    // With 128 MiB files a 96 MiB region has no room in its file table
    // (area 0 gets length 0) although it would count one file.
    applyConfig(128);
    EXPECT_EQ(format(), GUID{});
    EXPECT_EQ(fingerprint(), before);
    EXPECT_EQ(check(), GUID{});
    // MinHDLen exactly is formatted.
    applyConfig(16);
    EXPECT_NE(format(64 * MiB), GUID{});
}

TEST_F(InitialHDTest, InitialNeedsAnOpenDevice) {
    CInitialHD hd;
    EXPECT_FALSE(hd.Initial(numbered(5)));
    EXPECT_FALSE(hd.Open(nullptr, kStart, kCapacity, 512));
    EXPECT_FALSE(hd.Open(m_image.c_str(), kStart, kCapacity, 0));
    EXPECT_FALSE(hd.Open(m_dir.file("missing.img").c_str(), kStart, kCapacity, 512));
    EXPECT_EQ(hd.GetPathGUID(), GUID{});
    EXPECT_EQ(hd.GetTotalSapce(), 0u);
}

// What a region whose heads are not both sound gives.
enum class Outcome {
    Backup,          // the backup copy stands in: its GUID, the main copy put back
    BackupStands,    // the backup copy stands in: its GUID; the main copy's
                     // sector refuses its rewrite, nothing changes
    BackupRewritten, // the main copy is taken: its GUID, the backup put back
    Formatted,       // nothing of a store is lost: formatted anew
    Kept,            // no head, but the region shows a store: registered to
                     // wait for an explicit format, nothing written
    Refused,         // an error: nothing used, nothing formatted
};

// One kind of bad region: how to make it from a fresh format, and what it
// gives.
struct BadHead {
    const char* what;
    std::function<void(InitialHDTest*)> make;
    Outcome outcome;
    uint64_t askCapacity = kCapacity;
    uint32_t askSector = 512;
};

TEST_F(InitialHDTest, EachBadHeadGivesItsResult) {
    constexpr uint64_t kBackup = kStart + kCapacity - 4096;
    // Areas 0 to 2 of this region's layout (2 MiB each behind the head).
    constexpr uint64_t kFileTable = kStart + 4096, kRecordLog = kStart + 4096 + 4 * MiB;
    // The change made to the main copy, and to the backup copy too where
    // `both`.
    auto withHead = [](void (*change)(DiskHead*), bool both) {
        return [change, both](InitialHDTest* t) {
            for (uint64_t offset : both ? std::vector<uint64_t>{kStart, kBackup} : std::vector<uint64_t>{kStart}) {
                DiskHead h = t->readHead(offset);
                change(&h);
                t->writeHead(h, offset);
            }
        };
    };
    auto noBackup = [](InitialHDTest* t) { t->writeHead(DiskHead{}, kBackup); };
    auto backupOfAnotherPath = [](InitialHDTest* t) {
        DiskHead h = t->readHead(kBackup);
        h.PathGUID = numbered(77);
        t->writeHead(h, kBackup);
    };
    auto zeroed = [](uint64_t offset, size_t length) {
        return [offset, length](InitialHDTest* t) {
            const std::vector<uint8_t> zeros(length, 0);
            imagefile::WriteAt(t->m_image, offset, zeros.data(), zeros.size());
        };
    };
    auto garbage = [](uint64_t offset, size_t length) {
        return [offset, length](InitialHDTest* t) {
            std::mt19937 random(static_cast<uint32_t>(offset + length));
            std::vector<uint8_t> bytes(length);
            for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
            imagefile::WriteAt(t->m_image, offset, bytes.data(), bytes.size());
        };
    };
    auto then = [](std::function<void(InitialHDTest*)> a, std::function<void(InitialHDTest*)> b) {
        return [a, b](InitialHDTest* t) {
            a(t);
            b(t);
        };
    };
    // What a store leaves in the areas: a closed file in the main file
    // table, the record log's head, an item of it with its bit (its head
    // lost).
    auto fileInUse = [](InitialHDTest* t) {
        FileInfoEntry e{};
        e.dwIndex = 2;
        e.dwStartTime = 1000;
        e.dwEndTime = 2000;
        e.dwStreamType = 1;
        e.byStatus = 2;
        e.wUseCount = 1;
        imagefile::WriteAt(t->m_image, kFileTable + 2 * sizeof e, &e, sizeof e);
    };
    auto recordLogHead = [](InitialHDTest* t) {
        ItemFileHead h;
        ASSERT_TRUE(MakeItemFileHead(&h, 2 * MiB, 512, sizeof(RecordLogItem), RECORD_LOG_SLOT_SIZE));
        imagefile::WriteAt(t->m_image, kRecordLog, &h, sizeof h);
    };
    auto recordLogItem = [](InitialHDTest* t) {
        ItemFileHead h;
        ASSERT_TRUE(MakeItemFileHead(&h, 2 * MiB, 512, sizeof(RecordLogItem), RECORD_LOG_SLOT_SIZE));
        const RecordLogItem item{numbered(50), 1000, 2000};
        imagefile::WriteAt(t->m_image, kRecordLog + h.dwItemAreaOffset + 5 * RECORD_LOG_SLOT_SIZE, &item, sizeof item);
        const uint64_t word = 1u << 5;
        imagefile::WriteAt(t->m_image, kRecordLog + h.dwHeadAreaLen, &word, sizeof word);
    };
    const auto bothZeroed = then(zeroed(kStart, 4096), zeroed(kBackup, 4096));
    const uint64_t smaller = kCapacity - 8 * MiB;
    const std::vector<BadHead> cases = {
        {"blank region", [](InitialHDTest* t) { imagefile::Create(t->m_image, kImageSize); }, Outcome::Formatted},
        {"wrong magic, no backup", then(withHead([](DiskHead* h) { h->Magic.Data4[7] ^= 1; }, false), noBackup),
         Outcome::Formatted},
        {"wrong version in both copies", withHead([](DiskHead* h) { h->dwVersion = 2; }, true), Outcome::Formatted},
        // Any backup for the region stands in for a main copy that is not
        // a head for it, whichever path either names.
        {"wrong head size, backup of another path",
         then(withHead([](DiskHead* h) { h->dwHeadSize = 221; }, false), backupOfAnotherPath), Outcome::Backup},
        {"backup offset outside, backup of another path",
         then(withHead([](DiskHead* h) { h->Areas[3].ullBackupOffset = 1ull << 40; }, false), backupOfAnotherPath),
         Outcome::Backup},
        {"path GUID and capacity of the main copy zeroed", zeroed(kStart + 29, 45), Outcome::Backup},
        // A sound main copy: a backup that does not hold it is put back.
        {"backup zeroed (a format cut before it)", noBackup, Outcome::BackupRewritten},
        {"backup of another path", backupOfAnotherPath, Outcome::BackupRewritten},
        {"garbage behind the backup's 220 bytes", garbage(kBackup + 512, 512), Outcome::BackupRewritten},
        // Asked for another capacity: the backup of this one lies elsewhere.
        {"another capacity", [](InitialHDTest*) {}, Outcome::Formatted, smaller},
        {"another sector size", [](InitialHDTest*) {}, Outcome::Formatted, kCapacity, 4096},
        // A card made for a smaller capacity over this one: its head names
        // another path than the backup this one left behind. Its file in
        // use lies where this layout's would.
        {"a card of a smaller capacity",
         [smaller, fileInUse](InitialHDTest* t) {
             ASSERT_NE(t->format(smaller), GUID{});
             fileInUse(t);
         },
         Outcome::Formatted},
        // Could not be read whole: an error, never a reason to format.
        {"truncated image",
         [](InitialHDTest* t) {
             std::filesystem::resize_file(t->m_image, kStart + 2048);
         },
         Outcome::Refused},
        {"unreadable",
         [](InitialHDTest*) {
             platform::testhooks::InjectFileFault(platform::testhooks::FileOp::Read, 1, ERROR_CRC, "card.img", true);
         },
         Outcome::Refused},
        // The main copy's sector refuses its reads while the device answers
        // the others (a worn sector): the backup stands in for it as for a
        // damaged main copy. Without a backup for the region, nothing is
        // known of what the main copy holds: never formatted.
        {"main copy's sector refuses its reads",
         [](InitialHDTest*) { platform::testhooks::InjectReadFaultAt(kStart, ERROR_CRC, "card.img"); },
         Outcome::Backup},
        // The main copy's sector refuses its rewrite too, the device taking
        // every other write: damage the backup stands for, nothing written
        // but zeros where they are.
        {"main copy's sector refuses its reads and writes",
         [](InitialHDTest*) {
             platform::testhooks::InjectReadFaultAt(kStart, ERROR_CRC, "card.img");
             platform::testhooks::InjectWriteFaultAt(kStart, ERROR_IO_DEVICE, "card.img", true);
         },
         Outcome::BackupStands},
        {"path GUID and capacity of the main copy zeroed, its sector refusing writes",
         then(zeroed(kStart + 29, 45),
              [](InitialHDTest*) {
                  platform::testhooks::InjectWriteFaultAt(kStart, ERROR_IO_DEVICE, "card.img", true);
              }),
         Outcome::BackupStands},
        {"main copy's sector refuses its reads, no backup",
         then(noBackup,
              [](InitialHDTest*) { platform::testhooks::InjectReadFaultAt(kStart, ERROR_CRC, "card.img"); }),
         Outcome::Refused},
        // The main copy read, every read after it failing.
        {"wrong magic, backup unreadable",
         then(withHead([](DiskHead* h) { h->Magic.Data4[7] ^= 1; }, false),
              [](InitialHDTest*) {
                  platform::testhooks::InjectFileFault(platform::testhooks::FileOp::Read, 2, ERROR_CRC, "card.img",
                                                       true);
              }),
         Outcome::Refused},
        // Neither copy a head: formatted only when nothing of a store is
        // lost. A fresh card holds none yet; another file system's bytes
        // are none.
        {"file count too large in both copies", withHead([](DiskHead* h) { h->dwFileNum = 6; }, true),
         Outcome::Formatted},
        {"both copies zeroed", bothZeroed, Outcome::Formatted},
        {"another file system's bytes", then(garbage(kStart, 12 * MiB), garbage(kBackup - 2 * MiB, 2 * MiB + 4096)),
         Outcome::Formatted},
        {"first-file offset moved in both copies, a file in use",
         then(withHead([](DiskHead* h) { h->ullFirstFileOffset += 4096; }, true), fileInUse), Outcome::Kept},
        {"file-info area shrunk, no backup, a file in use",
         then(then(withHead([](DiskHead* h) { h->Areas[0].dwLength = 0; }, false), noBackup), fileInUse),
         Outcome::Kept},
        {"both copies zeroed, a file in use in the backup table only",
         then(bothZeroed,
              [fileInUse](InitialHDTest* t) {
                  fileInUse(t);
                  std::vector<uint8_t> sector = imagefile::ReadAt(t->m_image, kFileTable, 512);
                  imagefile::WriteAt(t->m_image, kStart + kCapacity - 4096 - 2 * MiB, sector.data(), sector.size());
                  const std::vector<uint8_t> zeros(512, 0);
                  imagefile::WriteAt(t->m_image, kFileTable, zeros.data(), zeros.size());
              }),
         Outcome::Kept},
        {"file length beyond the region in both copies, a record-log head",
         then(withHead([](DiskHead* h) { h->ullFileLen = 1ull << 40; }, true), recordLogHead), Outcome::Kept},
        {"garbage in both copies, a record-log item",
         then(then(garbage(kStart, 512), garbage(kBackup, 4096)), recordLogItem), Outcome::Kept},
    };
    for (const BadHead& c : cases) {
        SCOPED_TRACE(c.what);
        imagefile::Create(m_image, kImageSize);
        setReadOnly(false);
        const GUID original = format();
        ASSERT_EQ(original, check());
        c.make(this);
        const uint64_t damaged = fingerprint();
        const GUID used = c.outcome == Outcome::Backup || c.outcome == Outcome::BackupStands
                              ? readHead(kBackup).PathGUID
                          : c.outcome == Outcome::BackupRewritten ? readHead().PathGUID
                                                                  : GUID{};

        // The non-writing check: only a sound head for the region counts.
        EXPECT_EQ(check(c.askCapacity, c.askSector), used);
        EXPECT_EQ(fingerprint(), damaged);

        // Read-only: no byte changes.
        setReadOnly(true);
        EXPECT_EQ(format(c.askCapacity, c.askSector), used);
        EXPECT_EQ(fingerprint(), damaged);

        // A recording host formats only what holds nothing of a store, and
        // puts back a copy the other stands in for.
        setReadOnly(false);
        const GUID added = format(c.askCapacity, c.askSector);
        switch (c.outcome) {
        case Outcome::Backup:
        case Outcome::BackupRewritten:
            EXPECT_EQ(added, used);
            EXPECT_EQ(imagefile::ReadAt(m_image, kStart, 4096), imagefile::ReadAt(m_image, kBackup, 4096));
            EXPECT_EQ(check(), used);
            break;
        case Outcome::BackupStands:
            EXPECT_EQ(added, used);
            EXPECT_EQ(fingerprint(), damaged);
            EXPECT_EQ(check(), used);
            break;
        case Outcome::Formatted:
            EXPECT_NE(added, GUID{});
            EXPECT_NE(added, original);
            EXPECT_EQ(check(c.askCapacity, c.askSector), added);
            break;
        case Outcome::Kept:
            EXPECT_NE(added, GUID{});
            EXPECT_EQ(fingerprint(), damaged);
            EXPECT_EQ(check(), GUID{});
            break;
        case Outcome::Refused:
            EXPECT_EQ(added, GUID{});
            EXPECT_EQ(fingerprint(), damaged);
            break;
        }
        platform::testhooks::ClearFileFaults();
    }
}

TEST_F(InitialHDTest, SoundHeadIsUsedAsItIsInEitherMode) {
    const GUID g = format();
    const uint64_t before = fingerprint();
    EXPECT_EQ(format(), g);
    setReadOnly(true);
    EXPECT_EQ(format(), g);
    EXPECT_EQ(check(), g);
    EXPECT_EQ(fingerprint(), before);
    CInitialHD hd;
    ASSERT_TRUE(hd.Open(m_image.c_str(), kStart, kCapacity, 512));
    EXPECT_FALSE(hd.Initial(numbered(9)));  // never under read-only
    hd.Close();
    EXPECT_EQ(fingerprint(), before);
}

TEST_F(InitialHDTest, AFormatCutAnywhereLeavesThePreviousCardOrNoneAndRegistersNothing) {
    // Which head the region holds after a cut format: the previous card's
    // (main or backup copy: nothing it describes was written yet), none (a
    // recording host formats the region anew, empty), or the new one.
    enum Left { Previous, None, New };
    const auto left = [this](Left l, uint64_t previousCapacity, const GUID& previous, const GUID& fresh) {
        switch (l) {
        case Previous:
            EXPECT_EQ(check(previousCapacity), previous);
            break;
        case None:
            EXPECT_EQ(check(previousCapacity), GUID{});
            EXPECT_EQ(check(), GUID{});
            break;
        case New:
            EXPECT_NE(fresh, GUID{});
            EXPECT_EQ(check(), fresh);
            break;
        }
    };
    // Writes of a format over a card of a smaller capacity: the previous
    // head cleared; the backup positions a head could be brought back
    // from, this capacity's and the previous card's; the file table main and
    // backup; each of areas 1 to 5 (the tag area is empty here) in two
    // 1 MiB writes per copy; then the head and its backup.
    struct Case {
        const char* what;
        uint32_t nth;
        bool sticky;
        Left left;
    } cases[] = {
        {"previous head", 1, false, Previous},
        {"this capacity's backup position", 2, false, Previous},
        {"previous backup", 3, false, Previous},
        {"file table", 4, false, None},
        {"file table backup", 5, false, None},
        {"one copy of area 1", 6, false, None},
        {"backup copy of area 1", 8, false, None},
        {"both copies of area 2", 10, true, None},
        {"head", 22, false, None},
        // The new head is in place but its backup is not: not registered.
        {"head backup", 23, false, New},
    };
    const uint64_t smaller = kCapacity - 8 * MiB;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        imagefile::Create(m_image, kImageSize);
        const GUID previous = format(smaller);
        ASSERT_NE(previous, GUID{});
        platform::testhooks::InjectFileFault(platform::testhooks::FileOp::Write, c.nth, ERROR_WRITE_FAULT, "card.img",
                                             c.sticky);
        // Another capacity: the recording host formats; every failed write
        // fails the format.
        const GUID added = format();
        platform::testhooks::ClearFileFaults();
        EXPECT_EQ(added, GUID{});
        left(c.left, smaller, previous, readHead().PathGUID);
        // Without a head the next recording host's opening formats it; a
        // new head without its backup is added, its backup written first.
        if (c.left == None) {
            EXPECT_NE(format(), GUID{});
        }
        if (c.left == New) {
            const GUID fresh = readHead().PathGUID;
            EXPECT_EQ(format(), fresh);
            EXPECT_EQ(imagefile::ReadAt(m_image, kStart, 4096),
                      imagefile::ReadAt(m_image, kStart + kCapacity - 4096, 4096));
        }
    }
    // A crash before each write in turn (that write and every later one
    // lost), over a card of a smaller capacity and over one of this
    // capacity (formatted again as a registered path is), and each write
    // failing alone while the device stays (a bad sector): the previous
    // card until every head that could stand for it is cleared, no head up
    // to the new head's, and from it the new card. A format that met a
    // failure says so, with the failure as the last error.
    const auto cut = [&](uint64_t before, platform::testhooks::FileOp op, uint32_t nth, bool sticky, bool fault) {
        imagefile::Create(m_image, kImageSize);
        const GUID previous = format(before);
        EXPECT_NE(previous, GUID{});
        if (fault) platform::testhooks::InjectFileFault(op, nth, ERROR_CRC, "card.img", sticky);
        CInitialHD hd;
        testing::internal::CaptureStdout();
        SetLastError(ERROR_SUCCESS);
        const bool done = hd.Open(m_image.c_str(), kStart, kCapacity, 512) && hd.Initial(numbered(100));
        const DWORD error = GetLastError();
        testing::internal::GetCapturedStdout();
        hd.Close();
        platform::testhooks::ClearFileFaults();
        EXPECT_EQ(done, !fault);
        EXPECT_EQ(error, fault ? static_cast<DWORD>(ERROR_CRC) : error);
        return previous;
    };
    for (const uint64_t before : {smaller, kCapacity}) {
        const uint32_t clears = before == kCapacity ? 2 : 3, headWrite = clears + 19, writes = headWrite + 1;
        // (A write failing alone stops the format as a crash there does: the
        // card of this capacity stands for both.)
        for (const bool sticky : {true, false})
            for (uint32_t nth = 1; nth <= writes + (sticky ? 1 : 0) && (sticky || before == kCapacity); ++nth) {
                SCOPED_TRACE(std::to_string(before) + (sticky ? " from " : " only ") + std::to_string(nth));
                const GUID previous = cut(before, platform::testhooks::FileOp::Write, nth, sticky, nth <= writes);
                left(nth <= clears ? Previous : nth <= headWrite ? None : New, before, previous, numbered(100));
            }
    }
    // The flushes: after the old head is cleared, after the backup
    // positions are, before the new head and after it.
    const Left afterFlush[] = {Previous, None, None, New};
    for (uint32_t nth = 1; nth <= 5; ++nth) {
        SCOPED_TRACE("flush " + std::to_string(nth));
        const GUID previous = cut(smaller, platform::testhooks::FileOp::Flush, nth, false, nth <= 4);
        left(nth <= 4 ? afterFlush[nth - 1] : New, smaller, previous, numbered(100));
    }
}

TEST_F(InitialHDTest, WriteProtectedDeviceOpensUnderReadOnly) {
    // An immutable file refuses to be opened for writing even to root, as a
    // write-protected card does.
    const GUID g = format();
    int status = -1;
    testsupport::RunCommand("chattr +i " + testsupport::Quote(m_image) + " 2>/dev/null", &status);
    if (status != 0) GTEST_SKIP() << "chattr +i not available here";
    GUID recording = check();
    setReadOnly(true);
    GUID readOnly = check();
    GUID added = format();
    testsupport::RunCommand("chattr -i " + testsupport::Quote(m_image));
    EXPECT_EQ(recording, GUID{});  // opened for writing: refused
    EXPECT_EQ(readOnly, g);
    EXPECT_EQ(added, g);
}

}  // namespace
