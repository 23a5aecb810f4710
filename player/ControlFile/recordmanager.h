// CRecordManager turns the encoded frames of a recording that is played
// back from the card into AVI files (CAVIWriter). The export thread feeds
// every frame with InputData; the manager waits for the first video format
// and key frame, keeps the frames since the last key frame so that every
// file starts with one, pads pauses of the sound with silence, splits the
// output at a maximum size on a key frame, names the files, and declares
// each file's frame rate from the real frame times when it closes it.
//
// Files go to <record path>/video/<sub-folder>/<name>.avi. The first file
// of an export bears the name given with SetFileName, or else the UTC time
// of its first frame ("YYYYMMDDhhmmssmmm"); the further pieces of a split
// bear the local time of the key frame that starts them.
//
// Every public operation runs under the manager's lock (re-entrant): the
// GUI thread starts and ends an export while the export thread feeds it.
// An export never writes to the card it reads: a record path on the device
// of the card that was opened last (the per-user configuration's
// "LastSDCardPath") fails CheckDiskSpace.
#pragma once

#include "common/os/oslock.h"
#include "platform/win/mediatypes.h"
#include "player/ControlFile/AVIWriter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// InputData's kinds of frames.
constexpr uint8_t RECORD_KIND_VIDEO = 0;
constexpr uint8_t RECORD_KIND_AUDIO = 1;

// InputData's results.
constexpr int RECORD_INPUT_IGNORED = 0;
constexpr int RECORD_INPUT_TAKEN = 1;
constexpr int RECORD_INPUT_STOPPED = 2;  // taken, and the export ended: no room, or a file failed

#pragma pack(push, 1)
// The head of one frame in the frame buffer (memory only), followed by its
// data.
struct RecordBufferHead {
    uint16_t wReserved;
    uint8_t byKind;  // RECORD_KIND_VIDEO or RECORD_KIND_AUDIO
    uint8_t byKey;
    uint32_t dwReserved1;
    uint32_t dwLength;  // bytes of data that follow
    uint32_t dwReserved2;
    uint64_t ullTime;  // microseconds since 1970
};
#pragma pack(pop)
static_assert(sizeof(RecordBufferHead) == 24, "RecordBufferHead is 24 bytes");

// The state of one export, made anew by every Initial.
struct AVIRecordContext {
    AVIRecordContext();
    ~AVIRecordContext();
    AVIRecordContext(const AVIRecordContext&) = delete;
    AVIRecordContext& operator=(const AVIRecordContext&) = delete;

    uint32_t dwRunning = 0;           // 1 after StartRecord, until the export ends
    HANDLE hWriteEvent = nullptr;     // manual reset; reset while a frame is written
    std::wstring strFileName;         // the current file's base name
    BITMAPINFOHEADER videoFormat{};   // zero until a key frame brings one
    WAVEFORMATEX audioFormat{};       // zero until an audio frame brings one
    uint32_t dwAudioEnabled = 1;
    CAVIWriter writer;
    uint32_t dwFileOpen = 0;
    uint32_t dwStarted = 0;           // a key video frame was written since the file was opened
    uint32_t dwCarryOn = 1;           // 0: the next frame starts a new file
    uint64_t ullStartTime = 0;        // the file's first key frame
    uint32_t dwVideoPos = 0;          // in frame periods
    uint64_t ullAudioBytes = 0;       // written, silence included, and pauses past the longest gap
    uint64_t ullLastVideoTime = 0;
    uint64_t ullLastAudioTime = 0;
    // The frames since the last key video frame (RecordBufferHead + data
    // each); its size is the capacity.
    std::vector<BYTE> frameBuffer;
    uint32_t dwBufferUsed = 0;
    uint32_t dwWaitVideoFormat = 1;
    uint32_t dwWaitAudioFormat = 1;
};

class CRecordManager {
public:
    CRecordManager();
    // Finishes an open file.
    virtual ~CRecordManager();
    CRecordManager(const CRecordManager&) = delete;
    CRecordManager& operator=(const CRecordManager&) = delete;

    // Frees the export: the open file is finished, the paths are cleared.
    virtual void Quit();
    virtual void SetRecordPath(const std::wstring& path);
    // Declares the frame rate of the frames fed since the file was opened
    // and finishes the file. True when every write of the file worked.
    virtual bool AVIFileRelease();
    // Starts the file at `path` with the stored formats (the audio format
    // only when `audioEnabled`); its folder is made when missing.
    virtual bool AVIFileOpen(const std::wstring& path, int audioEnabled);
    // Writes one frame; a key frame that finds the file at the maximum size
    // makes the next frame start a new file. The carry-on flag (1, or 0 for
    // a new file next), or -1 when the write failed.
    virtual int AVIFileWrite(const BYTE* data, int length, uint64_t time, bool isVideo, bool isKey);

    // A fresh export into `recordPath` (empty: the documents folder) and
    // its sub-folder (may be empty). "RecordMaxFileSize" in section CONFIG
    // of the main configuration, in MiB, sets the size at which files are
    // split (at most 2048). The fifth argument is not read. Returns 1.
    int Initial(const wchar_t* recordPath, const wchar_t* subFolder, int maxFrameRate, int pal, int reserved = 0);
    // Marks the export running and waiting for the first video format. The
    // argument is not read. Returns 0.
    int StartRecord(int reserved = 0);
    // The base name (without ".avi") of the next file opened; used once.
    void SetFileName(const std::wstring& name);
    // True when the record path (the documents folder when it is empty)
    // lies on no card that was opened and its file system leaves the
    // caller more than 800 MiB.
    bool CheckDiskSpace();
    // One frame: kind RECORD_KIND_VIDEO or RECORD_KIND_AUDIO, time in
    // microseconds since 1970, the current formats (40 and 18 bytes).
    // RECORD_INPUT_IGNORED, _TAKEN, or _STOPPED when the export ended with
    // this frame (no room, a file that could not be opened or written).
    int InputData(int isKey, const BYTE* data, uint8_t kind, int length, uint64_t time,
                  const BITMAPINFOHEADER* video, const WAVEFORMATEX* audio);
    // Finishes the current file; the next frame would open a new one. True
    // when every write of the file worked (also when none was open).
    bool CloseFile();

    // Kept for callers that record live rather than export.
    void StopRecord();
    void SetMaxFileSize(uint32_t bytes);
    void SetAudioEnabled(int enabled);
    int IsAudioEnabled();
    std::wstring GetRecordPath();
    // The record path, a '/' when it does not end with one, the sub-folder.
    std::wstring GetRecordFolder();
    // Opens a file named after the local time of `timeUs`
    // ("YYYYMMDDhhmmss"), with "_2", "_3" ... appended while such a file
    // exists.
    bool OpenTimedFile(uint64_t timeUs);

private:
    int WriteBufferToFile(bool isKey, bool isVideo, uint64_t time, const BYTE* data, uint32_t length);
    // Ends the export after a failure: not running, the file closed.
    int StopOnFailure();
    bool OpenNamedFile(const std::wstring& baseName);
    // The folder of the files: <record path>/video[/<sub-folder>].
    std::wstring VideoFolder() const;
    // Every buffered frame, from the first, through the timed write.
    bool WriteBufferedFrames();
    // Writes one frame at its place in time; false when a write failed.
    bool TimedWrite(bool isKey, bool isVideo, uint64_t time, const BYTE* data, uint32_t length);
    bool WriteSilence(uint64_t bytes);
    void BufferFrame(bool isKey, bool isVideo, uint64_t time, const BYTE* data, uint32_t length);
    uint32_t FramePeriodMs() const;
    bool RecordPathOnCard();

    CLock m_lock;
    uint32_t m_dwMaxFileSize = 0x80000000u;
    int m_nMaxFrameRate = 25;
    std::unique_ptr<AVIRecordContext> m_pContext;
    std::wstring m_strSubFolder;
    std::wstring m_strRecordPath;
    int m_nPal = 1;
    int64_t m_llNameTimeOffset = 0;  // seconds added to the time of a first file's name
    uint64_t m_ullLastInputTime = 0;
    // The video frames fed since the file was opened, for its frame rate.
    uint64_t m_ullFirstVideoTime = 0;
    uint64_t m_ullLastVideoTime = 0;
    uint64_t m_ullVideoFrameCount = 0;
    std::wstring m_strNextFileName;
    // The card check of the record path, made once per path and export.
    std::wstring m_strCardCheckedPath;
    bool m_bCardChecked = false;
    bool m_bPathOnCard = false;
};
