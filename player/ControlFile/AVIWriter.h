// CAVIWriter writes one AVI file at a time (layout: AVIFormat.h) from
// encoded frames: one video stream and one audio stream. Open lays down the
// head; frames go through a 1 MiB buffer as chunks, with their index kept in
// memory; Close writes the rest, the index and the final head values. The
// writer is used again for the next file after Close.
//
// Open, WriteFrame, Close, GetFileSize and the other getters are exclusive
// under the writer's lock, so a second thread may ask for the size while
// frames are written.
#pragma once

#include "common/os/oslock.h"
#include "platform/win/mediatypes.h"
#include "player/ControlFile/AVIFormat.h"

#include <cstdint>
#include <cstdio>
#include <vector>

// Layouts. The export uses the growing one; the fixed one (a 64 MiB file
// that exists already) is kept for completeness.
constexpr int AVI_TYPE_GROWING = 0;
constexpr int AVI_TYPE_FIXED = 1;

// GetState. The fixed layout tells after each frame how much room is left.
constexpr int AVI_STATE_ROOM = 256;         // fixed: more than 10 MiB and 375 entries left
constexpr int AVI_STATE_CLOSED = 257;
constexpr int AVI_STATE_OPEN = 258;
constexpr int AVI_STATE_ROOM_LOW = 259;     // fixed: less than 10 MiB or 375 entries left
constexpr int AVI_STATE_ROOM_NEARLY = 260;  // fixed: less than 2 MiB or 75 entries left
constexpr int AVI_STATE_FULL = 261;         // fixed: a frame did not fit

class CAVIWriter {
public:
    CAVIWriter();
    // An open file is finished as Close would.
    virtual ~CAVIWriter();
    CAVIWriter(const CAVIWriter&) = delete;
    CAVIWriter& operator=(const CAVIWriter&) = delete;

    // Starts a file at `path` (UTF-8): created for the growing layout, an
    // existing file reopened for the fixed one (`type` AVI_TYPE_FIXED). An
    // audio format whose nSamplesPerSec is 0 or whose nChannels is neither 1
    // nor 2 is replaced by the default (PCM, mono, 8000 Hz, 16 bits), in the
    // caller's record as well; without one the default is written. `pal`
    // picks 25/50 frames per second (else 30000/1001 or 60000/1001, by the
    // maximum frame rate). An earlier file still open is finished first.
    // False when the file cannot be made or its head cannot be written; the
    // writer is closed then.
    bool Open(const char* path, const BITMAPINFOHEADER* video, WAVEFORMATEX* audio, bool pal, int type);

    // Appends one frame (time in microseconds). Video frames before the
    // file's first key frame or first audio frame are dropped. 0 when the
    // frame was written or dropped; -1 when it was lost: the file is not
    // open, a write failed (the frames still buffered are lost with it, and
    // Close reports the failure too), or the frame does not fit the file
    // (the fixed layout's room, or the 4 GiB that the 32-bit sizes of the
    // growing layout hold).
    int WriteFrame(const BYTE* data, int length, uint64_t time, bool isVideo, bool isKey);

    // Writes the buffered chunks, the index and the final head values and
    // closes the file. True when every write of the file worked, frames
    // and head included (also when no file was open); false leaves a
    // broken file.
    bool Close();

    // The frame rate declared at Close, in whole frames per second. Rates
    // below 1 are ignored.
    void SetFrameRate(int framesPerSecond);
    // Read by Open: at 50 (or 60) frames per second and more, the head
    // declares the doubled rate.
    void SetMaxFrameRate(int framesPerSecond);

    // -1 when not open, 0 when open without a frame, else the size the file
    // will have at Close (without the closing pad), saturated at INT32_MAX.
    int GetFileSize();
    // Index entries so far; 0 when not open.
    int GetIndexCount();
    // The last written frame's time; -1 when not open or without a frame.
    int64_t GetLastTime();
    int GetState();

private:
    bool IsFixed() const { return m_nType == AVI_TYPE_FIXED; }
    void FillHeaders(const BITMAPINFOHEADER* video, const WAVEFORMATEX* audio, bool pal);
    // The 2048-byte head as it is while writing, or as Close leaves it.
    void BuildHead(BYTE* head, bool closed) const;
    void LogHeaders() const;
    bool Fits(uint64_t chunkBytes, uint32_t entries) const;
    // An index entry for the chunk whose head is at `fileOffset`.
    void AddIndex(DWORD ckid, DWORD flags, uint32_t length, uint64_t fileOffset);
    void UpdateRoomState();
    // Writes the buffer (and, in the fixed layout, the pending index
    // entries) to the file; false when a write failed.
    bool WriteOut();
    bool WriteAt(uint64_t offset, const void* data, size_t length);
    bool FinishFile();
    void Release();

    int m_nType = AVI_TYPE_GROWING;
    bool m_bOpen = false;
    bool m_bHasData = false;
    bool m_bStarted = false;
    bool m_bWriteFailed = false;
    int m_nAudioFormatTag = WAVE_FORMAT_PCM;
    CLock m_lock;

    avi::AVIMainHeaderChunk m_avih{};
    avi::AVIStreamHeaderChunk m_videoStrh{};
    BITMAPINFOHEADER m_videoFormat{};
    avi::AVIStreamHeaderChunk m_audioStrh{};
    WAVEFORMATEX m_audioFormat{};
    avi::AVIStreamHeaderChunk m_videoTextStrh{};  // fixed layout only
    avi::AVIStreamHeaderChunk m_audioTextStrh{};  // fixed layout only
    avi::AVIODMLList m_odml{};

    FILE* m_pFile = nullptr;
    uint32_t m_nVideoSinceWriteOut = 0;
    uint32_t m_nBufferedBytes = 0;
    uint32_t m_nBufferedChunks = 0;
    std::vector<BYTE> m_buffer;
    // The growing layout keeps every entry until Close; the fixed one only
    // those not yet written (m_nIndexWritten before them are in the file).
    std::vector<avi::AVIIndexEntry> m_index;
    uint32_t m_nIndexCapacity = 0;
    uint32_t m_nIndexWritten = 0;
    uint64_t m_ullDataPos = 0;  // where the buffer goes
    uint32_t m_dwMoviSize = 0;
    uint32_t m_dwAudioBytes = 0;
    uint64_t m_ullLastTime = 0;
    int m_nState = AVI_STATE_CLOSED;
    int m_nMaxFrameRate = 0;
};
