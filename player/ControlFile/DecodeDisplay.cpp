#include "player/ControlFile/DecodeDisplay.h"

#include "common/log/logcall.h"
#include "platform/win/kernelobject.h"
#include "platform/win/sync.h"
#include "player/Common/avcodec/DecoderTypes.h"
#include "player/Common/avcodec/LogThrottle.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace {

// Repeated messages of all playbacks, each kind at most once a minute.
LogThrottle g_tooManyFramesMessage;
LogThrottle g_noFrameMessage;

constexpr DWORD kStreamFourcc = MAKEFOURCC('H', '2', '6', '4');

// The bytes of a picture of `format`: width x height x bits / 8 in signed
// arithmetic; 0 for negative sizes, and for sizes no picture buffer can have
// (a broken format block must not make the decode thread ask for gigabytes).
int64_t pictureBytes(const BITMAPINFOHEADER& format) {
    if (format.biWidth < 0 || format.biHeight < 0) return 0;
    const int64_t bytes = int64_t(format.biWidth) * format.biHeight * format.biBitCount / 8;
    return bytes > INT_MAX ? 0 : bytes;
}

}  // namespace

CDecodeDisplay::CDecodeDisplay() {
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    m_counterFrequency = frequency.QuadPart > 0 ? frequency.QuadPart : 1000;
}

CDecodeDisplay::~CDecodeDisplay() {
    // An owner that did not quit must not leave the timer or the decode
    // thread working on a dead object.
    if (!m_quit && (m_timer != 0 || m_hDecodeThread)) Quit();
    if (m_hDecodeThread) Stop();
    EndDecoder();
    ClearDecodedQueue();
    ClearEncodedQueue();
    for (HANDLE* h : {&m_hInput, &m_hDisplayIdle, &m_hDecodeExit}) {
        if (*h) CloseHandle(*h);
        *h = nullptr;
    }
}

int CDecodeDisplay::Initial(HWND window, int left, int top, int right, int bottom) {
    if (!m_display.Initial(window, 1, left, top, right, bottom)) return 0;
    m_display.ResetChannels(1, 1);
    m_display.SetChannelState(0, 0, true);
    m_hInput = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_hDisplayIdle = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    m_hDecodeExit = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    {
        CScopeLock timer(&m_timerLock);
        m_timerEnabled = 1;
    }
    m_timer = timeSetEvent(1, 0, &CDecodeDisplay::TimerProc, reinterpret_cast<DWORD_PTR>(this), TIME_PERIODIC);
    return 1;
}

int CDecodeDisplay::OpenSound() {
    CScopeLock input(&m_inputLock);
    if (m_audioEnabled.load()) {
        m_audioEnabled = 0;
        m_waveOut.Close();
    }
    int result = 1;
    if (m_audioFormat.nAvgBytesPerSec != 0) result = OpenWaveOut();
    m_audioEnabled = 1;
    return result;
}

void CDecodeDisplay::SetBufferTime(int n) { m_prebuffer = n; }

void CDecodeDisplay::ShowMark(bool show) { m_display.ShowMark(show); }

void CDecodeDisplay::SetMarkText(const char* text) { m_display.SetMarkText(text); }

void CDecodeDisplay::SetPause(int paused) { m_paused = paused; }

void CDecodeDisplay::SetSoundEnabled(int on) { m_soundOn = on; }

int CDecodeDisplay::Start() {
    Stop();
    CScopeLock input(&m_inputLock);
    ForgetRing();
    RestartPlaying();
    {
        CScopeLock thread(&m_threadLock);
        m_running = 1;
    }
    m_hDecodeThread = CreateThread(nullptr, 0, &CDecodeDisplay::DecodeThreadProc, this, 0, nullptr);
    return 1;
}

void CDecodeDisplay::InputData(const _encode_frame_info* record) {
    if (!record) return;
    CScopeLock input(&m_inputLock);
    switch (record->byFrameType) {
    case FRAME_KIND_VIDEO_FORMAT:
        m_inputFormat = BITMAPINFOHEADER{};
        if (record->pData && record->nLength >= sizeof m_inputFormat)
            std::memcpy(&m_inputFormat, record->pData, sizeof m_inputFormat);
        m_decoderType = record->nCodecType;
        CreateDecoder();
        delete[] record->pData;
        break;
    case FRAME_KIND_AUDIO_FORMAT:
        m_audioFormat = WAVEFORMATEX{};
        if (record->pData && record->nLength >= sizeof m_audioFormat)
            std::memcpy(&m_audioFormat, record->pData, sizeof m_audioFormat);
        ResetSound();
        delete[] record->pData;
        break;
    case FRAME_KIND_VIDEO:
    case FRAME_KIND_AUDIO:
        m_encoded.push_back(*record);
        SetEvent(m_hInput);
        break;
    default:
        break;  // not ours: the payload stays the caller's
    }
}

int CDecodeDisplay::Stop() {
    // Running is cleared before the decode thread is woken: woken first, it
    // could see itself still running and wait for input for ever while we
    // wait for it to end.
    {
        CScopeLock thread(&m_threadLock);
        m_running = 0;
    }
    if (m_hInput) SetEvent(m_hInput);
    if (m_hDecodeThread) {
        WaitForSingleObject(m_hDecodeThread, INFINITE);
        CloseHandle(m_hDecodeThread);
        m_hDecodeThread = nullptr;
    }
    if (m_hDecodeExit) {
        CloseHandle(m_hDecodeExit);
        m_hDecodeExit = nullptr;
    }

    m_inputLock.Lock();
    if (m_decoderReady.load()) {
        {
            CScopeLock state(&m_stateLock);
            m_decoderReady = 0;
            m_started = 0;
        }
        m_lastShownTime = 0;
        ForgetRing();
        m_inputLock.Unlock();

        // A display step begun before the decoder was given up may still be
        // drawing or writing sound: wait until it has ended. One that begins
        // from now on finds the decoder not ready. Paused, or after Quit
        // killed the timer, no step runs and none is waited for.
        if (m_hDisplayIdle) WaitForSingleObject(m_hDisplayIdle, INFINITE);

        m_inputLock.Lock();
        m_display.ClearChannel(0);
        if (m_audioEnabled.load()) {
            m_audioFormat = WAVEFORMATEX{};
            m_audioEnabled = 0;
        }
        EndDecoder();
    }
    m_inputLock.Unlock();
    m_lastShownTime = 0;
    return 1;
}

uint64_t CDecodeDisplay::GetPlayTime() { return m_lastShownTime.load(); }

void CDecodeDisplay::GetQueuedCounts(int* encodedCount, int* decodedCount) {
    // The decode thread moves a record from one queue to the other while it
    // holds the input lock: under both locks no record is counted twice or
    // missed.
    CScopeLock input(&m_inputLock);
    CScopeLock decoded(&m_decodedLock);
    if (encodedCount) *encodedCount = static_cast<int>(m_encoded.size());
    if (decodedCount) *decodedCount = static_cast<int>(m_decoded.size());
}

void CDecodeDisplay::SetDisplayRect(int left, int top, int right, int bottom) {
    m_display.SetFullRect(left, top, right, bottom);
    m_display.RedrawBlankChannels();
    m_display.SetChannelState(0, 0, true);
}

void CDecodeDisplay::Quit() {
    KYR_LOG(1, "quit display");
    if (m_timer != 0) {
        timeKillEvent(m_timer);
        m_timer = 0;
    }
    Stop();
    if (m_hDisplayIdle) {
        WaitForSingleObject(m_hDisplayIdle, INFINITE);
        CloseHandle(m_hDisplayIdle);
        m_hDisplayIdle = nullptr;
    }
    if (m_hInput) SetEvent(m_hInput);
    {
        CScopeLock thread(&m_threadLock);
        m_running = 0;
    }
    if (m_hInput) {
        CloseHandle(m_hInput);
        m_hInput = nullptr;
    }
    m_waveOut.Close();
    m_display.Release();
    m_quit = true;
}

int CDecodeDisplay::ResetInput() {
    CScopeLock input(&m_inputLock);
    m_ringRead = 0;
    m_ringWrite = 0;
    ClearEncodedQueue();
    RestartPlaying();
    return 1;
}

int CDecodeDisplay::PopEncodedFrame(_encode_frame_info* out) {
    CScopeLock input(&m_inputLock);
    if (m_encoded.empty() || !out) return 0;
    *out = m_encoded.front();
    m_encoded.pop_front();
    return 1;
}

void CDecodeDisplay::RedrawBlankChannels() { m_display.RedrawBlankChannels(); }

void CDecodeDisplay::BlankAllChannels() {
    for (int channel = 0; channel < CVideoDisplayD3D::kMaxChannels; ++channel) m_display.SetChannelState(channel, 0, true);
}

HRESULT CDecodeDisplay::ResetDevice() { return m_display.RecreateDevice(); }

int CDecodeDisplay::RingFreeSpace() {
    if (!m_ring || m_ringSize <= 0) return 0;
    return (m_ringSize + m_ringRead - m_ringWrite - 1) % m_ringSize;
}

int CDecodeDisplay::WriteRing(const BYTE* data, int count) {
    if (!m_ring || count < 0 || count > RingFreeSpace()) return 0;
    const int first = std::min(count, m_ringSize - m_ringWrite);
    std::memcpy(m_ring.get() + m_ringWrite, data, static_cast<size_t>(first));
    std::memcpy(m_ring.get(), data + first, static_cast<size_t>(count - first));
    m_ringWrite = (m_ringWrite + count) % m_ringSize;
    return 1;
}

int CDecodeDisplay::ReadRing(BYTE* out, int count) {
    if (!m_ring || m_ringRead == m_ringWrite || count < 0 || m_ringSize - RingFreeSpace() < count) return 0;
    const int first = std::min(count, m_ringSize - m_ringRead);
    std::memcpy(out, m_ring.get() + m_ringRead, static_cast<size_t>(first));
    std::memcpy(out + first, m_ring.get(), static_cast<size_t>(count - first));
    m_ringRead = (m_ringRead + count) % m_ringSize;
    return 1;
}

// A video-format record arrived (input lock held).
int CDecodeDisplay::CreateDecoder() {
    // Not ready until this decoder has started: a decoder that fails to start
    // leaves the pipeline silent even when an earlier one had started.
    m_decoderReady = 0;
    EndDecoder();
    m_decoder = NewVideoDecoder(m_decoderType, DecoderOccasion::FormatRecord);
    if (!m_decoder) {
        KYR_LOG(2, "no decoder for type %u", static_cast<unsigned>(m_decoderType));
        return 0;
    }
    m_decoder->decGetFormat(&m_inputFormat, &m_outputFormat);
    if (m_decoder->decBegin(&m_inputFormat, &m_outputFormat) != 0) {
        KYR_LOG(0, "----------------decBegin False-------------------------->>>");
        return 0;
    }
    if (m_outputFormat.biSizeImage == 0) m_outputFormat.biSizeImage = static_cast<DWORD>(FormatPictureBytes(m_outputFormat));
    const double pictures = m_prebuffer * 0.5 * 100 / 33 + 1;
    const double grow = static_cast<double>(m_outputFormat.biSizeImage) * pictures;
    const double size = (m_ring ? m_ringSize : 0) + grow;
    ForgetRing();
    // Nothing uses the ring; one the memory cannot hold is left out.
    if (size >= 1 && size <= INT_MAX) {
        m_ring.reset(new (std::nothrow) BYTE[static_cast<size_t>(size)]);
        if (m_ring) m_ringSize = static_cast<int>(size);
    }
    m_decoderReady = 1;
    return 1;
}

// A key frame changed the stream's decoder type or picture size (input lock
// held).
void CDecodeDisplay::ResetDecoder(const BITMAPINFOHEADER* format) {
    if (format) m_inputFormat = *format;
    EndDecoder();
    m_decoder = NewVideoDecoder(m_decoderType, DecoderOccasion::KeyFrameChange);
    if (m_decoder) {
        const DWORD compression = m_inputFormat.biCompression;
        m_inputFormat.biCompression = kStreamFourcc;
        m_decoder->decGetFormat(&m_inputFormat, &m_outputFormat);
        m_decoder->decBegin(&m_inputFormat, &m_outputFormat);
        m_inputFormat.biCompression = compression;
        if (m_outputFormat.biSizeImage == 0)
            m_outputFormat.biSizeImage = static_cast<DWORD>(FormatPictureBytes(m_outputFormat));
    }
    m_decoderReady = 1;
}

int CDecodeDisplay::ResetSound() {
    if (!m_audioEnabled.load()) return 1;
    m_waveOut.Close();
    return OpenWaveOut() == 0 ? 0 : 1;
}

int CDecodeDisplay::OpenWaveOut() {
    if (m_audioFormat.wFormatTag != WAVE_FORMAT_PCM) return 0;
    m_waveOut.Close();
    return m_waveOut.Open(m_audioFormat);
}

// Not started, no clock, sound allowed (input lock held).
void CDecodeDisplay::RestartPlaying() {
    {
        CScopeLock state(&m_stateLock);
        m_started = 0;
    }
    {
        CScopeLock clock(&m_clockLock);
        m_baseTime = 0;
        m_playClock = 0;
        m_lastTick = 0;
    }
    m_audioEnabled = 1;
}

void CDecodeDisplay::ForgetRing() {
    m_ring.reset();
    m_ringSize = 0;
    m_ringRead = 0;
    m_ringWrite = 0;
}

void CDecodeDisplay::EndDecoder() {
    if (!m_decoder) return;
    m_decoder->decEnd();
    delete m_decoder;
    m_decoder = nullptr;
}

// Sets the started flag once a decoder is ready and the encoded queue spans
// the pre-buffer time (input lock held). Whether playing has started.
bool CDecodeDisplay::TryStartPlaying() {
    CScopeLock state(&m_stateLock);
    if (!m_started && m_decoderReady.load() && !m_encoded.empty()) {
        const int64_t spanMs = static_cast<int64_t>(m_encoded.back().llRealTime - m_encoded.front().llRealTime) / 1000;
        if (spanMs >= int64_t(m_prebuffer) * kPrebufferUnitMs) m_started = 1;
    }
    return m_started != 0;
}

// 0 when there is something to decode, -1 when the decode thread is to wait
// for input: nothing queued, or not pre-buffered yet.
int CDecodeDisplay::CheckPrebuffer() {
    CScopeLock input(&m_inputLock);
    if (m_encoded.empty()) return -1;
    return TryStartPlaying() ? 0 : -1;
}

DWORD CDecodeDisplay::DecodeThreadProc(LPVOID self) {
    CDecodeDisplay* p = static_cast<CDecodeDisplay*>(self);
    for (;;) {
        {
            CScopeLock thread(&p->m_threadLock);
            if (!p->m_running) break;
        }
        if (!p->DecodeProc()) Sleep(kIdleSleepMs);
    }
    if (p->m_hDecodeExit) SetEvent(p->m_hDecodeExit);
    return 0;
}

// 1 when a record was consumed.
int CDecodeDisplay::DecodeProc() {
    {
        CScopeLock decoded(&m_decodedLock);
        if (static_cast<int>(m_decoded.size()) >= kDecodedLimit) return 0;
    }
    if (CheckPrebuffer() < 0) {
        // InputData sets the event for every record, Stop after clearing
        // running.
        WaitForSingleObject(m_hInput, INFINITE);
        return 0;
    }
    CScopeLock input(&m_inputLock);
    if (m_encoded.empty()) return 0;
    const _encode_frame_info record = m_encoded.front();
    m_encoded.pop_front();
    switch (record.byFrameType) {
    case FRAME_KIND_VIDEO: DecodeVideo(record); break;
    case FRAME_KIND_AUDIO:
    case FRAME_KIND_AUDIO_FORMAT: QueueAudio(record); break;
    default: break;
    }
    delete[] record.pData;
    return 1;
}

// Input lock held.
void CDecodeDisplay::DecodeVideo(const _encode_frame_info& record) {
    BITMAPINFOHEADER header{};
    if (m_decoder) m_decoder->decGetOutputFormat(&header);
    const bool sizeChanged = (record.nWidth != 0 && static_cast<LONG>(record.nWidth) != header.biWidth) ||
                             (record.nHeight != 0 && static_cast<LONG>(record.nHeight) != header.biHeight);
    if (record.byKeyFrame && (record.nCodecType != m_decoderType || sizeChanged)) {
        BITMAPINFOHEADER format{};
        format.biSize = sizeof format;
        format.biWidth = static_cast<LONG>(record.nWidth);
        format.biHeight = static_cast<LONG>(record.nHeight);
        format.biPlanes = 1;
        format.biBitCount = 16;
        format.biCompression = kStreamFourcc;
        m_decoderType = record.nCodecType;
        ResetDecoder(&format);
        header = BITMAPINFOHEADER{};
        if (m_decoder) m_decoder->decGetOutputFormat(&header);
    }
    if (!m_decoder) return;  // no decoder for this stream: the picture is dropped

    _decode_frameInfo picture;
    picture.byChannel = record.byChannel;
    picture.byFrameType = record.byFrameType;
    picture.llRealTime = record.llRealTime;
    picture.nWidth = record.nWidth;
    picture.nHeight = record.nHeight;
    picture.bmiHeader = header;
    const int64_t bytes = pictureBytes(header);
    if (bytes > 0) picture.pData = new (std::nothrow) BYTE[static_cast<size_t>(bytes)];
    if (picture.pData) picture.nLength = static_cast<uint32_t>(bytes);
    int length = 0;
    if (!picture.pData ||
        m_decoder->decDecode(record.pData, static_cast<int>(record.nLength), picture.pData, &length, 1) != 0) {
        delete[] picture.pData;  // no picture: the frame is dropped
        return;
    }
    int waiting;
    {
        CScopeLock decoded(&m_decodedLock);
        m_decoded.push_back(picture);
        waiting = static_cast<int>(m_decoded.size());
    }
    if (waiting > kDecodedWarning && g_tooManyFramesMessage.Allow())
        KYR_LOG(2, "too many frames(%d) reserved", waiting);
}

// Input lock held.
void CDecodeDisplay::QueueAudio(const _encode_frame_info& record) {
    _decode_frameInfo sound;
    sound.byChannel = record.byChannel;
    sound.byFrameType = record.byFrameType;
    sound.nLength = record.nLength;
    sound.llRealTime = record.llRealTime;
    if (record.pData && record.nLength > 0) {
        sound.pData = new BYTE[record.nLength];
        std::memcpy(sound.pData, record.pData, record.nLength);
    } else {
        sound.nLength = 0;
    }
    CScopeLock decoded(&m_decodedLock);
    m_decoded.push_back(sound);
}

void CDecodeDisplay::TimerProc(UINT, UINT, DWORD_PTR self, DWORD_PTR, DWORD_PTR) {
    reinterpret_cast<CDecodeDisplay*>(self)->OnTimer();
}

void CDecodeDisplay::OnTimer() {
    bool paused = false;
    {
        CScopeLock timer(&m_timerLock);
        if (!m_timerEnabled) return;
        paused = m_paused.load() != 0;
        // Decided and marked in one step: Stop, waiting for the mark to
        // clear, sees either this display step or none.
        if (!paused) ResetEvent(m_hDisplayIdle);
    }
    if (paused) {
        // The clock stands still across a pause: the first step after it
        // counts from then, not from before the pause.
        CScopeLock clock(&m_clockLock);
        m_lastTick = 0;
        return;
    }
    DisplayProc();
    SetEvent(m_hDisplayIdle);
    CScopeLock state(&m_stateLock);
    CScopeLock clock(&m_clockLock);
    if (!m_started) return;
    const uint32_t now = GetTickMs();
    if (m_lastTick == 0) {
        m_playClock += 1;
    } else {
        const int32_t elapsed = static_cast<int32_t>(now - m_lastTick);
        m_playClock += elapsed < 0 ? uint64_t(-int64_t(elapsed)) : uint64_t(elapsed);
    }
    m_lastTick = now;
}

void CDecodeDisplay::DisplayProc() {
    m_decodedLock.Lock();
    if (m_decoded.empty()) {
        m_decodedLock.Unlock();
        if (g_noFrameMessage.Allow()) KYR_LOG(2, "no decode frame");
        return;
    }
    while (!m_decoded.empty() && !m_paused.load()) {
        const _decode_frameInfo& head = m_decoded.front();
        if (head.byFrameType == FRAME_KIND_VIDEO) {
            CScopeLock clock(&m_clockLock);
            // Just after the base was taken (play clock 0) no picture waits.
            if (m_baseTime != 0 && m_playClock != 0) {
                const int64_t due = static_cast<int64_t>(head.llRealTime / 1000) - static_cast<int64_t>(m_baseTime);
                if (due - static_cast<int64_t>(m_playClock) > static_cast<int64_t>(kForwardJumpMs)) {
                    // A gap in the recording: go to the picture at once.
                    m_playClock = static_cast<uint64_t>(due);
                    m_lastTick = GetTickMs();
                }
                if (static_cast<int64_t>(m_playClock) < due) break;  // not due yet
            }
        }
        const _decode_frameInfo record = head;
        m_decoded.pop_front();
        m_decodedLock.Unlock();
        if (record.byFrameType == FRAME_KIND_VIDEO) {
            ShowPicture(record);
        } else if (record.byFrameType == FRAME_KIND_AUDIO) {
            if (m_decoderReady.load() && m_audioEnabled.load() && m_soundOn.load())
                m_waveOut.Write(record.pData, record.nLength);
        }
        delete[] record.pData;
        m_decodedLock.Lock();
    }
    m_decodedLock.Unlock();
}

void CDecodeDisplay::ShowPicture(const _decode_frameInfo& picture) {
    {
        CScopeLock clock(&m_clockLock);
        if (m_baseTime == 0) {
            m_baseTime = picture.llRealTime / 1000;
            m_playClock = 0;
            m_lastTick = 0;
        }
    }
    m_lastShownTime = picture.llRealTime;
    // The surface follows the picture's own format, which the decoder gave
    // it: a picture after a key frame that brought no picture may differ
    // from the last surface although its record names no size.
    const BITMAPINFOHEADER& format = picture.bmiHeader;
    if (m_display.NeedsNewSurface(format.biWidth, format.biHeight)) m_display.SetChannelFormat(0, &format);
    KYR_LOG(0, "decodeFrameInfo.llRealTime = %llu", static_cast<unsigned long long>(picture.llRealTime));
    m_display.VideoProc(picture.byChannel, picture.pData, static_cast<int>(picture.nLength));
}

uint32_t CDecodeDisplay::GetTickMs() {
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    // counter x 1000 / frequency, taken apart so that a nanosecond counter
    // does not overflow after months of uptime.
    const int64_t n = counter.QuadPart;
    const int64_t f = m_counterFrequency;
    return static_cast<uint32_t>(n / f * 1000 + n % f * 1000 / f);
}

void CDecodeDisplay::ClearEncodedQueue() {
    CScopeLock input(&m_inputLock);
    for (const _encode_frame_info& record : m_encoded) delete[] record.pData;
    m_encoded.clear();
}

void CDecodeDisplay::ClearDecodedQueue() {
    CScopeLock decoded(&m_decodedLock);
    for (const _decode_frameInfo& record : m_decoded) delete[] record.pData;
    m_decoded.clear();
}
