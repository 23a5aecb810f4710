// The player's store client: finds the camera's store on a card (or card
// image) and reads it through libCorvaneAlone: day lists, record logs,
// pictures and playback frames.
//
// Card safety: every handle on the card is opened for reading only, and the
// store library is brought up read-only, so nothing the player does can
// change a card. A candidate layout is registered when the library
// recognises the record area already on the card (CORVANE_CheckRECPath):
// a record area of another size is never registered, even read-only. Its
// picture area comes along whenever the store takes it, and a card whose
// record area no candidate recognises is taken for the pictures alone
// where a candidate's picture head checks out: damage in one area never
// hides what the other holds.
//
// Threads: the main window calls in from the GUI thread, its card watch and
// search/playback threads. One mutex guards the members; it is never held
// while a task is polled. Each card check opens its own handle.
#pragma once

#include "platform/win/wintypes.h"
#include "store/StoreManager/AVPLiveStreamCtrl.h"
#include "store/TaskManager/RecordLogEntry.h"  // the record-log reply, read as the store writes it

#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#pragma pack(push, 1)
// The camera's head mark, 128 bytes little-endian in the partition.
struct SDHeadMark {
    char magic[4];              // "KYRH"
    GUID recGUID;
    char formatMark[20];
    uint32_t productType;
    uint32_t subProductType;
    uint8_t mac[6];
    uint8_t reserved1[2];
    char storeageVersion[16];
    int64_t beginReserveSpace;
    int64_t endReserveSpace;
    uint8_t picRecOccupySDRation;
    uint8_t reserved2[31];
    char endMagic[4];           // "EKYR"
    uint8_t reserved3[4];
};
struct PictureLogEntry {
    uint8_t head[16];
    uint64_t pictureTime;       // 100-ns units
    uint8_t pictureType;
    uint8_t tail[3];
};
struct FaceMatchKey {
    uint64_t snapTime;          // microseconds
    uint32_t snapId;
};
// One vehicle snapshot the vehicle search found, as the main window keeps
// it: the plate in the local code page, the list type as the caller's list
// index (0 temporary, 1 allow list, 2 block list, 3 stranger; 0xFFFFFFFF
// for a list code the card does not define).
struct VehicleLogEntry {
    uint64_t snapTime;          // microseconds
    uint32_t snapId;
    char plate[32];
    uint32_t listType;
};
#pragma pack(pop)
static_assert(sizeof(SDHeadMark) == 128, "SDHeadMark is 128 bytes");
static_assert(sizeof(PictureLogEntry) == 28, "PictureLogEntry is 28 bytes");
static_assert(sizeof(FaceMatchKey) == 12, "FaceMatchKey is 12 bytes");
static_assert(sizeof(VehicleLogEntry) == 48, "VehicleLogEntry is 48 bytes");

// The main window's name for a snapshot key.
namespace MARLO_DEFINE {
using SNAP_FACE_KEY_WORD = FaceMatchKey;
}

struct PlaybackFrame {
    int length;
    int length2;
    BYTE* data;
};

// The areas one layout gives (byte positions relative to the volume until
// registration adds the partition's offset on the drive).
struct CardAreas {
    int64_t partitionLength = 0;   // L after the subtraction and rounding
    int64_t partitionStart = 0;    // S
    int64_t pictureStart = 0;      // P
    int64_t pictureSize = 0;       // Q
    int64_t recordSize = 0;        // Z
};

// The area arithmetic: false for a head mark whose fields cannot describe
// areas inside the partition.
bool ComputeCardAreas(int64_t partitionLength, int64_t partitionStart, const SDHeadMark* validMark,
                      int64_t subtractSize, CardAreas* out);
// What the store recognises at one candidate layout's areas (positions on
// the physical drive), asked without registering anything.
struct AreaFinding {
    GUID recordHead{};          // CORVANE_CheckRECPath's answer: zero when no disk head checks out
    bool pictureHead = false;   // the picture head checks out for exactly this capacity
    // The layout is the card's: its record area's disk head checks out.
    bool RecordCounts() const;
    // Something of a store stands there: the layout counts, or failing
    // that its pictures can be shown.
    bool HoldsStore() const;
};
AreaFinding CheckAreas(const char* device, int64_t pictureStart, int64_t pictureSize, int64_t recordStart,
                       int64_t recordSize);

// The accepted GUIDs of one data GUID: itself and copies whose last byte is
// raised by 1, 3, 6 and 10.
std::vector<GUID> AcceptedGuids(const GUID& data);

// One item of a snapshot info reply: its type and data inside the reply.
struct InfoItem {
    uint16_t type;
    const uint8_t* data;
    uint32_t length;
};
// The items of an info reply (48-byte head, 16-byte record whose last u32 is
// the length of an extension, then 12-byte item heads each followed by its
// data), in order; the walk stops where an item would leave the reply.
std::vector<InfoItem> InfoItems(const std::vector<uint8_t>& reply);
// The plate text of a vehicle record item: from byte 28 to its NUL inside
// the 124-byte record (or the item's end), cut back to a whole UTF-8
// character.
std::string PlateText(const InfoItem& vehicleRecord);

// The volume path ("\\.\X:") of a removable drive that lies on the physical
// drive `physicalDrivePath` ("\\.\PhysicalDriveN"); false when none does.
bool GetDevPath(const char* physicalDrivePath, char* volumePathOut);

class SDStoreCtrl : public CAVPLiveStreamCtrl {
public:
    static SDStoreCtrl* GetInstance();
    StreamHandle OpenMainStream(const GUID*, uint32_t, uint8_t, uint32_t, uint8_t) override { return 0; }
    bool ChangeMainStream(StreamHandle, uint32_t, uint8_t, uint32_t) override { return true; }
    StreamHandle OpenSubStream(const GUID*, uint8_t) override { return 0; }
    bool RequestKeyFrame(const GUID*) override { return false; }
    bool OpenAudio(StreamHandle) override { return true; }
    bool CloseAudio(StreamHandle) override { return true; }
    bool CloseStream(StreamHandle) override { return true; }
};

class CSdcard {
public:
    static CSdcard* GetInstance();

    bool IsHeadMarkValid(const SDHeadMark* mark) const;
    bool CheckSdCardV1(const char* volumePath, GUID* dataGuid, SDHeadMark* mark, int* recordVersion,
                       int64_t* partitionLength, int64_t* partitionStart);
    bool ReadSectors(HANDLE h, int count, BYTE** buffer, int* length);
    // The partition length of the registered card's volume; false when no
    // card is registered or the volume does not answer.
    bool GetPartitionLength(int64_t* length);

    int Initial();
    int Start();
    bool OpenSdCard(const char* volumePath);
    bool FindGUID(const char* volumePath, int64_t subtractSize);
    int Quit();
    // The older registration by physical drive: the drive's removable volume
    // goes through the same matching registration as FindGUID.
    bool GetGUIDs(const char* physicalDrivePath, bool subtract16MiB);
    // Whether the whole-card layout (areas from 1 MiB) holds a store, by
    // the rule the registration follows (AreaFinding::HoldsStore).
    bool CheckCardAreas(int64_t size);
    bool GetSpace(uint64_t* totalMiB, uint64_t* freeMiB);
    bool SetPlaybackTime(int task, uint32_t time);
    int GetRecordDataLength(uint32_t start, uint32_t end);

    bool SearchRecordDate(std::string& dayText);
    // The out lengths of the day-list searches are not written: the text's
    // terminator ends it.
    bool SearchPRECDate(char** dayText, int* length = nullptr);
    int SearchPictureLog(uint32_t start, uint32_t end, uint16_t typeMask);
    bool GetPicture(uint64_t pictureTime, BYTE** data, int* length);
    int GetDateRecordInfo(uint32_t start, uint32_t end, uint32_t typeMask, std::vector<RecordLogEntry>& out);
    // A playback of the data GUID's channel, or of the channel given: a
    // recording's channel is passed with each playback (and never set as
    // the data GUID, which the card watch compares with the card in the
    // drive), so a playback and an export may read two channels at once.
    bool CreatePlayback(int* task, uint32_t start, uint32_t end);
    bool CreatePlayback(int* task, uint32_t start, uint32_t end, const GUID& channel);
    int GetPlaybackFrame(int task, PlaybackFrame* frame);
    void DestroyTask(int task);

    bool SearchSnapFaceDate(uint32_t start, uint32_t end, char** dayText, int* length = nullptr);
    bool SearchSnapVehicleDate(uint32_t start, uint32_t end, char** dayText, int* length = nullptr);
    int SearchSnapFaceLog(uint32_t start, uint32_t end);
    int SearchSnapVehicleLog(uint32_t start, uint32_t end, int listIndex, const char* plateText);
    int GetSnapFaceByKey(BYTE** image, uint64_t snapTime, uint32_t id);
    int GetSnapVehicleByKey(BYTE** image, uint64_t snapTime, uint32_t id);
    // Record list code 0..3 -> the caller's list index 3, 0, 1, 2; -1 otherwise.
    static int MapVehicleListType(uint32_t code);
    // The keys of a key reply (u32 count, then 12-byte keys), the count
    // bounded by the bytes received.
    static std::vector<FaceMatchKey> ParseKeys(const std::vector<uint8_t>& reply);
    // The day list of snapshot keys: the library's day-list document with
    // one item per key (its local date), in the order given.
    static std::string DayText(const std::vector<FaceMatchKey>& keys);

    // Copies of the members the searches fill.
    std::vector<PictureLogEntry> GetPicList() const;
    std::list<VehicleLogEntry> GetVehicleLogList() const;
    std::vector<MARLO_DEFINE::SNAP_FACE_KEY_WORD> GetSnapFaceKeyList() const;
    std::vector<GUID> AcceptedGuidList() const;
    GUID DataGuid() const;
    void SetDataGuid(const GUID& g);
    int RecordVersion() const;
    std::string CardPath() const;
    GUID RecordPathGuid() const;
    GUID PicturePathGuid() const;

    // How long a first-block poll waits for a reply before it gives up.
    static constexpr int kReplyWaitMs = 60000;

private:
    CSdcard();
    // Polls `task` until its first data block (copied into `out`) or its end;
    // false on the end, a time-out or a failed task. Destroys the task.
    static bool FirstBlock(int task, std::vector<uint8_t>* out);
    // Polls `task` to its end, appending every block; `cap` > 0 stops before
    // a block that would pass it. Destroys the task.
    static bool AllBlocks(int task, std::vector<uint8_t>* out, size_t cap, int sleepMs);
    static bool CollectKeys(uint32_t start, uint32_t end, uint32_t dataType, std::vector<FaceMatchKey>* keys);
    static bool FetchInfo(uint64_t snapTime, uint32_t id, uint32_t dataType, std::vector<uint8_t>* reply);
    void FetchVehicleRecord(const FaceMatchKey& key, int listIndex, const char* plateText,
                            std::list<VehicleLogEntry>* out);
    // Registers a candidate's areas on `physical` (positions on the drive,
    // `volume` the card's volume, locked meanwhile): the record area when
    // it counts, then the picture area when the store takes it (or, for a
    // candidate taken for its pictures, the picture area alone).
    bool RegisterAreas(const char* volumePath, const char* physical, HANDLE volume, const CardAreas& areas,
                       const AreaFinding& found, const GUID& dataGuid, int version);

    // Whether the check's log line for `path` differs from the one it wrote
    // last for that path: the card watch checks every few seconds, and the
    // log keeps only what changed.
    bool CheckLineChanged(const std::string& path, const std::string& line);

    mutable std::mutex m_lock;
    std::map<std::string, std::string> m_lastCheckLine;
    std::string m_cardPath;
    int32_t m_recordVersion = 0;
    GUID m_dataGuid{};
    SDStoreCtrl* m_storeCtrl = nullptr;
    GUID m_picPathGuid{};
    GUID m_recPathGuid{};
    std::vector<GUID> m_acceptedGuids;
    std::vector<PictureLogEntry> m_pictures;
    std::vector<FaceMatchKey> m_faceKeys;
    std::list<VehicleLogEntry> m_vehicles;
};
