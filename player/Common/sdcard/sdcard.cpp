/*
 * Finds the store on a memory card, registers its record and picture areas with the store library,
 * and answers searches for days, recordings, pictures and snapshots. FindGUID checks the card,
 * computes its possible layouts and lets RegisterAreas register one and keep the GUIDs that record
 * searches and playback use. A search creates a library task, gathers its reply with FirstBlock or
 * AllBlocks, which also destroy the task, and parses the bytes; playback tasks stay with the
 * caller. One lock guards the members and is not held during calls into the library.
 */
#include "player/Common/sdcard/sdcard.h"

#include "common/env/drives.h"
#include "common/env/inifile.h"
#include "common/log/logcall.h"
#include "common/net/mactext.h"
#include "common/text/convert.h"
#include "common/text/timevalue.h"
#include "common/xml/xmldocument.h"
#include "platform/win/files.h"
#include "platform/win/kernelobject.h"
#include "platform/win/lasterror.h"
#include "platform/win/sync.h"
#include "platform/win/volumes.h"
#include "store/CorvaneAlone.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>
#include <set>
#include <tuple>

namespace {

constexpr int64_t kMiB = 1024 * 1024;
// The start of the picture area, counted from the partition's start, on a card without a head
// mark. CheckSdCardV1 looks for the old layout's signature at the same place.
constexpr int64_t kOldLayoutOffset = 15 * kMiB;
constexpr int64_t kSubtractSize = 16 * kMiB;

const GUID kNullGuid{};

bool isZero(const GUID& g) {
    static const GUID zero{};
    return std::memcmp(&g, &zero, sizeof g) == 0;
}

std::string guidText(const GUID& g) {
    char b[48];
    std::snprintf(b, sizeof b, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return b;
}

// The card is only ever read: no handle on it may write.
HANDLE openCard(const char* path) {
    // Without buffering, every read needs a position, a length and a memory address aligned to the
    // sector, which ReadSectors and its callers provide. Sharing for read and write lets the open
    // succeed while others have the volume open.
    return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_NO_BUFFERING, nullptr);
}

// The volume's partition record; a failed request is logged and leaves
// the record zeroed.
bool partitionInfo(HANDLE h, PARTITION_INFORMATION_EX* info) {
    *info = PARTITION_INFORMATION_EX{};
    DWORD returned = 0;
    if (DeviceIoControl(h, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, info, sizeof *info, &returned, nullptr))
        return true;
    KYR_LOG_ERROR("DeviceIoControl failed %d", static_cast<int>(GetLastError()));
    *info = PARTITION_INFORMATION_EX{};
    return false;
}

// Closes a card handle when its scope ends.
struct HandleCloser {
    // To be made only after the handle has been checked, since the destructor closes it without
    // looking.
    HANDLE h;
    ~HandleCloser() { CloseHandle(h); }
};

bool seekTo(HANDLE h, int64_t pos) {
    LARGE_INTEGER d;
    d.QuadPart = pos;
    return SetFilePointerEx(h, d, nullptr, FILE_BEGIN) != FALSE;
}

// Library config: the tuning the player uses, and read-only so that the
// library never writes to the card.
std::string configText() {
    const char* lines[] = {"<CorvaneConfig>",
                           "<ReadOnly>1</ReadOnly>",
                           "<AVPParamer>",
                           "<MaxWriteBlockNumber>1024</MaxWriteBlockNumber>",
                           "<MaxReadBlockNumber>96</MaxReadBlockNumber>",
                           "<ChBlockNumber>8</ChBlockNumber>",
                           "<TaskBlockNumber>5</TaskBlockNumber>",
                           "<BlockSize unit=\"KB\">256</BlockSize>",
                           "<FileSectionLen unit=\"MB\">128</FileSectionLen>",
                           "<MaxHDRemainderLen unit=\"MB\">64</MaxHDRemainderLen>",
                           "<MinHDLen unit=\"MB\">1024</MinHDLen>",
                           "<WriteBlockNumber>16</WriteBlockNumber>",
                           "<MaxStreamBufLen unit=\"MB\">11</MaxStreamBufLen>",
                           "<KeyframeDensity unit=\"KB\">16</KeyframeDensity>",
                           "</AVPParamer>",
                           "</CorvaneConfig>"};
    std::string s;
    for (const char* l : lines) {
        if (!s.empty()) s += "\r\n";
        s += l;
    }
    return s;
}

}  // namespace

SDStoreCtrl* SDStoreCtrl::GetInstance() {
    static SDStoreCtrl instance;
    return &instance;
}

// Divides a partition of L bytes that starts at S into a picture area followed by a record area.
// The length is first shortened by a positive subtractSize and rounded down to whole KiB. With a
// mark, its reserve and picture share decide the sizes; without one the old layout applies. On
// false, `out` is left untouched.
bool ComputeCardAreas(int64_t L, int64_t S, const SDHeadMark* mark, int64_t subtractSize, CardAreas* out) {
    if (subtractSize > 0) L -= subtractSize;
    L = L / 1024 * 1024;
    if (L <= 0) return false;
    CardAreas a;
    a.partitionLength = L;
    a.partitionStart = S;
    if (!mark) {
        a.pictureStart = S + kOldLayoutOffset;
        // A tenth of the length, in whole KiB. For 32 GiB, 34359738368 / 10240 is 3355443, so the
        // pictures get 3435973632 bytes and the records 30906987520. The 16 MiB taken off below
        // are the 15 before the picture area and 1 left free at the partition's end.
        a.pictureSize = (L / 10240) * 1024;
        a.recordSize = L - a.pictureSize - 16 * kMiB;
    } else {
        // A mark whose fields would put the areas outside the partition (or
        // give negative sizes) is refused rather than handed to the library.
        if (mark->beginReserveSpace < 0 || mark->beginReserveSpace >= L || mark->picRecOccupySDRation > 100)
            return false;
        a.pictureStart = S + mark->beginReserveSpace;
        // The mark's value counts hundredths of the length. With 20 on 32 GiB, 34359738368 /
        // 102400 is 335544, and 335544 * 20 * 1024 gives 6871941120 bytes. Dividing first keeps
        // the size a multiple of 1 KiB.
        a.pictureSize = ((L / 102400) * mark->picRecOccupySDRation) * 1024;
        a.recordSize = L - a.pictureSize - mark->beginReserveSpace - kMiB;
    }
    // A picture share of 100 passes the range check above but leaves less than nothing for the
    // records, and is refused here.
    if (a.recordSize <= 0 || a.pictureSize < 0) return false;
    *out = a;
    return true;
}

// Gives the data GUID itself and four more, with 1, 3, 6 and 10 added to its last byte. The byte
// wraps without a carry: 0xFA + 10 becomes 0x04. GetDateRecordInfo asks the store for each of
// them.
std::vector<GUID> AcceptedGuids(const GUID& data) {
    std::vector<GUID> v;
    for (int step : {0, 1, 3, 6, 10}) {
        GUID g = data;
        g.Data4[7] = static_cast<uint8_t>(g.Data4[7] + step);
        v.push_back(g);
    }
    return v;
}

// P and Q are the start and length of the picture area, R and Z those of the record area. They are
// taken by value because the library receives pointers to them, while the caller goes on to log
// and register its own numbers.
AreaFinding CheckAreas(const char* device, int64_t P, int64_t Q, int64_t R, int64_t Z) {
    AreaFinding f;
    f.recordHead = CORVANE_CheckRECPath(device, &R, &Z, 512);
    // An empty picture area is not asked about and counts as having no head.
    f.pictureHead = Q > 0 && CORVANE_CheckPicturePath(device, &P, &Q);
    return f;
}

bool AreaFinding::RecordCounts() const { return !isZero(recordHead); }

bool AreaFinding::HoldsStore() const { return RecordCounts() || pictureHead; }

CSdcard* CSdcard::GetInstance() {
    static CSdcard instance;
    return &instance;
}

// Begins with the path that RegisterAreas saved last, so CardPath has an answer before any card is
// registered in this run.
CSdcard::CSdcard() {
    m_cardPath = kyr::IniFile::userIni().getString(std::string("LastSDCardPath"), std::string(), std::string("CONFIG"));
}

// Checks only the signatures at the two ends of the mark. Whether its sizes make sense is left to
// ComputeCardAreas.
bool CSdcard::IsHeadMarkValid(const SDHeadMark* mark) const {
    return mark && std::memcmp(mark->magic, "KYRH", 4) == 0 && std::memcmp(mark->endMagic, "EKYR", 4) == 0;
}

// Reads `count` sectors from the handle's current position into a new[] buffer, which the caller
// has to delete[]. It is all or nothing: when any sector comes short, the buffer is freed and
// neither output is written.
bool CSdcard::ReadSectors(HANDLE h, int count, BYTE** buffer, int* length) {
    if (!h || h == INVALID_HANDLE_VALUE || count <= 0 || !buffer) return false;
    BYTE* b = new BYTE[static_cast<size_t>(count) * 512]();
    // The handle is unbuffered: each read goes through a sector-aligned
    // scratch sector.
    alignas(512) BYTE sector[512];
    int total = 0;
    for (int i = 0; i < count; ++i) {
        DWORD got = 0;
        if (!ReadFile(h, sector, 512, &got, nullptr)) break;
        std::memcpy(b + total, sector, got);
        total += static_cast<int>(got);
        if (got != 512) break;
    }
    if (total != count * 512) {
        delete[] b;
        return false;
    }
    *buffer = b;
    if (length) *length = total;
    return true;
}

bool CSdcard::GetPartitionLength(int64_t* length) {
    const std::string path = CardPath();
    if (!length || path.empty()) return false;
    HANDLE h = openCard(path.c_str());
    if (h == INVALID_HANDLE_VALUE) return false;
    PARTITION_INFORMATION_EX info;
    const bool ok = partitionInfo(h, &info) && info.PartitionLength > 0;
    CloseHandle(h);
    if (ok) *length = info.PartitionLength;
    return ok;
}

// Keeps the last line for each path and answers true only when the new one differs, so checking
// the same card again and again logs its state once. Failed opens and partition data share the
// entry, so a card that goes away and returns is logged both times.
bool CSdcard::CheckLineChanged(const std::string& path, const std::string& line) {
    std::lock_guard<std::mutex> g(m_lock);
    std::string& last = m_lastCheckLine[path];
    if (last == line) return false;
    last = line;
    return true;
}

// Looks for a head mark at the partition's start, then at sector 0, then in the last sector.
// Without one, a card is still accepted when it carries the old layout's signature. The version is
// 1 for a mark found at either of the first two places and 0 otherwise. Each output pointer may be
// null, and the outputs are written only on success.
bool CSdcard::CheckSdCardV1(const char* path, GUID* dataGuid, SDHeadMark* markOut, int* versionOut,
                            int64_t* lengthOut, int64_t* startOut) {
    if (!path || !*path) return false;
    // Each check has its own handle, so checks on several threads never
    // share one position.
    HANDLE h = openCard(path);
    if (h == INVALID_HANDLE_VALUE) {
        const int error = static_cast<int>(GetLastError());
        {
            // When the card cannot be opened, its accepted GUIDs are dropped, so record searches
            // find nothing until a card is registered again.
            std::lock_guard<std::mutex> g(m_lock);
            m_acceptedGuids.clear();
        }
        char line[320];
        std::snprintf(line, sizeof line, "CreateFile failed %d, path: %s", error, path);
        if (CheckLineChanged(path, line)) KYR_LOG_ERROR("%s", line);
        return false;
    }
    const HandleCloser closer{h};

    PARTITION_INFORMATION_EX info;
    if (partitionInfo(h, &info)) {
        char line[320];
        std::snprintf(line, sizeof line,
                      "PartitionStyle: %d, StartingOffset: %" PRId64 ", PartitionLength: %" PRId64
                      ", PartitionNumber: %d, RewritePartition: %d",
                      static_cast<int>(info.PartitionStyle), info.StartingOffset, info.PartitionLength,
                      static_cast<int>(info.PartitionNumber), static_cast<int>(info.RewritePartition));
        if (CheckLineChanged(path, line)) KYR_LOG_INFO("%s", line);
    }
    // Also catches a failed partition request, since partitionInfo leaves the record zeroed then.
    if (info.PartitionLength <= 0) {
        KYR_LOG_ERROR("invalid file size");
        return false;
    }
    const int64_t L = info.PartitionLength;
    BYTE* sector0 = nullptr;
    if (!ReadSectors(h, 1, &sector0, nullptr)) {
        KYR_LOG_ERROR("read sector failed");
        return false;
    }
    int32_t startSector = 0;
    // In a partition table of the MBR kind, these four bytes are the first entry's starting
    // sector: 2048 there gives a start of 1048576 bytes. A first sector that holds something else
    // gives an arbitrary number; a negative one becomes 0, and readAt refuses one beyond the
    // partition.
    std::memcpy(&startSector, sector0 + 0x1C6, 4);
    delete[] sector0;
    if (startSector < 0) startSector = 0;
    int64_t S = static_cast<int64_t>(startSector) * 512;
    // Fixed now, because the search below may set S to 0 while the signature is still looked for
    // after the table's start.
    const int64_t G = S + kOldLayoutOffset;

    // Reads the sector at `pos` (64-bit positions: cards past 2 GiB).
    auto readAt = [&](int64_t pos, BYTE out[512]) {
        if (pos < 0 || pos + 512 > L || !seekTo(h, pos)) return false;
        BYTE* b = nullptr;
        if (!ReadSectors(h, 1, &b, nullptr)) return false;
        std::memcpy(out, b, 512);
        delete[] b;
        return true;
    };

    GUID guid{};
    int version = 0;
    SDHeadMark mark{};
    bool found = false;
    BYTE sec[512];
    auto candidate = [&](int64_t pos, int offset) {
        if (!readAt(pos, sec)) {
            // A place that cannot be read must not leave the bytes of the previous one in the
            // mark.
            std::memset(&mark, 0, sizeof mark);
            return false;
        }
        std::memcpy(&mark, sec + offset, sizeof mark);
        return IsHeadMarkValid(&mark);
    };
    // The mark lies 256 bytes into the first sector, but 128 bytes into the last one. The second
    // test sets S to 0 before it reads, and S stays 0 from then on, so a mark found there or in
    // the last sector has its areas counted from 0.
    if (candidate(S, 256)) {
        found = true;
        version = 1;
    } else if (S != 0 && (S = 0, candidate(0, 256))) {
        found = true;
        version = 1;
    } else if (candidate(L - 512, 128)) {
        found = true;
    }
    if (found) {
        guid = mark.recGUID;
    } else {
        // Without a mark the signature at G decides. The data GUID is then the first 16 bytes of
        // the sector at S, and stays zero when that sector cannot be read.
        if (!readAt(G, sec) || std::memcmp(sec, "BKFL", 4) != 0) return false;
        if (readAt(S, sec)) std::memcpy(&guid, sec, sizeof guid);
    }
    if (dataGuid) *dataGuid = guid;
    // On a card without a valid mark this still holds whatever bytes the last place had, so the
    // caller has to test it with IsHeadMarkValid before using a field, as FindGUID does.
    if (markOut) *markOut = mark;
    if (versionOut) *versionOut = version;
    if (lengthOut) *lengthOut = L;
    if (startOut) *startOut = S;
    return true;
}

int CSdcard::Initial() {
    std::string text = configText();
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_acceptedGuids.clear();
        m_storeCtrl = SDStoreCtrl::GetInstance();
    }
    CORVANE_Initial(SDStoreCtrl::GetInstance(), text.c_str(), static_cast<uint32_t>(text.size()));
    return 0;
}

int CSdcard::Start() {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_acceptedGuids.clear();
    }
    CORVANE_Start();
    return 0;
}

bool CSdcard::OpenSdCard(const char* volumePath) {
    // FindGUID tries the full size and then 16 MiB less, registering only
    // the layout whose store the library recognises.
    return FindGUID(volumePath, 0);
}

// Identifies the card, works out its layouts and registers one of them. A positive subtractSize is
// the only size tried; 0 stands for the full length and then 16 MiB less. The card is read through
// its volume path, but the library is given the physical drive, so the areas have to be moved by
// the volume's place on the disk.
bool CSdcard::FindGUID(const char* volumePath, int64_t subtractSize) {
    if (!volumePath || !*volumePath) return false;
    KYR_LOG_INFO("path: %s, subtractSize: %" PRId64, volumePath, subtractSize);
    GUID dataGuid{};
    SDHeadMark mark{};
    int version = 0;
    int64_t L = 0, S = 0;
    if (!CheckSdCardV1(volumePath, &dataGuid, &mark, &version, &L, &S)) {
        KYR_LOG_ERROR("invalid sdcard, path: %s", volumePath);
        return false;
    }
    std::string mac = kyr::macToString(mark.mac, ':', false);
    // One byte longer than the mark's fields, which need not hold a terminator of their own.
    char formatMark[21] = {}, storeVersion[17] = {};
    std::memcpy(formatMark, mark.formatMark, 20);
    std::memcpy(storeVersion, mark.storeageVersion, 16);
    KYR_LOG_INFO("SDHeadMark:\nrecGUID: %s\nformatMark: %s\nproductType: 0x%08x\nsubProductType: 0x%08x\nmac: "
                 "%s\nstoreageVersion: %s\nbeginReserveSpace: %" PRId64 "\nendReserveSpace: %" PRId64
                 "\npicRecOccupySDRation: %d\n",
                 guidText(mark.recGUID).c_str(), formatMark, mark.productType, mark.subProductType, mac.c_str(),
                 storeVersion, mark.beginReserveSpace, mark.endReserveSpace,
                 static_cast<int>(mark.picRecOccupySDRation));
    const bool valid = IsHeadMarkValid(&mark);
    if (valid) dataGuid = mark.recGUID;

    const int drive = kyr::getPhysicalDriveNumber(volumePath);
    if (drive < 0) {
        KYR_LOG_ERROR("no physical drive for %s", volumePath);
        return false;
    }
    char physical[50];
    std::snprintf(physical, sizeof physical, "\\\\.\\PhysicalDrive%d", drive);
    KYR_LOG_INFO("physicalDrive: %s, path: %s", physical, volumePath);
    HANDLE h = openCard(volumePath);
    if (h == INVALID_HANDLE_VALUE) {
        KYR_LOG_ERROR("CreateFile failed %d", static_cast<int>(GetLastError()));
        return false;
    }
    const HandleCloser closer{h};
    PARTITION_INFORMATION_EX info;
    const int64_t diskOffset = partitionInfo(h, &info) ? info.StartingOffset : 0;

    // Candidates in order: the given size (or full size, then 16 MiB less).
    // A candidate counts when its record area's disk head checks out, and
    // only the first that counts is registered: a record area of another
    // size must never be taken in place of the right one. Its picture area
    // comes along whenever the store takes it, so a damaged picture head
    // costs at most the pictures. Only when no record area checks out is
    // the first candidate whose picture head checks out taken for its
    // pictures alone.
    std::vector<int64_t> subtracts{subtractSize};
    if (subtractSize <= 0) subtracts.push_back(kSubtractSize);
    struct Candidate {
        CardAreas areas;
        AreaFinding found;
    };
    std::vector<Candidate> tried;
    for (int64_t sub : subtracts) {
        CardAreas a;
        // Leaves the loop instead of returning, because a layout tried before may still be taken
        // for its pictures further down.
        if (!ComputeCardAreas(L, S, valid ? &mark : nullptr, sub, &a)) {
            KYR_LOG_ERROR("head mark gives no areas inside the partition, path: %s", volumePath);
            break;
        }
        KYR_LOG_INFO("partitionSize: %" PRId64 ", startingOffset: %" PRId64 ", avMaxSize: %" PRId64
                     ", picMaxSize: %" PRId64 ", offsetPos: %" PRId64 ", recordVersion: %d, path: %s",
                     a.partitionLength, a.partitionStart, a.recordSize, a.pictureSize, a.pictureStart, version,
                     volumePath);
        // Compares positions within the volume, so it has to come before the disk offset is added.
        if (a.pictureStart + a.pictureSize + a.recordSize > S + a.partitionLength) {
            KYR_LOG_ERROR("areas pass the partition's end, path: %s", volumePath);
            break;
        }
        // From here on positions count from the start of the physical drive. With a volume that
        // starts at 1 MiB, a picture area at 15 MiB moves to 16 MiB, and the record area moves
        // along because its start is computed as P + Q.
        a.pictureStart += diskOffset;
        const int64_t P = a.pictureStart, Q = a.pictureSize, R = P + Q, Z = a.recordSize;
        const AreaFinding found = CheckAreas(physical, P, Q, R, Z);
        KYR_LOG_INFO("layout %zu: record area %" PRId64 "+%" PRId64 ": %s; picture area %" PRId64 "+%" PRId64
                     ": %s",
                     tried.size() + 1, R, Z, found.RecordCounts() ? "disk head found" : "no disk head",
                     P, Q, Q <= 0 ? "none" : found.pictureHead ? "head checks out" : "head does not check out");
        tried.push_back({a, found});
        // When the library does not take the areas, the loop goes on to the next size.
        if (found.RecordCounts() && RegisterAreas(volumePath, physical, h, a, found, dataGuid, version)) return true;
    }
    for (const Candidate& c : tried) {
        if (c.found.pictureHead && RegisterAreas(volumePath, physical, h, c.areas, c.found, dataGuid, version))
            return true;
    }
    KYR_LOG_ERROR("no store on the card matches its layout, path: %s", volumePath);
    return false;
}

// Registers one layout with the library and, on success, makes its card the current one. The
// record area goes first, and the picture area follows only if the records were taken or none were
// expected. It fails when the area the layout was chosen for is not taken; the members and the
// saved path then keep their old values.
bool CSdcard::RegisterAreas(const char* volumePath, const char* physical, HANDLE volume, const CardAreas& a,
                            const AreaFinding& found, const GUID& dataGuid, int version) {
    const bool withRecords = found.RecordCounts();
    int64_t P = a.pictureStart, Q = a.pictureSize, R = P + Q, Z = a.recordSize;
    GUID recPath{}, picPath{};
    DWORD returned = 0;
    // The volume is locked just for the two registrations and unlocked before either failure can
    // return. A lock that is refused is logged, and the registration goes on without it.
    if (!DeviceIoControl(volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr))
        KYR_LOG_ERROR("DeviceIoControl failed %d", static_cast<int>(GetLastError()));
    if (withRecords) recPath = CORVANE_AddRECPath(&kNullGuid, physical, &R, &Z, 512);
    if ((!withRecords || !isZero(recPath)) && Q > 0)
        picPath = CORVANE_AddPicturePath(&kNullGuid, physical, &P, &Q, 512);
    DeviceIoControl(volume, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
    if (withRecords && isZero(recPath)) {
        KYR_LOG_ERROR("the store did not take the record area %" PRId64 "+%" PRId64 ", path: %s", R, Z, volumePath);
        return false;
    }
    if (!withRecords && isZero(picPath)) {
        KYR_LOG_ERROR("the store did not take the picture area %" PRId64 "+%" PRId64 ", path: %s", P, Q,
                      volumePath);
        return false;
    }
    KYR_LOG_INFO("dataGuid: %s, avPathGuid: %s, picPathGuid: %s", guidText(dataGuid).c_str(),
                 guidText(recPath).c_str(), guidText(picPath).c_str());
    // A card taken with one area left out says which and why: the window's
    // lists of that area stay empty.
    if (!withRecords)
        KYR_LOG_ERROR("card taken without its record area %" PRId64 "+%" PRId64
                      ": no disk head of it checks out; recordings, face and vehicle snapshots are not shown, "
                      "path: %s",
                      R, Z, volumePath);
    else if (Q > 0 && isZero(picPath))
        KYR_LOG_ERROR("card taken without its picture area %" PRId64 "+%" PRId64 ": %s; pictures are not shown, "
                      "path: %s",
                      P, Q,
                      found.pictureHead ? "the store did not take it"
                                        : "its head does not check out and the store finds no pictures where the "
                                          "area's capacity places them",
                      volumePath);
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_recordVersion = version;
        m_dataGuid = dataGuid;
        m_picPathGuid = picPath;
        m_recPathGuid = recPath;
        m_cardPath = volumePath;
        // Added to the list, not put in its place: registering the same card twice lists its GUIDs
        // twice, and GetDateRecordInfo drops the repeated entries.
        for (const GUID& x : AcceptedGuids(dataGuid)) m_acceptedGuids.push_back(x);
    }
    // Saved only after a successful registration; the constructor reads it in the next run.
    kyr::IniFile::userIni().setString(std::string("LastSDCardPath"), std::string(volumePath), std::string("CONFIG"));
    return true;
}

// Takes the path GUIDs out under the lock and clears them, then calls the library with the lock
// released. A second call therefore finds no paths left to remove.
int CSdcard::Quit() {
    GUID pic{}, rec{};
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_acceptedGuids.clear();
        m_dataGuid = GUID{};
        pic = m_picPathGuid;
        rec = m_recPathGuid;
        m_picPathGuid = GUID{};
        m_recPathGuid = GUID{};
    }
    // The paths go while the engine still exists: a call after Quit would
    // build a new one.
    CORVANE_Stop();
    if (!isZero(pic)) CORVANE_DelRECPath(&pic);
    if (!isZero(rec)) CORVANE_DelRECPath(&rec);
    CORVANE_Quit();
    return 0;
}

// Turns a physical drive path into the volume path of a removable drive on it, such as \\.\E: for
// drive E. That text needs 7 bytes in the caller's buffer with its terminator. If several letters
// lie on the same drive, the first in the alphabet is taken.
bool GetDevPath(const char* physicalDrivePath, char* volumePathOut) {
    if (!physicalDrivePath || !volumePathOut) return false;
    const DWORD mask = GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
        // Bit 0 stands for A, bit 1 for B and so on: a mask of 0x14 has the drives C and E.
        if (!(mask & (1u << i))) continue;
        char root[4] = {static_cast<char>('A' + i), ':', '\\', 0};
        // Tested before the volume is opened, so fixed disks are not touched.
        if (GetDriveTypeA(root) != DRIVE_REMOVABLE) continue;
        char volume[8];
        std::snprintf(volume, sizeof volume, "\\\\.\\%c:", 'A' + i);
        HANDLE h = openCard(volume);
        if (h == INVALID_HANDLE_VALUE) {
            KYR_LOG_ERROR("open file %s failed %d", volume, static_cast<int>(GetLastError()));
            continue;
        }
        STORAGE_DEVICE_NUMBER n{};
        DWORD returned = 0;
        const BOOL ok = DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &n, sizeof n, &returned, nullptr);
        CloseHandle(h);
        if (!ok) continue;
        char physical[50];
        std::snprintf(physical, sizeof physical, "\\\\.\\PhysicalDrive%d", static_cast<int>(n.DeviceNumber));
        // Compared as text, so the caller's path has to be written exactly as it is built here,
        // including upper and lower case.
        if (std::strcmp(physical, physicalDrivePath) == 0) {
            std::strcpy(volumePathOut, volume);
            return true;
        }
    }
    return false;
}

bool CSdcard::GetGUIDs(const char* physicalDrivePath, bool subtract16MiB) {
    KYR_LOG_INFO("path: %s, offset: %d", physicalDrivePath ? physicalDrivePath : "", subtract16MiB ? 1 : 0);
    char volume[8] = {};
    if (!GetDevPath(physicalDrivePath, volume)) return false;
    // With subtract16MiB set, only the shortened layout is tried; without it the 0 makes FindGUID
    // try the full length first and the shortened one after.
    return FindGUID(volume, subtract16MiB ? kSubtractSize : 0);
}

// Asks whether the current card holds a store in a plain layout for `size` bytes, without reading
// a head mark and without registering anything.
bool CSdcard::CheckCardAreas(int64_t size) {
    const std::string path = CardPath();
    int64_t L = size / 1024 * 1024;
    // Pictures start at 1 MiB and take a tenth; the records get the rest. For 10 GiB, Q is 1 GiB,
    // R is 1 GiB + 1 MiB and Z is 9 GiB - 1 MiB.
    int64_t P = kMiB, Q = (L / 10240) * 1024, R = P + Q, Z = L - Q - kMiB;
    if (path.empty() || Z <= 0) return false;
    return CheckAreas(path.c_str(), P, Q, R, Z).HoldsStore();
}

// Adds the record and picture space into one figure in whole MiB. Only the figures whose pointer
// is given are asked for. An output is written even when its query fails, so the numbers count
// only when the result is true.
bool CSdcard::GetSpace(uint64_t* totalMiB, uint64_t* freeMiB) {
    uint64_t rec = 0, pic = 0;
    bool ok = true;
    if (totalMiB) {
        ok = CORVANE_GetTotalSpace(&kNullGuid, &rec, &pic) && ok;
        *totalMiB = (rec + pic) / 1024 / 1024;
    }
    if (freeMiB) {
        rec = pic = 0;
        ok = CORVANE_GetFreeSpace(&kNullGuid, &rec, &pic) && ok;
        *freeMiB = (rec + pic) / 1024 / 1024;
    }
    return ok;
}

bool CSdcard::SetPlaybackTime(int task, uint32_t time) {
    if (task == 0) return false;
    // Converts seconds since 1970 to Windows file time, which counts steps of 100 ns since 1601.
    // The constant is the start of 1970 in those steps, so a time of 1 gives 116444736010000000.
    const uint64_t ft = static_cast<uint64_t>(time) * 10000000ull + 116444736000000000ull;
    return CORVANE_Playback(task, &ft);
}

int CSdcard::GetRecordDataLength(uint32_t start, uint32_t end) {
    GUID g = DataGuid();
    return CORVANE_GetChRecordDataLen(&g, start, end);
}

// Waits for the first block of a task's reply, asking every 10 ms until the deadline. A negative
// answer ends the wait at once, and 0 means nothing has come yet. The block is copied before the
// task is destroyed, which happens on every way out, so the caller must not use the task number
// again.
bool CSdcard::FirstBlock(int task, std::vector<uint8_t>* out) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyWaitMs);
    bool got = false;
    for (;;) {
        void* data = nullptr;
        int n = CORVANE_GetTaskNext(task, &data);
        if (n > 0 && data) {
            out->assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + n);
            got = true;
            break;
        }
        if (n < 0) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            KYR_LOG_ERROR("task %d gave no reply in %d ms", task, kReplyWaitMs);
            break;
        }
        Sleep(10);
    }
    CORVANE_DestroyTask(task);
    return got;
}

// Appends the blocks of a task's reply to `out` until a negative answer, a full cap or
// kReplyWaitMs without data, and destroys the task in each case. True means that `out` holds
// bytes, so a reply cut short by the wait or the cap counts as success too.
bool CSdcard::AllBlocks(int task, std::vector<uint8_t>* out, size_t cap, int sleepMs) {
    const auto limit = std::chrono::milliseconds(kReplyWaitMs);
    auto lastData = std::chrono::steady_clock::now();
    for (;;) {
        void* data = nullptr;
        int n = CORVANE_GetTaskNext(task, &data);
        if (n < 0) break;
        if (n > 0 && data) {
            // A cap of 0 sets no limit. A block that would pass the cap is left out whole, not
            // cut.
            if (cap && out->size() + static_cast<size_t>(n) > cap) break;
            out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + n);
            // Each block starts the wait anew, so the limit is on silence and not on the length of
            // the whole reply.
            lastData = std::chrono::steady_clock::now();
            continue;
        }
        if (std::chrono::steady_clock::now() - lastData >= limit) {
            KYR_LOG_ERROR("task %d gave no reply in %d ms", task, kReplyWaitMs);
            break;
        }
        Sleep(static_cast<DWORD>(sleepMs));
    }
    CORVANE_DestroyTask(task);
    return !out->empty();
}

bool CSdcard::SearchRecordDate(std::string& dayText) {
    int task = CORVANE_CreateSearchRecordDate(&kNullGuid);
    if (task == 0) return false;
    std::vector<uint8_t> b;
    if (!FirstBlock(task, &b)) return false;
    // The block may come without a terminator: the text ends at its first zero byte or at the end
    // of the block.
    dayText.assign(reinterpret_cast<const char*>(b.data()), strnlen(reinterpret_cast<const char*>(b.data()), b.size()));
    return true;
}

bool CSdcard::SearchPRECDate(char** dayText, int* /*length*/) {
    if (!dayText) return false;
    int task = CORVANE_CreateSearchPRECDate(&kNullGuid);
    if (task == 0) return false;
    std::vector<uint8_t> b;
    if (!FirstBlock(task, &b)) return false;
    // The text belongs to the caller, who has to delete[] it. The extra zero byte terminates a
    // block that has no terminator.
    char* t = new char[b.size() + 1]();
    std::memcpy(t, b.data(), b.size());
    *dayText = t;
    return true;
}

// Replaces the kept picture list with the pictures of the span and returns their number. An empty
// mask or a reversed span returns before the list is cleared, so the earlier result stays. While
// the task runs the lock is free, and GetPicList returns an empty list.
int CSdcard::SearchPictureLog(uint32_t start, uint32_t end, uint16_t typeMask) {
    if (typeMask == 0 || start > end) return 0;
    // A span of a single second is asked for with its end one second later.
    if (start == end) ++end;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_pictures.clear();
    }
    int task = CORVANE_CreateSearchPictureLog(start, end);
    if (task == 0) return 0;
    std::vector<uint8_t> b;
    // Every reply block: a busy day has more pictures than one block holds.
    AllBlocks(task, &b, 0, 10);
    std::vector<PictureLogEntry> kept;
    std::set<std::pair<uint64_t, uint8_t>> seen;   // time and type of what was kept
    for (size_t off = 0; off + sizeof(PictureLogEntry) <= b.size(); off += sizeof(PictureLogEntry)) {
        PictureLogEntry e;
        std::memcpy(&e, b.data() + off, sizeof e);
        const std::pair<uint64_t, uint8_t> key(uint64_t{e.pictureTime}, uint8_t{e.pictureType});
        if (seen.count(key)) continue;
        // Types 3 to 16 belong to mask bits 0 to 13: type 5 needs bit 2, which is 0x0004. Types
        // outside that range are kept whatever the mask says.
        if (e.pictureType >= 3 && e.pictureType <= 16 && !(typeMask & (1u << (e.pictureType - 3)))) continue;
        seen.insert(key);
        kept.push_back(e);
    }
    std::lock_guard<std::mutex> g(m_lock);
    m_pictures = kept;
    return static_cast<int>(m_pictures.size());
}

// Fetches the picture taken at the given time into a new[] buffer, which the caller has to
// delete[]. On failure the length stays -1 and `data` is not written. The buffer has one zero byte
// more than the length says.
bool CSdcard::GetPicture(uint64_t pictureTime, BYTE** data, int* length) {
    if (!data || !length) return false;
    *length = -1;
    int task = CORVANE_CreateGetPicture(&kNullGuid, &pictureTime);
    if (task == 0) return false;
    std::vector<uint8_t> b;
    if (!FirstBlock(task, &b)) return false;
    BYTE* out = new BYTE[b.size() + 1]();
    std::memcpy(out, b.data(), b.size());
    *data = out;
    *length = static_cast<int>(b.size());
    return true;
}

// Runs one search for each accepted GUID and gathers the results in `out`, in the order of the
// GUIDs and not sorted by time. Without a registered card there are no GUIDs, and the result is 0.
int CSdcard::GetDateRecordInfo(uint32_t start, uint32_t end, uint32_t typeMask, std::vector<RecordLogEntry>& out) {
    out.clear();
    std::vector<GUID> guids = AcceptedGuidList();
    const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    // Channel, type, start, end and length of every entry as it came, before
    // an open end becomes now. The channel is part of it: two cameras
    // recording the same stretch are two records, each played by its own
    // channel.
    std::set<std::tuple<std::string, uint32_t, uint32_t, uint32_t, uint32_t>> seen;
    for (const GUID& guid : guids) {
        int task = CORVANE_CreateSearchRecordLog(&guid, start, end, 0);
        if (task == 0) continue;
        std::vector<uint8_t> b;
        AllBlocks(task, &b, 0, 10);
        for (size_t off = 0; off + sizeof(RecordLogEntry) <= b.size(); off += sizeof(RecordLogEntry)) {
            RecordLogEntry e;
            std::memcpy(&e, b.data() + off, sizeof e);
            KYR_LOG_INFO("RecordEventLog type=0x%x, startTime: %u, endTime: %u, dataLen: %u", e.dwRecordType,
                         e.dwStartTime, e.dwEndTime, e.dwDataLen);
            const auto key = std::make_tuple(std::string(reinterpret_cast<const char*>(&e.ChannelGUID), sizeof(GUID)),
                                             uint32_t{e.dwRecordType}, uint32_t{e.dwStartTime}, uint32_t{e.dwEndTime},
                                             uint32_t{e.dwDataLen});
            if (!seen.insert(key).second) continue;
            // All bits of the entry's type have to be in the mask: type 0x3 does not pass a mask
            // of 0x1.
            if ((e.dwRecordType & typeMask) != e.dwRecordType) continue;
            // A record holds its seconds from start to end, both included:
            // one of a single second s is [s, s].
            if (e.dwEndTime == 0) {
                // An end of 0 is a record without an end yet. All such records of one search get
                // the same end, as the clock was read once before the loop.
                e.dwEndTime = now;
                out.push_back(e);
            } else if (e.dwEndTime >= e.dwStartTime) {
                // An entry whose end lies before its start matches neither branch and is left out.
                out.push_back(e);
            }
        }
    }
    return static_cast<int>(out.size());
}

// Plays the channel of the current data GUID. As in the other form, the task belongs to the
// caller, who reads it with GetPlaybackFrame and ends it with DestroyTask.
bool CSdcard::CreatePlayback(int* task, uint32_t start, uint32_t end) {
    return CreatePlayback(task, start, end, DataGuid());
}

bool CSdcard::CreatePlayback(int* task, uint32_t start, uint32_t end, const GUID& channel) {
    // A span within one second, [s, s], is asked of the store as four
    // seconds; the play window stops at the end of the record's own.
    if (!task || start > end) return false;
    if (start == end) end = start + 4;
    GUID g = channel;
    *task = CORVANE_CreatePlayback(&g, 1, start, end);
    return *task != 0;
}

// Waits for the next block of a playback task: 0 with the frame filled in, or -1 at the end, on an
// error or after 1000 empty answers, which take at least 5 seconds. The data pointer is the one
// the library gave and is not copied here.
int CSdcard::GetPlaybackFrame(int task, PlaybackFrame* frame) {
    if (!frame) return -1;
    for (int empty = 0; empty < 1000; ++empty) {
        void* data = nullptr;
        int n = CORVANE_GetTaskNext(task, &data);
        frame->length = frame->length2 = n;
        frame->data = static_cast<BYTE*>(data);
        if (n < 0) return -1;
        if (n > 0) return 0;
        Sleep(5);
    }
    return -1;
}

void CSdcard::DestroyTask(int task) {
    if (task != 0) CORVANE_DestroyTask(task);
}

// --- Snapshots --------------------------------------------------------------
// Key replies and info replies come from the card; every count and length in
// them is checked against the bytes received before it is used.

namespace {

constexpr size_t kKeyReplyCap = 0x300000;
constexpr size_t kInfoItemsAt = 64;      // 48-byte head + 16-byte record
constexpr size_t kItemHead = 12;
constexpr size_t kVehicleRecordLen = 124;
// The plate starts at byte 28 of a record of 124 bytes, so its text can be 96 bytes long at most.
constexpr size_t kPlateAt = 28;

// Copies the bytes because a field of a reply can lie at any address, where a direct read might be
// misaligned. The value comes out in the machine's byte order, which is little-endian on Windows.
template <class T>
T readLE(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

// Splits an info reply into its items. The extension's length is at byte 60 and the items follow
// the extension, each with a 12-byte head that holds the type at 0 and the length at 4. The items
// point into `r`, which has to live and stay unchanged as long as they are used. An item that runs
// past the end stops the list, and those before it are kept.
std::vector<InfoItem> InfoItems(const std::vector<uint8_t>& r) {
    std::vector<InfoItem> items;
    if (r.size() < kInfoItemsAt) return items;
    const uint32_t ext = readLE<uint32_t>(r.data() + 60);
    if (ext > r.size() - kInfoItemsAt) return items;
    size_t at = kInfoItemsAt + ext;
    // `at` never gets past the size, so this unsigned subtraction cannot wrap. In a reply of 100
    // bytes with an extension of 4, the first item starts at 68, 32 bytes remain, and its data can
    // have up to 20.
    while (r.size() - at >= kItemHead) {
        InfoItem it{readLE<uint16_t>(r.data() + at), r.data() + at + kItemHead, readLE<uint32_t>(r.data() + at + 4)};
        if (it.length > r.size() - at - kItemHead) break;
        items.push_back(it);
        at += kItemHead + it.length;
    }
    return items;
}

namespace {

// The length of the longest start of p[0, n) that ends on a whole UTF-8
// character (a character cut at n is dropped).
size_t utf8Whole(const char* p, size_t n) {
    // Steps back over the continuation bytes to the last lead byte and compares the length it
    // announces with the bytes present. For 41 E4 BA the lead E4 wants 3 bytes and only 2 are
    // there, so the result is 1 and just the 41 stays. Earlier characters are not looked at.
    size_t back = n;
    while (back > 0 && (static_cast<uint8_t>(p[back - 1]) & 0xC0) == 0x80) --back;
    if (back > 0 && (static_cast<uint8_t>(p[back - 1]) & 0x80)) {
        const uint8_t lead = static_cast<uint8_t>(p[back - 1]);
        const size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (n - (back - 1) < want) return back - 1;
    }
    return n;
}

}  // namespace

std::string PlateText(const InfoItem& rec) {
    // A shorter record is read only to its own end, and bytes past 124 in a longer one are
    // ignored.
    const size_t len = std::min<size_t>(rec.length, kVehicleRecordLen);
    if (len <= kPlateAt) return std::string();
    const char* p = reinterpret_cast<const char*>(rec.data + kPlateAt);
    size_t n = strnlen(p, len - kPlateAt);
    // No terminator inside the record: drop a character cut in two.
    if (n == len - kPlateAt) n = utf8Whole(p, n);
    return std::string(p, n);
}

// Codes from 4 up have no list and give -1. FetchVehicleRecord still keeps such a record when it
// is asked for all lists, and its list type is then stored as 0xFFFFFFFF.
int CSdcard::MapVehicleListType(uint32_t code) {
    static const int map[] = {3, 0, 1, 2};
    return code < 4 ? map[code] : -1;
}

std::vector<FaceMatchKey> CSdcard::ParseKeys(const std::vector<uint8_t>& r) {
    std::vector<FaceMatchKey> keys;
    if (r.size() < 4) return keys;
    // The count in the first 4 bytes is limited to the whole keys that really arrived, so a wrong
    // count can neither read past the reply nor ask for a huge vector.
    const size_t count = std::min<size_t>(readLE<uint32_t>(r.data()), (r.size() - 4) / sizeof(FaceMatchKey));
    keys.resize(count);
    if (count) std::memcpy(keys.data(), r.data() + 4, count * sizeof(FaceMatchKey));
    return keys;
}

// Fetches the snapshot keys of a time span; the callers pass 1 for faces and 2 for vehicles. False
// means that no task could be made or no byte arrived, whereas a reply with a count of 0 gives
// true and an empty list. Replies are limited to 3 MiB, and the keys in blocks beyond that are
// left out.
bool CSdcard::CollectKeys(uint32_t start, uint32_t end, uint32_t dataType, std::vector<FaceMatchKey>* keys) {
    int task = CORVANE_CreateSearchAdditionalLog(start, end, dataType, nullptr, 0);
    if (task == 0) return false;
    std::vector<uint8_t> b;
    if (!AllBlocks(task, &b, kKeyReplyCap, 50)) return false;
    *keys = ParseKeys(b);
    return true;
}

std::string CSdcard::DayText(const std::vector<FaceMatchKey>& keys) {
    // The shape of the library's day lists, so the calendar reads both alike.
    CXmlDocument doc;
    CXmlDocument::Element* response = doc.AddNode("response", "");
    doc.SetAttribute(response, "version", "1.0");
    doc.AddChildNode(response, "status", "success");
    CXmlDocument::Element* content = doc.AddChildNode(response, "content", "");
    doc.SetAttribute(content, "type", "list");
    // One item for each key, in the order of the keys, so a day with several snapshots appears
    // several times.
    for (const FaceMatchKey& k : keys) {
        // The snapshot time is in microseconds, and the division makes seconds of it.
        const CTimeValue day{static_cast<int64_t>(k.snapTime / 1000000)};
        char item[32];
        std::snprintf(item, sizeof item, "%u-%02u-%02u", static_cast<unsigned>(day.GetYear()),
                      static_cast<unsigned>(day.GetMonth()), static_cast<unsigned>(day.GetDay()));
        doc.AddChildNode(content, "item", item);
    }
    return doc.ToString();
}

// Gives the caller a terminated copy of the text to delete[].
static char* copyText(const std::string& t) {
    char* out = new char[t.size() + 1]();
    std::memcpy(out, t.data(), t.size());
    return out;
}

// Makes the day list of the face snapshots and keeps their keys, last of the reply first. The kept
// keys are cleared before the search, so a failed one leaves them empty. `dayText` may be null
// when only the keys are wanted; otherwise the caller has to delete[] the text.
bool CSdcard::SearchSnapFaceDate(uint32_t start, uint32_t end, char** dayText, int* /*length*/) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_faceKeys.clear();
    }
    std::vector<FaceMatchKey> keys;
    if (!CollectKeys(start, end, 1, &keys)) return false;   // no keys: no text
    std::vector<FaceMatchKey> lastFirst(keys.rbegin(), keys.rend());
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_faceKeys = lastFirst;
    }
    if (dayText) *dayText = copyText(DayText(lastFirst));
    return true;
}

// The same day list for vehicles, but the keys themselves are not kept. The vehicle list is
// cleared only after the keys have arrived, so a failed search leaves the last one in place.
bool CSdcard::SearchSnapVehicleDate(uint32_t start, uint32_t end, char** dayText, int* /*length*/) {
    std::vector<FaceMatchKey> keys;
    if (!CollectKeys(start, end, 2, &keys)) return false;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_vehicles.clear();
    }
    std::vector<FaceMatchKey> lastFirst(keys.rbegin(), keys.rend());
    if (dayText) *dayText = copyText(DayText(lastFirst));
    return true;
}

// Like SearchSnapFaceDate without the text. It returns 0 when a reply came and -1 otherwise, and
// after -1 the kept list is empty.
int CSdcard::SearchSnapFaceLog(uint32_t start, uint32_t end) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_faceKeys.clear();
    }
    std::vector<FaceMatchKey> keys;
    if (!CollectKeys(start, end, 1, &keys)) return -1;
    std::lock_guard<std::mutex> g(m_lock);
    m_faceKeys.assign(keys.rbegin(), keys.rend());
    return 0;
}

// Fetches the info reply of one snapshot, named by its time and id. The library's time span is in
// whole seconds, so both ends are the second the snapshot falls in: 1700000000123456 gives
// 1700000000. The parameter text carries the exact time that tells it from others in that second.
bool CSdcard::FetchInfo(uint64_t snapTime, uint32_t id, uint32_t dataType, std::vector<uint8_t>* reply) {
    char param[256] = {};
    std::snprintf(param, sizeof param,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<param>\r\n<snapTime>%llu</snapTime>\r\n"
                  "<snapFaceID>%u</snapFaceID>\r\n</param>\r\n",
                  static_cast<unsigned long long>(snapTime), id);
    const uint32_t s = static_cast<uint32_t>(snapTime / 1000000);
    int task = CORVANE_CreateSearchAdditionalInfo(s, s, dataType, param, 256);
    if (task <= 0) return false;
    return AllBlocks(task, reply, 0, 50);
}

// Copies the face image of a snapshot into a new[] buffer for the caller to delete[] and returns
// its length, or -1. If there are several items of type 1, the last one counts, and the first item
// with a type outside 1 to 3 ends the search.
int CSdcard::GetSnapFaceByKey(BYTE** image, uint64_t snapTime, uint32_t id) {
    if (!image) return -1;
    std::vector<uint8_t> r;
    if (!FetchInfo(snapTime, id, 1, &r)) return -1;
    const InfoItem* face = nullptr;
    std::vector<InfoItem> items = InfoItems(r);
    for (const InfoItem& it : items) {
        if (it.type < 1 || it.type > 3) break;
        if (it.type == 1) face = &it;
    }
    if (!face) return -1;
    BYTE* out = new BYTE[face->length + 1]();
    std::memcpy(out, face->data, face->length);
    *image = out;
    return static_cast<int>(face->length);
}

// Needs both the vehicle record, type 4, and the image, type 5, from the reply. The caller has to
// delete[] the image; -1 is returned, with `image` unchanged, when either item is missing.
int CSdcard::GetSnapVehicleByKey(BYTE** image, uint64_t snapTime, uint32_t id) {
    if (!image) return -1;
    std::vector<uint8_t> r;
    if (!FetchInfo(snapTime, id, 2, &r)) return -1;
    const InfoItem* rec = nullptr;
    const InfoItem* img = nullptr;
    std::vector<InfoItem> items = InfoItems(r);
    for (const InfoItem& it : items) {
        if (it.type < 1 || it.type > 5) break;
        if (it.type == 4) rec = &it;
        if (it.type == 5) img = &it;
    }
    if (!rec || !img || rec->length < 20) return -1;
    // The record states the image's length at byte 16, which is why at least 20 bytes were asked
    // for above. The item's own size limits it: a stated 50000 with 40000 bytes present copies
    // 40000.
    const uint32_t len = std::min(readLE<uint32_t>(rec->data + 16), img->length);
    // One byte longer, zero, as the face image comes.
    BYTE* out = new (std::nothrow) BYTE[size_t{len} + 1]();
    if (!out) {
        KYR_LOG_ERROR("out of memory");
        return -1;
    }
    std::memcpy(out, img->data, len);
    *image = out;
    return static_cast<int>(len);
}

// Adds the vehicle records of one snapshot that pass both filters. A listIndex of 4 accepts every
// list, and an empty or null plateText accepts every plate. When the info cannot be fetched
// nothing is added, so the caller's search simply goes on with its other keys.
void CSdcard::FetchVehicleRecord(const FaceMatchKey& key, int listIndex, const char* plateText,
                                 std::list<VehicleLogEntry>* out) {
    std::vector<uint8_t> r;
    if (!FetchInfo(key.snapTime, key.snapId, 2, &r)) return;
    std::vector<InfoItem> items = InfoItems(r);
    for (const InfoItem& it : items) {
        if (it.type < 1 || it.type > 4) break;
        // The list code is the 4 bytes at 20, so a record needs at least 24 bytes.
        if (it.type != 4 || it.length < 24) continue;
        const int mapped = MapVehicleListType(readLE<uint32_t>(it.data + 20));
        if (listIndex != 4 && listIndex != mapped) continue;
        std::wstring wide;
        std::string plate;
        const std::string utf8 = PlateText(it);
        // The plate goes from UTF-8, code page 65001, to the local code page, in which plateText
        // is compared. A plate that cannot be converted becomes empty: it fails any plate filter
        // but is still listed when there is none.
        if (!kyr::toWide(utf8.c_str(), wide, 65001) || !kyr::toMultiByte(wide, plate, 0)) plate.clear();
        if (plateText && *plateText && plate.find(plateText) == std::string::npos) continue;
        VehicleLogEntry e{};
        e.snapTime = key.snapTime;
        e.snapId = key.snapId;
        // At most 31 bytes, on a character boundary of the (UTF-8) local
        // code page, and terminated.
        const size_t room = std::min<size_t>(plate.size(), sizeof e.plate - 1);
        std::memcpy(e.plate, plate.data(), utf8Whole(plate.data(), room));
        e.listType = static_cast<uint32_t>(mapped);
        out->push_back(e);
    }
}

// Fetches the info of every key in turn, last key first, so the time it takes grows with the
// number of snapshots. The list is built aside and swapped in at the end; until then, and after a
// failure, GetVehicleLogList returns the previous one.
int CSdcard::SearchSnapVehicleLog(uint32_t start, uint32_t end, int listIndex, const char* plateText) {
    std::vector<FaceMatchKey> keys;
    if (!CollectKeys(start, end, 2, &keys)) return -1;
    std::list<VehicleLogEntry> found;
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) FetchVehicleRecord(*it, listIndex, plateText, &found);
    std::lock_guard<std::mutex> g(m_lock);
    m_vehicles.swap(found);
    return 0;
}

// Returns a copy made under the lock, as the other list getters do, so a caller can go through it
// while a new search replaces the member.
std::vector<MARLO_DEFINE::SNAP_FACE_KEY_WORD> CSdcard::GetSnapFaceKeyList() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_faceKeys;
}
std::list<VehicleLogEntry> CSdcard::GetVehicleLogList() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_vehicles;
}

std::vector<PictureLogEntry> CSdcard::GetPicList() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_pictures;
}
std::vector<GUID> CSdcard::AcceptedGuidList() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_acceptedGuids;
}
GUID CSdcard::DataGuid() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_dataGuid;
}
// Changes the channel that GetRecordDataLength and the short form of CreatePlayback use. The
// accepted GUIDs, which GetDateRecordInfo searches, stay as they are.
void CSdcard::SetDataGuid(const GUID& guid) {
    std::lock_guard<std::mutex> g(m_lock);
    m_dataGuid = guid;
}
int CSdcard::RecordVersion() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_recordVersion;
}
std::string CSdcard::CardPath() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_cardPath;
}
// Zero as long as no record area is registered, which includes a card that was taken for its
// pictures alone.
GUID CSdcard::RecordPathGuid() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_recPathGuid;
}
GUID CSdcard::PicturePathGuid() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_picPathGuid;
}
