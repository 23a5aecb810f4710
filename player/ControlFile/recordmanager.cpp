#include "player/ControlFile/recordmanager.h"

#include "common/env/inifile.h"
#include "common/log/logcall.h"
#include "common/text/calendarfields.h"
#include "common/text/format.h"
#include "common/text/microtimetext.h"
#include "platform/drives/drivetable.h"
#include "platform/win/environment.h"
#include "platform/win/files.h"
#include "platform/win/kernelobject.h"
#include "platform/win/lasterror.h"
#include "platform/win/sync.h"
#include "platform/win/volumes.h"
#include "platform/win/widetext.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <ctime>

namespace {

constexpr uint32_t BUFFER_STEP = 512000;        // the frame buffer grows by at least this
constexpr uint64_t FREE_SPACE_FLOOR = 800ull * 1048576;
constexpr uint64_t MAX_GAP_MS = 10000;          // longer pauses count as this long
constexpr uint32_t PAL_PERIOD_MS = 40;
constexpr uint32_t NTSC_PERIOD_MS = 33;
constexpr uint32_t MAX_FILE_SIZE_MB = 2048;
// Silence is written in chunks of at most this many bytes.
constexpr uint32_t SILENCE_CHUNK = 1048576;
constexpr int32_t AUDIO_FORMAT_WAITS = 5;

// Frames that may still open a file without an audio format before it is
// opened with the writer's default one: one count for the whole program,
// taken by every manager.
std::atomic<int32_t> g_audioFormatWaits{AUDIO_FORMAT_WAITS};

// Takes one wait when any is left.
bool TakeAudioFormatWait() {
    int32_t left = g_audioFormatWaits.load();
    while (left > 0 && !g_audioFormatWaits.compare_exchange_weak(left, left - 1)) {
    }
    return left > 0;
}

// Milliseconds from the microsecond time `from` to `to`; 0 when `to` is not
// later. Card times are any 64-bit values: a signed difference could
// overflow.
uint64_t MsAfter(uint64_t from, uint64_t to) { return to > from ? (to - from) / 1000 : 0; }

// Bytes of `ms` milliseconds of sound, rounded down; the largest count
// instead of a wrapped one when times from a damaged card lie ages apart.
uint64_t SoundBytes(uint64_t ms, uint32_t bytesPerSecond) {
    const unsigned __int128 bytes = static_cast<unsigned __int128>(ms) * bytesPerSecond / 1000;
    return bytes > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(bytes);
}

uint64_t AddCapped(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

std::string Narrow(const std::wstring& text) { return platform::WideToUtf8(text.c_str()); }

bool EndsWithSeparator(const std::wstring& path) { return !path.empty() && path.back() == L'/'; }

// Creates the folder when it is missing (its parent must exist).
void MakeFolder(const std::wstring& folder) {
    const std::string path = Narrow(folder);
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return;
    if (!CreateDirectoryA(path.c_str(), nullptr))
        KYR_LOG_ERROR("cannot create the folder %s, error %u", path.c_str(), GetLastError());
}

// The nearest folder of `path` that exists ("" when none does).
std::string ExistingFolder(std::string path) {
    while (!path.empty()) {
        const DWORD attributes = GetFileAttributesA(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? path : "";
        const size_t slash = path.find_last_of('/');
        if (slash == std::string::npos) return ".";
        path.resize(slash == 0 ? 1 : slash);
    }
    return "";
}

}  // namespace

AVIRecordContext::AVIRecordContext() { hWriteEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr); }

AVIRecordContext::~AVIRecordContext() {
    if (hWriteEvent) CloseHandle(hWriteEvent);
}

CRecordManager::CRecordManager() = default;

CRecordManager::~CRecordManager() { CRecordManager::Quit(); }

int CRecordManager::Initial(const wchar_t* recordPath, const wchar_t* subFolder, int maxFrameRate, int pal,
                            int /*reserved*/) {
    CScopeLock lock(&m_lock);
    // The writer of an earlier export finishes its file as it goes.
    m_pContext.reset(new AVIRecordContext);
    m_strRecordPath = recordPath ? recordPath : L"";
    m_strSubFolder = subFolder ? subFolder : L"";
    m_nMaxFrameRate = maxFrameRate;
    m_nPal = pal;
    m_bCardChecked = false;
    AVIRecordContext& c = *m_pContext;
    c.writer.SetMaxFrameRate(maxFrameRate);
    c.dwFileOpen = 0;
    c.dwCarryOn = 1;
    c.frameBuffer.assign(BUFFER_STEP, 0);
    c.dwBufferUsed = 0;
    c.dwWaitVideoFormat = 1;
    c.dwWaitAudioFormat = 1;

    const int megabytes = kyr::IniFile::mainIni().getInt(L"RecordMaxFileSize", 0, L"CONFIG");
    if (megabytes > 0)
        m_dwMaxFileSize = std::min<uint32_t>(static_cast<uint32_t>(megabytes), MAX_FILE_SIZE_MB) * 1048576u;
    KYR_LOG_INFO("maxFileSize: %dMB, maxFrameRate: %d", static_cast<int>(m_dwMaxFileSize / 1048576), maxFrameRate);
    return 1;
}

int CRecordManager::StartRecord(int /*reserved*/) {
    CScopeLock lock(&m_lock);
    // A new export looks at the card again: another card may have been
    // opened since.
    m_bCardChecked = false;
    if (!m_pContext) return 0;
    m_pContext->dwRunning = 1;
    m_pContext->dwWaitVideoFormat = 1;
    m_pContext->videoFormat = BITMAPINFOHEADER{};
    return 0;
}

void CRecordManager::SetFileName(const std::wstring& name) {
    CScopeLock lock(&m_lock);
    m_strNextFileName = name;
}

bool CRecordManager::RecordPathOnCard() {
    if (m_bCardChecked && m_strCardCheckedPath == m_strRecordPath) return m_bPathOnCard;
    // The card reader keeps the device path of the card it opened in the
    // per-user configuration.
    const std::string card = kyr::IniFile::userIni().getString("LastSDCardPath", "", "CONFIG");
    m_bPathOnCard = !card.empty() && platform::drives::FolderOnDrive(Narrow(m_strRecordPath), card);
    if (m_bPathOnCard)
        KYR_LOG_ERROR("the export folder %s lies on the card %s: refused", Narrow(m_strRecordPath).c_str(),
                      card.c_str());
    m_strCardCheckedPath = m_strRecordPath;
    m_bCardChecked = true;
    return m_bPathOnCard;
}

bool CRecordManager::CheckDiskSpace() {
    CScopeLock lock(&m_lock);
    if (m_strRecordPath.empty()) m_strRecordPath = platform::Utf8ToWide(platform::DocumentsFolder());
    if (m_strRecordPath.empty()) return false;
    if (RecordPathOnCard()) return false;
    // Missing folders are made when the file is opened, on the file system
    // of their nearest parent that exists.
    const std::string folder = ExistingFolder(Narrow(m_strRecordPath));
    ULARGE_INTEGER freeToCaller{};
    if (folder.empty() ||
        !GetDiskFreeSpaceExW(platform::Utf8ToWide(folder).c_str(), &freeToCaller, nullptr, nullptr))
        return false;
    return freeToCaller.QuadPart > FREE_SPACE_FLOOR;
}

int CRecordManager::InputData(int isKey, const BYTE* data, uint8_t kind, int length, uint64_t time,
                              const BITMAPINFOHEADER* video, const WAVEFORMATEX* audio) {
    CScopeLock lock(&m_lock);
    AVIRecordContext* c = m_pContext.get();
    if (!c || (kind != RECORD_KIND_VIDEO && kind != RECORD_KIND_AUDIO)) return RECORD_INPUT_IGNORED;
    if (length < 0 || (length > 0 && !data)) return RECORD_INPUT_IGNORED;
    const bool isVideo = kind == RECORD_KIND_VIDEO;
    if (!isVideo && !c->dwAudioEnabled) return RECORD_INPUT_IGNORED;
    if (isVideo) {
        if (isKey && video && std::memcmp(video, &c->videoFormat, sizeof c->videoFormat) != 0) {
            c->videoFormat = *video;
            c->dwWaitVideoFormat = 0;
        }
    } else if (audio && std::memcmp(audio, &c->audioFormat, sizeof c->audioFormat) != 0) {
        c->audioFormat = *audio;
        c->dwWaitAudioFormat = 0;
    }
    if (c->dwWaitVideoFormat) return RECORD_INPUT_IGNORED;

    if (isVideo) {
        if (m_ullVideoFrameCount == 0) m_ullFirstVideoTime = time;
        m_ullLastVideoTime = time;
        ++m_ullVideoFrameCount;
    }
    m_ullLastInputTime = time;
    const uint32_t len = static_cast<uint32_t>(length);
    BufferFrame(isKey != 0, isVideo, time, data, len);
    return WriteBufferToFile(isKey != 0, isVideo, time, data, len) ? RECORD_INPUT_TAKEN : RECORD_INPUT_STOPPED;
}

void CRecordManager::BufferFrame(bool isKey, bool isVideo, uint64_t time, const BYTE* data, uint32_t length) {
    AVIRecordContext& c = *m_pContext;
    if (isVideo && isKey) {
        std::fill(c.frameBuffer.begin(), c.frameBuffer.begin() + c.dwBufferUsed, 0);
        c.dwBufferUsed = 0;
    }
    const size_t need = size_t(c.dwBufferUsed) + sizeof(RecordBufferHead) + length;
    if (need > c.frameBuffer.size())
        c.frameBuffer.resize(c.frameBuffer.size() + std::max<size_t>(BUFFER_STEP, need - c.frameBuffer.size()));
    const RecordBufferHead head{0, isVideo ? RECORD_KIND_VIDEO : RECORD_KIND_AUDIO, uint8_t(isKey ? 1 : 0), 0,
                                length, 0, time};
    std::memcpy(&c.frameBuffer[c.dwBufferUsed], &head, sizeof head);
    if (length) std::memcpy(&c.frameBuffer[c.dwBufferUsed + sizeof head], data, length);
    c.dwBufferUsed = static_cast<uint32_t>(need);
}

int CRecordManager::WriteBufferToFile(bool isKey, bool isVideo, uint64_t time, const BYTE* data, uint32_t length) {
    AVIRecordContext& c = *m_pContext;
    // A stopper waits on the event for the frame being written.
    struct WriteMark {
        HANDLE event;
        explicit WriteMark(HANDLE e) : event(e) { ResetEvent(event); }
        ~WriteMark() { SetEvent(event); }
    } mark(c.hWriteEvent);

    if (!c.dwRunning) return 1;
    if (!CheckDiskSpace()) {
        KYR_LOG_ERROR("no room for the export in %s", Narrow(m_strRecordPath).c_str());
        return StopOnFailure();
    }
    if (c.dwFileOpen && c.dwCarryOn) {
        if (!TimedWrite(isKey, isVideo, time, data, length)) return StopOnFailure();
        return 1;
    }
    std::wstring name;
    if (c.dwFileOpen) {
        // The size limit was reached: the frames since the last key frame
        // start the next piece, named after the local time of this frame.
        if (!CloseFile()) return StopOnFailure();
        c.dwCarryOn = 1;
        TimeUsToText(static_cast<int64_t>(time), name, 0);
    } else {
        if (c.dwAudioEnabled && c.audioFormat.nSamplesPerSec == 0 && TakeAudioFormatWait()) {
            KYR_LOG_ERROR("waiting for nSamplesPerSec change");
            return 1;
        }
        g_audioFormatWaits.store(AUDIO_FORMAT_WAITS);
        if (!m_strNextFileName.empty()) {
            name.swap(m_strNextFileName);
            m_strNextFileName.clear();
        } else {
            RecordBufferHead first;
            std::memcpy(&first, c.frameBuffer.data(), sizeof first);
            TimeUsToUtcText(static_cast<int64_t>(first.ullTime), m_llNameTimeOffset, name);
        }
    }
    if (!OpenNamedFile(name) || !WriteBufferedFrames()) return StopOnFailure();
    return 1;
}

int CRecordManager::StopOnFailure() {
    m_pContext->dwRunning = 0;
    CloseFile();
    return 0;
}

std::wstring CRecordManager::VideoFolder() const {
    std::wstring folder = m_strRecordPath + (EndsWithSeparator(m_strRecordPath) ? L"video" : L"/video");
    if (!m_strSubFolder.empty()) folder += L"/" + m_strSubFolder;
    return folder;
}

bool CRecordManager::OpenNamedFile(const std::wstring& baseName) {
    AVIRecordContext& c = *m_pContext;
    c.strFileName = baseName;
    MakeFolder(m_strRecordPath);
    MakeFolder(m_strRecordPath + (EndsWithSeparator(m_strRecordPath) ? L"video" : L"/video"));
    const std::wstring folder = VideoFolder();
    MakeFolder(folder);
    c.dwStarted = 0;
    const bool opened = AVIFileOpen(folder + L"/" + baseName + L".avi", static_cast<int>(c.dwAudioEnabled));
    c.dwFileOpen = 1;
    return opened;
}

bool CRecordManager::WriteBufferedFrames() {
    AVIRecordContext& c = *m_pContext;
    for (uint32_t at = 0; at + sizeof(RecordBufferHead) <= c.dwBufferUsed;) {
        RecordBufferHead head;
        std::memcpy(&head, &c.frameBuffer[at], sizeof head);
        const BYTE* data = &c.frameBuffer[at + sizeof head];
        if (!TimedWrite(head.byKey != 0, head.byKind == RECORD_KIND_VIDEO, head.ullTime, data, head.dwLength))
            return false;
        at += sizeof head + head.dwLength;
    }
    return true;
}

uint32_t CRecordManager::FramePeriodMs() const {
    if (m_nPal) return m_nMaxFrameRate >= 50 ? PAL_PERIOD_MS / 2 : PAL_PERIOD_MS;
    return m_nMaxFrameRate >= 60 ? NTSC_PERIOD_MS / 2 : NTSC_PERIOD_MS;
}

bool CRecordManager::TimedWrite(bool isKey, bool isVideo, uint64_t time, const BYTE* data, uint32_t length) {
    AVIRecordContext& c = *m_pContext;
    if (!c.dwStarted) {
        // A file starts with a key picture; what comes before it is dropped.
        if (!isVideo || !isKey) return true;
        c.ullStartTime = time;
        c.dwVideoPos = 0;
        c.ullAudioBytes = 0;
        c.ullLastVideoTime = 0;
        c.ullLastAudioTime = 0;
    }
    int result;
    if (isVideo) {
        if (c.ullLastVideoTime) {
            const uint64_t period = FramePeriodMs();
            uint64_t gap = std::min(MsAfter(c.ullLastVideoTime, time), MAX_GAP_MS);
            if (gap == 0) gap = period;
            c.dwVideoPos += static_cast<uint32_t>((gap + period / 2) / period);
        }
        result = AVIFileWrite(data, static_cast<int>(length), c.dwVideoPos, true, isKey);
        c.ullLastVideoTime = time;
    } else {
        if (time < c.ullStartTime) return true;
        const uint32_t bytesPerSecond = c.audioFormat.nAvgBytesPerSec;
        // A pause longer than the longest gap is padded for that long only;
        // so is the time from the key frame to the first sound, which keeps
        // a wrong time from filling the file with silence. Sound that goes
        // back in time changes nothing. The part of a pause past the longest
        // gap is counted as written, in 64 bits and never wrapping, however
        // far apart a damaged card's times lie: a wrapped count would be
        // made up with gigabytes of silence.
        const uint64_t previous = c.ullLastAudioTime ? c.ullLastAudioTime : c.ullStartTime;
        const uint64_t gap = MsAfter(previous, time);
        if (gap > MAX_GAP_MS)
            c.ullAudioBytes = AddCapped(c.ullAudioBytes, SoundBytes(gap - MAX_GAP_MS, bytesPerSecond));
        c.ullLastAudioTime = time;
        const uint64_t expected = SoundBytes(MsAfter(c.ullStartTime, time), bytesPerSecond);
        if (expected > c.ullAudioBytes && !WriteSilence(expected - c.ullAudioBytes)) return false;
        result = AVIFileWrite(data, static_cast<int>(length), time, false, isKey);
        c.ullAudioBytes = AddCapped(c.ullAudioBytes, length);
    }
    if (result < 0) return false;
    c.dwCarryOn = static_cast<uint32_t>(result);
    c.dwStarted = 1;
    return true;
}

bool CRecordManager::WriteSilence(uint64_t bytes) {
    AVIRecordContext& c = *m_pContext;
    static const std::vector<BYTE> zeros(SILENCE_CHUNK, 0);
    while (bytes > 0) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(bytes, SILENCE_CHUNK));
        const int result = AVIFileWrite(zeros.data(), static_cast<int>(n), c.ullLastAudioTime, false, false);
        if (result < 0) return false;
        c.dwCarryOn = static_cast<uint32_t>(result);
        c.ullAudioBytes = AddCapped(c.ullAudioBytes, n);
        bytes -= n;
    }
    return true;
}

int CRecordManager::AVIFileWrite(const BYTE* data, int length, uint64_t time, bool isVideo, bool isKey) {
    AVIRecordContext& c = *m_pContext;
    if (c.writer.WriteFrame(data, length, time, isVideo, isKey) < 0) {
        KYR_LOG_ERROR("writing a %s frame of %d bytes to %s.avi failed", isVideo ? "video" : "audio", length,
                      Narrow(c.strFileName).c_str());
        return -1;
    }
    // The writer's size saturates at INT_MAX, one byte short of the largest
    // limit (2 GiB): that counts as reached.
    const int size = c.writer.GetFileSize();
    const bool full = size == INT_MAX || (size > 0 && static_cast<uint32_t>(size) >= m_dwMaxFileSize);
    if (full && isKey) c.dwCarryOn = 0;
    return static_cast<int>(c.dwCarryOn);
}

bool CRecordManager::AVIFileOpen(const std::wstring& path, int audioEnabled) {
    AVIRecordContext& c = *m_pContext;
    const size_t slash = path.find_last_of(L'/');
    if (slash != std::wstring::npos && slash > 0) MakeFolder(path.substr(0, slash));
    m_ullFirstVideoTime = m_ullLastVideoTime = m_ullVideoFrameCount = 0;
    const std::string file = Narrow(path);
    return c.writer.Open(file.c_str(), &c.videoFormat, audioEnabled ? &c.audioFormat : nullptr, m_nPal != 0,
                         AVI_TYPE_GROWING);
}

bool CRecordManager::CloseFile() {
    CScopeLock lock(&m_lock);
    if (!m_pContext) return true;
    m_pContext->dwFileOpen = 0;
    return AVIFileRelease();
}

bool CRecordManager::AVIFileRelease() {
    AVIRecordContext& c = *m_pContext;
    if (m_ullLastVideoTime > m_ullFirstVideoTime && m_ullVideoFrameCount > 0) {
        // Frames over the intervals between them, to the nearest whole rate.
        const uint64_t span = m_ullLastVideoTime - m_ullFirstVideoTime;
        const uint64_t rate = ((m_ullVideoFrameCount - 1) * 1000000 + span / 2) / span;
        const int frameRate = static_cast<int>(std::min<uint64_t>(std::max<uint64_t>(rate, 1), INT_MAX));
        KYR_LOG_INFO("startTime: %lld, lastTime: %lld, totalFrameCount: %lld, frameRate: %d",
                     static_cast<long long>(m_ullFirstVideoTime), static_cast<long long>(m_ullLastVideoTime),
                     static_cast<long long>(m_ullVideoFrameCount), frameRate);
        c.writer.SetFrameRate(frameRate);
    }
    const bool ok = c.writer.Close();
    if (!ok) KYR_LOG_ERROR("the export file %s.avi is incomplete", Narrow(c.strFileName).c_str());
    m_ullFirstVideoTime = m_ullLastVideoTime = m_ullVideoFrameCount = 0;
    return ok;
}

void CRecordManager::Quit() {
    CScopeLock lock(&m_lock);
    if (m_pContext) {
        std::vector<BYTE>().swap(m_pContext->frameBuffer);
        m_pContext->dwBufferUsed = 0;
        CloseFile();
    }
    m_pContext.reset();
    m_strRecordPath.clear();
    m_strSubFolder.clear();
    m_bCardChecked = false;
}

void CRecordManager::SetRecordPath(const std::wstring& path) {
    CScopeLock lock(&m_lock);
    m_strRecordPath = path;
}

void CRecordManager::StopRecord() {
    CScopeLock lock(&m_lock);
    if (!m_pContext) return;
    m_pContext->dwRunning = 0;
    WaitForSingleObject(m_pContext->hWriteEvent, INFINITE);
    CloseFile();
    m_pContext->dwWaitVideoFormat = 1;
    m_pContext->dwWaitAudioFormat = 1;
}

void CRecordManager::SetMaxFileSize(uint32_t bytes) {
    CScopeLock lock(&m_lock);
    m_dwMaxFileSize = bytes;
}

void CRecordManager::SetAudioEnabled(int enabled) {
    CScopeLock lock(&m_lock);
    if (m_pContext) m_pContext->dwAudioEnabled = static_cast<uint32_t>(enabled);
}

int CRecordManager::IsAudioEnabled() {
    CScopeLock lock(&m_lock);
    return m_pContext ? static_cast<int>(m_pContext->dwAudioEnabled) : 0;
}

std::wstring CRecordManager::GetRecordPath() {
    CScopeLock lock(&m_lock);
    return m_strRecordPath;
}

std::wstring CRecordManager::GetRecordFolder() {
    CScopeLock lock(&m_lock);
    return m_strRecordPath + (EndsWithSeparator(m_strRecordPath) ? L"" : L"/") + m_strSubFolder;
}

bool CRecordManager::OpenTimedFile(uint64_t timeUs) {
    CScopeLock lock(&m_lock);
    if (!m_pContext) return false;
    std::tm t{};
    if (!kyr::localFields(static_cast<int64_t>(timeUs / 1000000), &t)) return false;
    std::wstring stamp;
    kyr::formatTo(stamp, L"%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                  t.tm_sec);
    const std::wstring folder = VideoFolder();
    std::wstring name = stamp;
    for (int n = 2; GetFileAttributesA(Narrow(folder + L"/" + name + L".avi").c_str()) != INVALID_FILE_ATTRIBUTES;
         ++n)
        name = stamp + L"_" + std::to_wstring(n);
    return OpenNamedFile(name);
}
