/*
 * Writes one AVI export at a time, in the growing or the fixed layout, as Open is told. Open lays
 * down a provisional head, WriteFrame gathers chunks in a memory buffer with an index entry for
 * each, WriteOut moves the buffer to the file, and FinishFile completes the index and writes the
 * final head. Chunks up to m_ullDataPos are in the file, and the next one lands m_nBufferedBytes
 * after it. The public calls take m_lock, and the helpers rely on their caller holding it.
 * SetMaxFrameRate counts only before Open, SetFrameRate only after it, because Open fills the
 * headers anew.
 */
#include "player/ControlFile/AVIWriter.h"

#include "common/log/logcall.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

using namespace avi;

namespace {

// One byte more than WRITE_OUT_BYTES, so a chunk of exactly 1048576 bytes still goes through the
// buffer once that is empty.
constexpr uint32_t BUFFER_SIZE = 1048576;
// A buffer that would grow past this many bytes is written out first.
constexpr uint32_t WRITE_OUT_BYTES = 0xFFFFF;
// ... and so is one holding more than this many video frames, so that a
// low-rate export still reaches the disk every few seconds.
constexpr uint32_t WRITE_OUT_VIDEO_FRAMES = 149;
// Entries of 16 bytes added to the index's capacity at a time: one step is 288000 bytes.
constexpr uint32_t INDEX_STEP = 18000;

constexpr WAVEFORMATEX DefaultAudioFormat() {
    // PCM, mono, 8000 samples/s of 16 bits. cbSize 1 is what the files
    // have always carried; readers take the 18-byte strf as it stands.
    return WAVEFORMATEX{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 1};
}

// Copies bytes instead of writing through a cast pointer, since offsets such as 314 are not
// aligned for the structures put there. The caller keeps offset plus size within the head.
template <typename T>
void Put(BYTE* head, uint32_t offset, const T& value) {
    std::memcpy(head + offset, &value, sizeof value);
}

}  // namespace

CAVIWriter::CAVIWriter() = default;

// A file still open gets its index and final head here; the result can only be logged. Release
// then finds nothing left to close.
CAVIWriter::~CAVIWriter() {
    CScopeLock lock(&m_lock);
    if (m_bOpen) FinishFile();
    Release();
}

// The replacement format is written into the caller's own structure, so the caller can see what
// the file will declare. A null audio pointer selects the default format, and a null video pointer
// leaves the picture format zeroed.
bool CAVIWriter::Open(const char* path, const BITMAPINFOHEADER* video, WAVEFORMATEX* audio, bool pal, int type) {
    if (audio && (audio->nSamplesPerSec == 0 || (audio->nChannels != 1 && audio->nChannels != 2))) {
        KYR_LOG_INFO("audio format (tag %d, channels %d, samplesPerSec %u) replaced by the default",
                     audio->wFormatTag, audio->nChannels, audio->nSamplesPerSec);
        *audio = DefaultAudioFormat();
    }
    CScopeLock lock(&m_lock);
    if (m_bOpen) {
        KYR_LOG_ERROR("the file before was still open: finished first");
        FinishFile();
    }
    // Reset only after the earlier file is finished, because its final head is still built from
    // these members.
    m_videoFormat = BITMAPINFOHEADER{};
    m_audioFormat = DefaultAudioFormat();
    if (!path) return false;

    m_nType = type;
    // "rb+" needs an existing file and keeps its length, which the fixed layout's offsets depend
    // on. "wb" creates the file or empties it.
    m_pFile = std::fopen(path, IsFixed() ? "rb+" : "wb");
    if (!m_pFile) {
        KYR_LOG_ERROR("cannot open %s: %s", path, std::strerror(errno));
        return false;
    }
    m_bOpen = true;
    m_bHasData = m_bStarted = m_bWriteFailed = false;
    m_nVideoSinceWriteOut = m_nBufferedBytes = m_nBufferedChunks = 0;
    m_dwAudioBytes = 0;
    m_ullLastTime = 0;
    m_nState = AVI_STATE_OPEN;
    m_index.clear();
    m_nIndexCapacity = IsFixed() ? FIXED_INDEX_BLOCK : INDEX_STEP;
    m_index.reserve(m_nIndexCapacity);
    m_nIndexWritten = 0;
    m_buffer.resize(BUFFER_SIZE);
    // The data position and the movi size start at 2048 and 4 (the "movi" id counts towards the
    // size) and advance by the same amounts while frames are written, so their difference stays
    // 2044, the offset of the id. BuildHead reads both, so they are set before it runs.
    m_ullDataPos = HEAD_LENGTH;
    m_dwMoviSize = 4;

    FillHeaders(video, audio, pal);
    LogHeaders();
    BYTE head[HEAD_LENGTH];
    // The head goes out marked as unfinished before the first frame is accepted; FinishFile
    // replaces it only on success.
    BuildHead(head, false);
    if (!WriteAt(0, head, sizeof head) || std::fflush(m_pFile) != 0) {
        KYR_LOG_ERROR("cannot write the head of %s: %s", path, std::strerror(errno));
        Release();
        return false;
    }
    return true;
}

// Relies on m_nType and m_nMaxFrameRate being set already. The counters in the headers start at
// zero here and grow with each frame.
void CAVIWriter::FillHeaders(const BITMAPINFOHEADER* video, const WAVEFORMATEX* audio, bool pal) {
    if (video) m_videoFormat = *video;
    if (audio) m_audioFormat = *audio;
    m_nAudioFormatTag = m_audioFormat.wFormatTag;

    // The rate is a fraction: 25 / 1 for PAL, 30000 / 1001 (about 29.97) otherwise, with the
    // doubled rates chosen from a maximum of 50 or 60 on.
    const DWORD scale = pal ? 1 : 1001;
    const DWORD rate = pal ? (m_nMaxFrameRate >= 50 ? 50 : 25) : (m_nMaxFrameRate >= 60 ? 60000 : 30000);
    // The layout carries the picture size in 16 bits.
    const int16_t width = static_cast<int16_t>(m_videoFormat.biWidth);
    const int16_t height = static_cast<int16_t>(m_videoFormat.biHeight);

    m_videoStrh = AVIStreamHeaderChunk{};
    m_videoStrh.head = {FCC_STRH, sizeof(AVIStreamHeaderChunk) - sizeof(RiffChunkHead)};
    m_videoStrh.fccType = FCC_VIDS;
    m_videoStrh.fccHandler = m_videoFormat.biCompression;
    m_videoStrh.dwScale = scale;
    m_videoStrh.dwRate = rate;
    m_videoStrh.dwQuality = 0xFFFFFFFFu;
    m_videoStrh.rcFrame[2] = width;
    m_videoStrh.rcFrame[3] = height;

    const WAVEFORMATEX& a = m_audioFormat;
    m_audioStrh = AVIStreamHeaderChunk{};
    m_audioStrh.head = m_videoStrh.head;
    m_audioStrh.fccType = FCC_AUDS;
    // Rate over scale gives samples per second: the default format has 16000 / 2 = 8000.
    m_audioStrh.dwScale = a.nBlockAlign;
    m_audioStrh.dwRate = a.nAvgBytesPerSec;
    m_audioStrh.dwQuality = 0xFFFFFFFFu;
    if (a.nSamplesPerSec != 0) {
        m_audioStrh.dwSuggestedBufferSize = a.nAvgBytesPerSec / a.nSamplesPerSec;
        m_audioStrh.dwSampleSize = m_nAudioFormatTag == WAVE_FORMAT_PCM ? a.nAvgBytesPerSec / a.nSamplesPerSec : 1;
    }

    // Copied once both source headers are complete; only type and handler differ. BuildHead uses
    // them in the fixed layout alone.
    m_videoTextStrh = m_videoStrh;
    m_videoTextStrh.fccType = FCC_TXTS;
    m_videoTextStrh.fccHandler = FCC_FTMS;
    m_audioTextStrh = m_audioStrh;
    m_audioTextStrh.fccType = FCC_TXTS;
    m_audioTextStrh.fccHandler = FCC_FTMS;

    m_avih = AVIMainHeaderChunk{};
    m_avih.head = {FCC_AVIH, sizeof(AVIMainHeaderChunk) - sizeof(RiffChunkHead)};
    // Rounded to the nearest microsecond: 30000 / 1001 gives 33367, 25 / 1 gives 40000.
    m_avih.dwMicroSecPerFrame = static_cast<DWORD>(std::floor(1000000.0 / rate * scale + 0.5));
    m_avih.dwFlags = AVIF_HASINDEX | AVIF_ISINTERLEAVED;
    m_avih.dwStreams = IsFixed() ? 4 : 2;
    m_avih.dwWidth = static_cast<DWORD>(static_cast<int32_t>(width));
    m_avih.dwHeight = static_cast<DWORD>(static_cast<int32_t>(height));

    m_odml = AVIODMLList{{FCC_LIST, sizeof(AVIODMLList) - 8, FCC_ODML}, {FCC_DMLH, 4}, 0};
}

// Builds the whole head from the members, for Open and for FinishFile alike, so a changed counter
// reaches the file only with the next call. The zero fill also supplies the JUNK filler.
void CAVIWriter::BuildHead(BYTE* head, bool closed) const {
    std::memset(head, 0, HEAD_LENGTH);
    const bool fixed = IsFixed();
    // At the end of a growing file m_ullDataPos is already past idx1 and so equals the file
    // length; at Open it gives 2048 - 8 = 2040.
    const DWORD riffSize = fixed ? FIXED_RIFF_SIZE : static_cast<DWORD>(m_ullDataPos - 8);
    Put(head, 0, RiffListHead{FCC_RIFF, riffSize, FCC_AVI});
    Put(head, OFFSET_HDRL, RiffListHead{FCC_LIST, fixed ? FIXED_HDRL_SIZE : GROWING_HDRL_SIZE, FCC_HDRL});
    Put(head, OFFSET_AVIH, m_avih);
    Put(head, OFFSET_VIDEO_STRL, RiffListHead{FCC_LIST, VIDEO_STRL_SIZE, FCC_STRL});
    Put(head, OFFSET_VIDEO_STRH, m_videoStrh);
    Put(head, OFFSET_VIDEO_STRF, RiffChunkHead{FCC_STRF, sizeof(BITMAPINFOHEADER)});
    Put(head, OFFSET_VIDEO_STRF + 8, m_videoFormat);
    Put(head, OFFSET_AUDIO_STRL, RiffListHead{FCC_LIST, AUDIO_STRL_SIZE, FCC_STRL});
    Put(head, OFFSET_AUDIO_STRH, m_audioStrh);
    Put(head, OFFSET_AUDIO_STRF, RiffChunkHead{FCC_STRF, sizeof(WAVEFORMATEX)});
    Put(head, OFFSET_AUDIO_STRF + 8, m_audioFormat);
    if (fixed) {
        for (int i = 0; i < 2; ++i) {
            AVITextStreamList text{};
            text.list = {FCC_LIST, sizeof(AVITextStreamList) - 8, FCC_STRL};
            text.strh = i == 0 ? m_videoTextStrh : m_audioTextStrh;
            text.strf = {FCC_STRF, sizeof text.format};
            Put(head, FIXED_TEXT_STRL + i * sizeof(AVITextStreamList), text);
        }
    }
    Put(head, fixed ? FIXED_ODML : GROWING_ODML, m_odml);
    const uint32_t junk = fixed ? FIXED_JUNK : GROWING_JUNK;
    // JUNK fills the gap up to movi, 2036 - 338 - 8 = 1690 bytes in the growing layout. The two
    // marks put in next lie inside its data, where a reader skips them.
    Put(head, junk, RiffChunkHead{FCC_JUNK, OFFSET_MOVI - junk - 8});
    Put(head, OFFSET_JUNK_MARK, JUNK_MARK);
    Put(head, OFFSET_JUNK_OPEN, closed ? DWORD{0} : JUNK_OPEN);
    Put(head, OFFSET_MOVI, RiffListHead{FCC_LIST, fixed ? FIXED_MOVI_SIZE : m_dwMoviSize, FCC_MOVI});
}

void CAVIWriter::LogHeaders() const {
    const AVIMainHeaderChunk& h = m_avih;
    const AVIStreamHeaderChunk& v = m_videoStrh;
    const AVIStreamHeaderChunk& a = m_audioStrh;
    KYR_LOG_INFO("type: %d\nheader: microSecPerFrame: %d, maxBytesPerSec: %d, totalFrames: %d, initialFrames: %d, "
                 "streams: %d, width: %d, height: %d\nvideo: rate: %d, scale: %d, initialFrames: %d, start: %d, "
                 "length: %d, sampleSize: %d\naudio: rate: %d, scale: %d, initialFrames: %d, start: %d, length: %d, "
                 "sampleSize: %d",
                 m_nType, int(h.dwMicroSecPerFrame), int(h.dwMaxBytesPerSec), int(h.dwTotalFrames),
                 int(h.dwInitialFrames), int(h.dwStreams), int(h.dwWidth), int(h.dwHeight), int(v.dwRate),
                 int(v.dwScale), int(v.dwInitialFrames), int(v.dwStart), int(v.dwLength), int(v.dwSampleSize),
                 int(a.dwRate), int(a.dwScale), int(a.dwInitialFrames), int(a.dwStart), int(a.dwLength),
                 int(a.dwSampleSize));
}

// Tells whether a frame can be added and the file still be closed properly, counting buffered
// bytes and pending entries as well. A first growing frame of 1000 bytes makes a chunk of 1008, so
// end is 3056 and the bound compares 3056 + 4 + 8 + 16 - 8 = 3076.
bool CAVIWriter::Fits(uint64_t chunkBytes, uint32_t entries) const {
    const uint64_t end = m_ullDataPos + m_nBufferedBytes + chunkBytes;
    const uint64_t count = uint64_t(m_nIndexWritten) + m_index.size() + entries;
    if (IsFixed()) return end <= FIXED_DATA_END && count <= FIXED_MAX_ENTRIES;
    // Every size of the growing layout is a u32: the RIFF size (file length
    // - 8) bounds them all. 4 for the largest closing pad, 8 for idx1's head.
    return end + 4 + 8 + count * sizeof(AVIIndexEntry) - 8 <= 0xFFFFFFFFu;
}

// Returns 0 also for a video frame skipped because no key frame or sound came before it, and -1
// when the frame is refused or a write fails. A length of 0 is accepted and yields a chunk without
// data.
int CAVIWriter::WriteFrame(const BYTE* data, int length, uint64_t time, bool isVideo, bool isKey) {
    CScopeLock lock(&m_lock);
    if (!m_bOpen) return -1;
    if (length < 0 || (!data && length > 0)) {
        KYR_LOG_ERROR("no frame data (length %d)", length);
        return -1;
    }
    // A file starts with a key frame or with sound.
    if (!m_bStarted && isVideo && !isKey) return 0;

    const bool fixed = IsFixed();
    const uint32_t len = static_cast<uint32_t>(length);
    // RIFF keeps every chunk on an even offset: an odd length is followed
    // by one zero byte that the chunk's length does not count.
    const uint32_t padBytes = len & 1;
    // A frame of 1001 bytes takes 8 + 1001 + 1 = 1010 bytes, or 1026 with the time chunk of the
    // fixed layout.
    const uint32_t chunkBytes = (fixed ? sizeof(AVITimeChunk) : 0) + sizeof(RiffChunkHead) + len + padBytes;
    // Checked before any counter changes, so a refused frame leaves no trace in the headers or the
    // index.
    if (!Fits(uint64_t(chunkBytes), fixed ? 2 : 1)) {
        if (fixed) m_nState = AVI_STATE_FULL;
        KYR_LOG_ERROR("a frame of %d bytes does not fit the file (type %d, %d entries)", length, m_nType,
                      static_cast<int>(m_nIndexWritten + m_index.size()));
        return -1;
    }
    m_bStarted = true;
    m_bHasData = true;
    m_ullLastTime = time;

    DWORD ckid = CKID_AUDIO;
    DWORD flags = 0;
    if (isVideo) {
        ++m_avih.dwTotalFrames;
        ++m_odml.dwTotalFrames;
        ++m_videoStrh.dwLength;
        ++m_nVideoSinceWriteOut;
        m_videoStrh.dwSuggestedBufferSize = std::max(m_videoStrh.dwSuggestedBufferSize, len);
        ckid = isKey ? CKID_VIDEO_KEY : CKID_VIDEO;
        flags = isKey ? AVIIF_KEYFRAME : 0;
    } else {
        m_dwAudioBytes += len;
    }

    // The current frame is counted already but not yet buffered: the 150th video frame since the
    // last write-out first sends out those before it, then enters the empty buffer. At 25 frames
    // per second that is every six seconds.
    bool writeOut = m_nBufferedBytes > 0 && (uint64_t(m_nBufferedBytes) + chunkBytes > WRITE_OUT_BYTES ||
                                             m_nVideoSinceWriteOut > WRITE_OUT_VIDEO_FRAMES);
    // The fixed layout writes its pending index entries with the buffer, in
    // blocks that must not overflow.
    if (fixed)
        writeOut = writeOut || m_nBufferedChunks >= FIXED_BUFFER_CHUNKS || m_index.size() + 2 > FIXED_INDEX_BLOCK;
    // In the fixed layout this may run with an empty buffer: frames written straight to the file
    // leave their entries pending, and those alone can fill the block of 900.
    if (writeOut && !WriteOut()) return -1;

    const AVITimeChunk timeChunk{{isVideo ? CKID_VIDEO_TIME : CKID_AUDIO_TIME, sizeof(uint64_t)}, time};
    const RiffChunkHead head{ckid, len};
    if (m_nBufferedBytes + chunkBytes <= BUFFER_SIZE) {
        if (fixed) {
            // The time chunk's entry comes first, so the index follows the order of chunks in the
            // file. Each offset is taken before m_nBufferedBytes moves on.
            AddIndex(timeChunk.head.ckid, 0, sizeof(uint64_t), m_ullDataPos + m_nBufferedBytes);
            std::memcpy(&m_buffer[m_nBufferedBytes], &timeChunk, sizeof timeChunk);
            m_nBufferedBytes += sizeof timeChunk;
            ++m_nBufferedChunks;
        }
        AddIndex(ckid, flags, len, m_ullDataPos + m_nBufferedBytes);
        std::memcpy(&m_buffer[m_nBufferedBytes], &head, sizeof head);
        if (len) std::memcpy(&m_buffer[m_nBufferedBytes + sizeof head], data, len);
        if (padBytes) m_buffer[m_nBufferedBytes + sizeof head + len] = 0;
        m_nBufferedBytes += sizeof head + len + padBytes;
        ++m_nBufferedChunks;
    } else {
        // Larger than the buffer: straight to the file (the buffer is empty
        // here, it was written out above).
        const uint64_t at = m_ullDataPos + m_nBufferedBytes;
        const uint32_t timeBytes = fixed ? sizeof timeChunk : 0;
        static const BYTE zero = 0;
        bool ok = (!fixed || WriteAt(at, &timeChunk, sizeof timeChunk)) &&
                  WriteAt(at + timeBytes, &head, sizeof head) && WriteAt(at + timeBytes + sizeof head, data, len) &&
                  WriteAt(at + timeBytes + sizeof head + len, &zero, padBytes) && std::fflush(m_pFile) == 0;
        // Position, movi size and index stay untouched on failure, so the next chunk overwrites
        // whatever part was written. m_bWriteFailed later keeps FinishFile from declaring the file
        // whole.
        if (!ok) {
            m_bWriteFailed = true;
            KYR_LOG_ERROR("writing a frame of %d bytes failed: %s", length, std::strerror(errno));
            return -1;
        }
        if (fixed) AddIndex(timeChunk.head.ckid, 0, sizeof(uint64_t), at);
        AddIndex(ckid, flags, len, at + timeBytes);
        m_ullDataPos += chunkBytes;
        m_dwMoviSize += chunkBytes;
    }
    if (fixed) UpdateRoomState();
    return 0;
}

// Offsets count from the "movi" id, so the first chunk at 2048 is entered as 4. Fits has made sure
// beforehand that the difference stays within 32 bits.
void CAVIWriter::AddIndex(DWORD ckid, DWORD flags, uint32_t length, uint64_t fileOffset) {
    if (m_index.size() == m_nIndexCapacity) {
        m_nIndexCapacity += INDEX_STEP;
        m_index.reserve(m_nIndexCapacity);
    }
    m_index.push_back(AVIIndexEntry{ckid, flags, static_cast<uint32_t>(fileOffset - OFFSET_MOVI_ID), length});
}

// Both subtractions are unsigned and depend on Fits having accepted the frame; otherwise they
// would wrap to huge values. Each frame uses two entries, so 75 entries are room for 37 more
// frames.
void CAVIWriter::UpdateRoomState() {
    const uint64_t bytesLeft = FIXED_DATA_END - (m_ullDataPos + m_nBufferedBytes);
    const uint64_t entriesLeft = FIXED_MAX_ENTRIES - (m_nIndexWritten + m_index.size());
    if (bytesLeft < 2 * 1048576 || entriesLeft < 75)
        m_nState = AVI_STATE_ROOM_NEARLY;
    else if (bytesLeft < 10 * 1048576 || entriesLeft < 375)
        m_nState = AVI_STATE_ROOM_LOW;
    else
        m_nState = AVI_STATE_ROOM;
}

// The offset counts from the start of the file. A length of 0 succeeds after the seek, which lets
// callers pass an empty pad. Flushing is left to the caller.
bool CAVIWriter::WriteAt(uint64_t offset, const void* data, size_t length) {
    static_assert(sizeof(off_t) == 8, "64-bit file offsets");
    if (fseeko(m_pFile, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    return length == 0 || std::fwrite(data, 1, length, m_pFile) == length;
}

// Positions advance only after data, index and flush have all succeeded. The growing layout keeps
// its entries in memory until the close, because idx1 follows the last chunk; the fixed one writes
// each block behind the last, so after 900 entries the next block starts 14400 bytes into the
// index.
bool CAVIWriter::WriteOut() {
    bool ok = m_nBufferedBytes == 0 || WriteAt(m_ullDataPos, m_buffer.data(), m_nBufferedBytes);
    if (ok && IsFixed() && !m_index.empty())
        ok = WriteAt(FIXED_INDEX + uint64_t(m_nIndexWritten) * sizeof(AVIIndexEntry), m_index.data(),
                     m_index.size() * sizeof(AVIIndexEntry));
    ok = ok && std::fflush(m_pFile) == 0;
    if (ok) {
        m_ullDataPos += m_nBufferedBytes;
        m_dwMoviSize += m_nBufferedBytes;
        if (IsFixed()) {
            m_nIndexWritten += static_cast<uint32_t>(m_index.size());
            m_index.clear();
        }
    } else {
        // The buffered chunks are lost, and their index entries with them;
        // the next write-out goes where they would have gone.
        m_bWriteFailed = true;
        KYR_LOG_ERROR("writing %d buffered bytes failed: %s", static_cast<int>(m_nBufferedBytes),
                      std::strerror(errno));
        // The entries of buffered chunks are the last ones in the index, since a frame goes
        // straight to the file only when the buffer is empty. Cutting the tail therefore keeps the
        // entries of chunks already in the file.
        m_index.resize(m_index.size() - std::min<size_t>(m_index.size(), m_nBufferedChunks));
    }
    m_nBufferedBytes = 0;
    m_nBufferedChunks = 0;
    m_nVideoSinceWriteOut = 0;
    return ok;
}

// Without an open file this returns true, so a second call says nothing about how the first one
// ended.
bool CAVIWriter::Close() {
    CScopeLock lock(&m_lock);
    if (!m_bOpen) return true;
    return FinishFile();
}

bool CAVIWriter::FinishFile() {
    LogHeaders();
    m_bOpen = false;
    m_nState = AVI_STATE_CLOSED;

    // Has to come first: the pad and idx1 are placed by the movi size and data position, which do
    // not count buffered chunks.
    bool ok = WriteOut();
    if (!IsFixed()) {
        // movi closes with '0' bytes up to a multiple of 4 (four when it is
        // one already), then idx1 with every entry.
        static const char pad[4] = {'0', '0', '0', '0'};
        // Chunks have even sizes, so this is 2 or 4: one chunk of 1010 bytes makes movi 1014, and
        // 2 bytes bring it to 1016.
        const uint32_t padBytes = 4 - m_dwMoviSize % 4;
        ok = ok && WriteAt(m_ullDataPos, pad, padBytes);
        m_dwMoviSize += padBytes;
        m_ullDataPos += padBytes;
        const uint32_t indexBytes = static_cast<uint32_t>(m_index.size() * sizeof(AVIIndexEntry));
        const RiffChunkHead idx1{FCC_IDX1, indexBytes};
        ok = ok && WriteAt(m_ullDataPos, &idx1, sizeof idx1) && WriteAt(m_ullDataPos + 8, m_index.data(), indexBytes);
        m_ullDataPos += sizeof idx1 + indexBytes;
    } else {
        // WriteOut has already put the entries in place, so only the chunk head with their total
        // length is left to write.
        const RiffChunkHead idx1{FCC_IDX1, static_cast<DWORD>(m_nIndexWritten * sizeof(AVIIndexEntry))};
        ok = ok && WriteAt(FIXED_IDX1, &idx1, sizeof idx1);
    }
    ok = ok && std::fflush(m_pFile) == 0 && !m_bWriteFailed;
    // Counted in sample blocks, as dwScale is: 32000 bytes of the default format give 16000. It
    // must be set before the final head is built.
    m_audioStrh.dwLength = m_audioFormat.nBlockAlign ? m_dwAudioBytes / m_audioFormat.nBlockAlign : 0;
    // The final head declares the file whole, so it is written only when
    // everything before it is in the file: a failed file keeps the head it
    // was opened with (0xFFFFFFFF at 2020 marks it unfinished).
    if (ok) {
        BYTE head[HEAD_LENGTH];
        BuildHead(head, true);
        ok = WriteAt(0, head, sizeof head) && std::fflush(m_pFile) == 0;
    }
    // The file is closed whatever happened before, and a failure that shows only at closing still
    // counts. Clearing the pointer keeps Release from closing it twice.
    ok = std::fclose(m_pFile) == 0 && ok;
    m_pFile = nullptr;
    if (!ok) KYR_LOG_ERROR("the file is incomplete: a write failed");
    Release();
    return ok;
}

// Swapping with empty vectors gives the memory back, where clear() would keep the capacity.
// Calling it again does no harm.
void CAVIWriter::Release() {
    if (m_pFile) std::fclose(m_pFile);
    m_pFile = nullptr;
    m_bOpen = false;
    m_nState = AVI_STATE_CLOSED;
    std::vector<BYTE>().swap(m_buffer);
    std::vector<AVIIndexEntry>().swap(m_index);
    m_nIndexCapacity = 0;
}

// The rate is multiplied by the scale to keep the fraction right: 15 with a scale of 1001 becomes
// 15015 / 1001, or 66667 microseconds per frame. Values below 1 or past 32 bits change nothing.
// The file shows the new rate once the final head is written.
void CAVIWriter::SetFrameRate(int framesPerSecond) {
    CScopeLock lock(&m_lock);
    KYR_LOG_INFO("frameRate: %d", framesPerSecond);
    const uint64_t rate = uint64_t(framesPerSecond < 1 ? 0 : framesPerSecond) * m_videoStrh.dwScale;
    if (rate == 0 || rate > 0xFFFFFFFFu) return;
    m_videoStrh.dwRate = static_cast<DWORD>(rate);
    m_avih.dwMicroSecPerFrame = static_cast<DWORD>(std::floor(1000000.0 / rate * m_videoStrh.dwScale + 0.5));
}

void CAVIWriter::SetMaxFrameRate(int framesPerSecond) {
    CScopeLock lock(&m_lock);
    m_nMaxFrameRate = framesPerSecond;
}

// The length in use, counting buffered chunks and the index still to come but not the closing pad:
// one growing frame of 1001 bytes gives 2048 + 16 + 1010 + 8 = 3082. Capped at INT_MAX, and 0
// before the first frame.
int CAVIWriter::GetFileSize() {
    CScopeLock lock(&m_lock);
    if (!m_bOpen) return -1;
    if (!m_bHasData) return 0;
    const uint64_t size = m_ullDataPos + (uint64_t(m_nIndexWritten) + m_index.size()) * sizeof(AVIIndexEntry) +
                          m_nBufferedBytes + 8;
    return size > uint64_t(INT_MAX) ? INT_MAX : static_cast<int>(size);
}

// Counts index entries, not frames: the fixed layout has two for each frame.
int CAVIWriter::GetIndexCount() {
    CScopeLock lock(&m_lock);
    return m_bOpen ? static_cast<int>(m_nIndexWritten + m_index.size()) : 0;
}

// The time passed with the last accepted frame, or -1 when no file is open or it has no frame yet.
int64_t CAVIWriter::GetLastTime() {
    CScopeLock lock(&m_lock);
    return m_bOpen && m_bHasData ? static_cast<int64_t>(m_ullLastTime) : -1;
}

int CAVIWriter::GetState() {
    CScopeLock lock(&m_lock);
    return m_nState;
}
