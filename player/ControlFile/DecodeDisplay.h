// Plays one recording: encoded frames from the owner are decoded on a
// thread of its own, and each picture is shown when a millisecond play clock
// reaches its time, while the sound between the pictures goes to the wave
// output.
//
// Three stages joined by two queues:
//   1. InputData, on the owner's thread, appends video and audio records to
//      the encoded queue and applies format records at once (a new decoder,
//      a new sound format).
//   2. The decode thread takes the oldest encoded record, decodes video into
//      a YUY2 picture and appends it to the decoded queue; audio passes
//      through. It starts only once the encoded queue spans the pre-buffer
//      time, and rests while 11 decoded records wait.
//   3. A 1 ms periodic timer runs the display step, which hands the decoded
//      records to the screen and to the wave output in queue order, holding
//      back a picture whose time lies ahead of the play clock; then the
//      clock advances by the real milliseconds elapsed since the last step.
//      The first picture shown after Start sets the clock's base. A picture
//      more than 2 s ahead (a gap in the recording) moves the clock to it;
//      late pictures are shown at once, never skipped.
//
// Owner's sequence: construct; Initial; OpenSound; SetBufferTime(2);
// ShowMark; SetPause(0); then records in stream order: before a video-format
// record Stop and Start, before the first audio record (and whenever the
// sound format changes) an audio-format record. To end: SetPause(0), Stop,
// Quit, delete.
//
// Threads: the owner's threads (InputData, Start, Stop and the setters; the
// GUI thread for SetDisplayRect, SetPause and SetSoundEnabled), the decode
// thread, the timer's thread (display step and clock) and the wave output's
// callback thread. Locks, always taken in this order: the input lock (encoded
// queue, decoder, formats, frame ring) before the state lock (started flag)
// before the clock lock (base time, play clock, last tick); the input lock
// before the decoded lock (decoded queue); the decoded lock before the clock
// lock. The thread lock (running) and the timer lock (timer enabled) are
// taken alone. The input lock is held while a frame is decoded, so
// InputData, format changes and decoding never overlap; the decoded lock is
// let go while a picture is drawn or sound is written. Flags read by the
// timer's thread without a lock are atomic.
#pragma once

#include "common/os/oslock.h"
#include "platform/win/mediatypes.h"
#include "platform/win/wintypes.h"
#include "platform/winmm/mmsystem.h"
#include "player/Common/avcodec/DecodeBase.h"
#include "player/Common/avcodec/FrameInfo.h"
#include "player/Common/avplayer/MyWaveOut.h"
#include "player/ControlFile/display/VideoDisplayD3D.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>

class CDecodeDisplay {
public:
    // The decode thread rests while this many decoded records wait.
    static constexpr int kDecodedLimit = 11;
    // More decoded records than this (sound passes without the limit) are
    // reported, at most once a minute.
    static constexpr int kDecodedWarning = 30;
    static constexpr unsigned kIdleSleepMs = 10;
    static constexpr uint64_t kForwardJumpMs = 2000;
    static constexpr int kPrebufferUnitMs = 100;

    CDecodeDisplay();
    virtual ~CDecodeDisplay();
    CDecodeDisplay(const CDecodeDisplay&) = delete;
    CDecodeDisplay& operator=(const CDecodeDisplay&) = delete;

    // Opens the display on the window (one channel in the rectangle), blanks
    // it and starts the 1 ms timer. 0 when the display cannot be opened (no
    // timer then), else 1.
    int Initial(HWND window, int left, int top, int right, int bottom);
    // Reopens the wave output with the stored sound format, when one is
    // known. The open's result; nonzero when nothing was to be opened.
    int OpenSound();
    // Decoding starts once the encoded queue spans n x 100 ms.
    void SetBufferTime(int n);
    void ShowMark(bool show);
    // At most 16 characters; null clears the text.
    void SetMarkText(const char* text);
    // While paused neither pictures nor sound leave and the play clock
    // stands still (the paused time does not count).
    void SetPause(int paused);
    // Sound off discards the sound at display time; pictures go on.
    void SetSoundEnabled(int on);
    // Stop, then a fresh state and a new decode thread. Returns 1.
    int Start();
    // Kinds 6 and 7 (formats) take effect at once and their payload is
    // freed; kinds 0 and 1 are queued and their payload is the pipeline's
    // from now on; any other kind is ignored and its payload stays the
    // caller's.
    void InputData(const _encode_frame_info* record);
    // Ends the decode thread and, when a decoder was started, blanks the
    // picture, drops the decoder and the sound format. Records still queued
    // stay and are decoded after the next Start. Never waits for a display
    // step that is not running (paused, or after Quit). Returns 1.
    int Stop();
    // llRealTime of the last picture shown; 0 after Stop and before the
    // first picture.
    uint64_t GetPlayTime();
    // The queued records, encoded and decoded, counted at one moment (a
    // record being decoded is in neither). The owner's end test: both 0.
    void GetQueuedCounts(int* encodedCount, int* decodedCount);
    // A new picture rectangle in the window; the picture is blanked until
    // the next frame.
    void SetDisplayRect(int left, int top, int right, int bottom);
    // Stops the timer, the playback, the sound and the display.
    void Quit();

    // Not used by the player.
    int ResetInput();
    int PopEncodedFrame(_encode_frame_info* out);
    void RedrawBlankChannels();
    void BlankAllChannels();
    HRESULT ResetDevice();
    // A byte ring sized by each new decoder (about four pictures at the
    // player's pre-buffer); nothing reads or writes it during playback.
    int ReadRing(BYTE* out, int count);
    int WriteRing(const BYTE* data, int count);
    int RingFreeSpace();

private:
    int CreateDecoder();
    void ResetDecoder(const BITMAPINFOHEADER* format);
    int ResetSound();
    int OpenWaveOut();
    bool TryStartPlaying();
    int CheckPrebuffer();
    static DWORD DecodeThreadProc(LPVOID self);
    int DecodeProc();
    void DecodeVideo(const _encode_frame_info& record);
    void QueueAudio(const _encode_frame_info& record);
    static void TimerProc(UINT timerId, UINT message, DWORD_PTR self, DWORD_PTR, DWORD_PTR);
    void OnTimer();
    void DisplayProc();
    void ShowPicture(const _decode_frameInfo& picture);
    uint32_t GetTickMs();
    void RestartPlaying();
    void ForgetRing();
    void EndDecoder();
    void ClearEncodedQueue();
    void ClearDecodedQueue();

    CVideoDisplayD3D m_display;
    CDecodeBase* m_decoder = nullptr;
    CMyWaveOut m_waveOut;
    std::atomic<int> m_audioEnabled{0};
    CLock m_threadLock;
    int m_running = 0;
    HANDLE m_hDecodeExit = nullptr;
    CLock m_timerLock;
    int m_timerEnabled = 0;
    std::atomic<int> m_decoderReady{0};
    std::atomic<uint64_t> m_lastShownTime{0};
    std::atomic<int> m_prebuffer{0};
    std::unique_ptr<BYTE[]> m_ring;
    int m_ringSize = 0;
    int m_ringRead = 0;
    int m_ringWrite = 0;
    CLock m_inputLock;
    CLock m_clockLock;
    CLock m_decodedLock;
    CLock m_stateLock;
    // Reset while a display step runs. The timer resets it in the same
    // locked step in which it decides to run one, so whoever finds it set
    // after changing the playback's state knows that no step begun before
    // is still running.
    HANDLE m_hDisplayIdle = nullptr;
    int m_started = 0;
    uint64_t m_baseTime = 0;
    uint64_t m_playClock = 0;
    HANDLE m_hInput = nullptr;
    HANDLE m_hDecodeThread = nullptr;
    UINT m_timer = 0;
    std::atomic<int> m_paused{0};
    std::atomic<int> m_soundOn{1};
    WAVEFORMATEX m_audioFormat{};
    BITMAPINFOHEADER m_inputFormat{};
    BITMAPINFOHEADER m_outputFormat{};
    uint32_t m_decoderType = 0;
    std::deque<_encode_frame_info> m_encoded;
    std::deque<_decode_frameInfo> m_decoded;
    int64_t m_counterFrequency = 0;
    uint32_t m_lastTick = 0;
    bool m_quit = false;
};
