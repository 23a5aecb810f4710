/*
 * Plays video channels and sound with two threads. appendPacket sorts packets into a decoder per
 * channel or the audio decoder; decodeProc polls these and hands pictures to the render and sound
 * to the audio output; displayProc shows and plays what has arrived, woken by m_frameEvent.
 * m_state is 1 while playing, 2 after stop, 3 while paused and 0 after the window is cleared, and
 * m_stop tells both threads to leave. Callbacks are guarded by m_callbackLock, and play and stop
 * exclude each other through m_playLock.
 */
#include "player/Common/avplayer/AVPlayer.h"

#include "common/log/logcall.h"
#include "common/text/datetext.h"
#include "platform/win/sync.h"

#include <cstring>
#include <map>
#include <string>

namespace kyr {
namespace {

constexpr DWORD kFourccH264 = MAKEFOURCC('H', '2', '6', '4');
constexpr DWORD kFourccYuy2 = MAKEFOURCC('Y', 'U', 'Y', '2');
constexpr DWORD kDecodeErrorPeriodMs = 1000;
constexpr int kFrameWaitMs = 30;
constexpr DWORD kMinCycleMs = 10;

// The result borrows the caller's data pointer and owns nothing. Channel, frame type and key flag
// keep only their low byte, so channel 257 becomes channel 1.
_encode_frame_info packetOf(const PacketInfo& info) {
    _encode_frame_info p;
    p.byChannel = static_cast<uint8_t>(info.channel & 0xFF);
    p.byFrameType = static_cast<uint8_t>(info.frameType & 0xFF);
    p.byKeyFrame = static_cast<uint8_t>(info.lKeyFrame & 0xFF);
    p.nLength = info.dataLength;
    std::memcpy(p.extra, info.extra, sizeof p.extra);
    p.llRealTime = info.realTime;
    p.dwStreamIndex = info.dwStreamIndex;
    p.nCodecType = info.codecType;
    p.nWidth = info.width;
    p.nHeight = info.height;
    p.pData = const_cast<BYTE*>(info.data);  // only read: the decoders copy it
    return p;
}

}  // namespace

AVPlayer::AVPlayer()
    : m_render(std::make_shared<VideoD3DRender>()),
      m_audioOutput(std::make_shared<AudioOutput>()),
      m_audioDecoder(std::make_shared<AudioDecoder>()) {
    // Only made here; play starts them. Both run on this object, so the destructor has to stop
    // them before the members go.
    m_decodeThread = std::make_shared<Thread>([this] { decodeProc(); });
    m_displayThread = std::make_shared<Thread>([this] { displayProc(); });
}

AVPlayer::~AVPlayer() {
    stop();
    m_displayThread.reset();
    m_decodeThread.reset();
}

template <class F>
F AVPlayer::callbackCopy(const F& callback) {
    // The copy is called after the lock is released, so a callback may itself set callbacks
    // without locking the mutex twice.
    std::lock_guard<std::mutex> g(m_callbackLock);
    return callback;
}

AVPlayer* AVPlayer::setMaxPackets(int n) {
    // Decoders made later take the limit from here; those that exist are told one by one.
    m_packetLimit = n;
    m_decoders.forEach([n](int, std::shared_ptr<VideoDecoder>& d) { d->setMaxPackets(n); });
    return this;
}

AVPlayer* AVPlayer::setChannelCount(int n) {
    m_channelCount = n;
    return this;
}

void AVPlayer::setRenderCallback(const RenderCallback& callback) { m_render->setRenderCallback(callback); }

void AVPlayer::setDrawCallback(const DrawCallback& callback) { m_render->setDrawCallback(callback); }

void AVPlayer::setFrameCallback(const FrameCallback& callback) {
    std::lock_guard<std::mutex> g(m_callbackLock);
    m_frameCallback = callback;
}

void AVPlayer::setNextFrameCallback(const FrameCallback& callback) {
    std::lock_guard<std::mutex> g(m_callbackLock);
    m_nextFrameCallback = callback;
}

void AVPlayer::setDecodeErrorCallback(const DecodeErrorCallback& callback) {
    std::lock_guard<std::mutex> g(m_callbackLock);
    m_decodeErrorCallback = callback;
}

bool AVPlayer::setDisplayWindow(HWND window, int left, int top, int right, int bottom) {
    const RECT r{left, top, right, bottom};
    return setDisplayWindow(window, &r);
}

bool AVPlayer::setDisplayWindow(HWND window, const RECT* rect) {
    m_window = window;
    // A null rectangle is kept as all zeros, and the render still gets a pointer to it.
    m_rect = rect ? *rect : RECT{};
    m_render->setWindow(window, &m_rect);
    return true;
}

bool AVPlayer::clearDisplayWindow() {
    m_render->clearWindow();
    // With the state no longer 1, the next play runs in full and creates the device again. The
    // threads are not stopped here.
    m_state = 0;
    return true;
}

void AVPlayer::setShowFit(int mode, int panX, int panY) { m_render->setShowFit(mode, panX, panY); }

void AVPlayer::setShowFit(int mode) { m_render->setShowFit(mode); }

void AVPlayer::play() {
    std::lock_guard<std::mutex> g(m_playLock);
    if (m_state.load() == 1) return;
    m_state = 1;
    // Must be cleared before the threads start, or their loops would end at once. Threads that
    // still run, as after a pause, are kept.
    m_stop = 0;
    m_render->setLayoutKind(m_channelCount.load());
    m_render->createDevice();
    if (!m_decodeThread->isRunning()) m_decodeThread->start(0);
    if (!m_displayThread->isRunning()) m_displayThread->start(0);
}

void AVPlayer::stop() {
    std::lock_guard<std::mutex> g(m_playLock);
    // Raised before the waits, since both loops leave only when they see it. What the threads use
    // is emptied after the waits.
    m_stop = 1;
    m_displayThread->wait(0);
    m_decodeThread->wait(0);
    m_render->removeAllChannels();
    m_audioOutput->close();
    m_decoders.clear();
    m_audioDecoder->close();
    m_state = 2;
    m_started = 0;
    m_interval = 0;
}

void AVPlayer::pause() {
    int playing = 1;
    // Only 1 turns into 3, so pausing a stopped player changes nothing. The display thread alone
    // looks at this state: decoding goes on during a pause.
    m_state.compare_exchange_strong(playing, 3);
}

void AVPlayer::resume() {
    int paused = 3;
    m_state.compare_exchange_strong(paused, 1);
}

void AVPlayer::selectChannel(bool on, int channel) { m_render->selectChannel(on ? channel : -1); }

void AVPlayer::setFiveRegionView(bool on) { m_render->setFiveRegionView(on); }

void AVPlayer::setFiveRegionView(int channel, bool on) { m_render->setFiveRegionView(channel, on); }

void AVPlayer::setVideoFormat(int channel, const BITMAPINFOHEADER* format) {
    if (!format) return;
    decoderOf(channel)->setInputFormat(format);
}

bool AVPlayer::getVideoFormat(int channel, BITMAPINFOHEADER* out) {
    if (!out) return false;
    decoderOf(channel)->getInputFormat(out);
    // A zero side means that no usable format is known yet, which makes appendPacket set one from
    // the packet. Asking also makes the channel's decoder if there is none.
    return out->biWidth != 0 && out->biHeight != 0;
}

bool AVPlayer::getVideoSize(int channel, RECT* out) {
    if (!out) return false;
    BITMAPINFOHEADER f{};
    decoderOf(channel)->getOutputFormat(&f);
    *out = RECT{0, 0, f.biWidth, f.biHeight};
    return f.biWidth != 0 && f.biHeight != 0;
}

bool AVPlayer::getChannelRect(int channel, RECT* out) { return m_render->getChannelRect(channel, out); }

// Audio packets carry their format in the picture size fields: the width is the sample rate, the
// height's low byte the bits per sample and the next byte the channel count. Width 8000 and height
// 0x0110 mean 16 bits and 1 channel, so 16000 bytes per second and a block of 2 bytes.
WAVEFORMATEX AVPlayer::makeWaveFormat(const _encode_frame_info& packet) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nSamplesPerSec = packet.nWidth;
    f.wBitsPerSample = static_cast<WORD>(packet.nHeight & 0xFF);
    f.nChannels = static_cast<WORD>((packet.nHeight >> 8) & 0xFF);
    f.nAvgBytesPerSec = static_cast<DWORD>(uint64_t(f.wBitsPerSample) * f.nSamplesPerSec * f.nChannels / 8);
    f.nBlockAlign = static_cast<WORD>(f.nChannels * f.wBitsPerSample / 8);
    f.cbSize = 0;
    return f;
}

bool AVPlayer::appendPacket(const PacketInfo* info, int) {
    if (!info) return false;
    _encode_frame_info packet = packetOf(*info);
    // The time text is built only when the detail line can be written, as this runs for each
    // packet.
    if (GetLogInstance()->GetLevel() <= 0) {
        // realTime counts microseconds: 5250000 is logged as second 5 and 250 milliseconds.
        const int64_t seconds = static_cast<int64_t>(info->realTime / 1000000u);
        std::string when;
        TimeToString(&seconds, when, nullptr, false);
        KYR_LOG_DETAIL("frameType: %d,lKeyFrame:%d, dwStreamIndex: %d, realTime: %s.%d", info->frameType,
                       info->lKeyFrame, static_cast<int>(info->dwStreamIndex), when.c_str(),
                       static_cast<int>((info->realTime % 1000000u) / 1000u));
    }
    const int channel = packet.byChannel;
    if (info->frameType == 0) {
        BITMAPINFOHEADER f{};
        // A format set earlier through setVideoFormat is kept; the packet's own size is used only
        // when there is none.
        if (!getVideoFormat(channel, &f)) {
            f = BITMAPINFOHEADER{};
            f.biSize = sizeof(BITMAPINFOHEADER);
            f.biWidth = static_cast<LONG>(info->width);
            f.biHeight = static_cast<LONG>(info->height);
            f.biPlanes = 1;
            f.biBitCount = 16;
            f.biCompression = kFourccH264;
            setVideoFormat(channel, &f);
        }
        return sendPacket(channel, &packet);
    }
    if (info->frameType == 1) {
        {
            // Without the lock two threads could both find the output closed and open it twice.
            // The packet that opens it decides the format.
            std::lock_guard<std::mutex> g(m_audioOpenLock);
            if (!m_audioOutput->isOpen()) {
                const WAVEFORMATEX f = makeWaveFormat(packet);
                m_audioOutput->open(&f);
            }
        }
        return sendPacket(channel, &packet);
    }
    return false;
}

bool AVPlayer::sendPacket(int channel, const _encode_frame_info* packet) {
    if (!packet) return false;
    if (packet->byFrameType == 0) {
        std::shared_ptr<VideoDecoder> d = decoderOf(channel);
        return d && d->send(packet);
    }
    if (packet->byFrameType == 1) return m_audioDecoder && m_audioDecoder->send(packet);
    return false;
}

std::shared_ptr<VideoDecoder> AVPlayer::decoderOf(int channel) {
    std::shared_ptr<VideoDecoder> d;
    if (m_decoders.find(channel, &d) && d) return d;
    auto made = std::make_shared<VideoDecoder>();
    // Set up before the insert, because other threads can use the decoder as soon as it is in the
    // table.
    made->setYuy2Output(m_render->supportsFormat(kFourccYuy2));
    made->setMaxPackets(m_packetLimit.load());
    if (m_decoders.insert(channel, made)) return made;
    // Another thread inserted one meanwhile: every packet must reach the
    // decoder the decode thread polls, so that one is returned.
    if (m_decoders.find(channel, &d) && d) return d;
    // Keeps the result from being null if the channel has vanished again, as when stop clears the
    // table between the insert and the lookup.
    return made;
}

bool AVPlayer::isDue(uint64_t time) {
    const uint64_t interval = m_interval.load();
    if (interval == 0) return true;
    if (!m_started.load()) {
        m_started = 1;
        m_nextDue = time + interval;
        return true;
    }
    if (time > m_nextDue.load()) {
        m_nextDue += interval;
        return true;
    }
    return false;
}

// Each pass asks every channel for one picture, then the audio decoder for one block, so no
// channel can hold up the others with a long queue.
void AVPlayer::decodeProc() {
    // A channel joins the render with its first picture, when the decoder's output format is read.
    // The map starts afresh with each run of the thread, matching stop, which removes all channels
    // from the render.
    std::map<int, bool> waitsForFirst;
    for (int c = 0; c < m_channelCount.load(); ++c) waitsForFirst[c] = true;
    _decode_frameInfo work;
    int taken = 0;
    DWORD lastError = GetTickCount();
    while (!m_stop.load()) {
        const DWORD passStart = GetTickCount();
        work = _decode_frameInfo{};
        const int count = m_channelCount.load();
        for (int c = 0; c < count; ++c) {
            // The shared pointer keeps the decoder alive for this round even if the table drops
            // it.
            std::shared_ptr<VideoDecoder> d = decoderOf(c);
            const bool ok = d->decode(&work, &taken);
            if (!ok) {
                // Errors of all channels share one time stamp, so at most one is reported in a
                // little over a second, and none in the first second of the thread. The unsigned
                // difference survives the wrap of the tick count: from 0xFFFFFF00 to 0x400 it is
                // 1280.
                DecodeErrorCallback onError = callbackCopy(m_decodeErrorCallback);
                // The kind is the one the previous channel left in the
                // record: it is cleared once per pass.
                if (taken == 1 && onError && work.byFrameType == 0 &&
                    static_cast<DWORD>(GetTickCount() - lastError) > kDecodeErrorPeriodMs) {
                    onError(false);
                    lastError = GetTickCount();
                }
                continue;
            }
            if (work.byFrameType != 0) {
                // Nothing further on takes a payload that is not video, so it is freed here.
                FreeFramePayload(&work);
                continue;
            }
            BITMAPINFOHEADER out{};
            d->getOutputFormat(&out);
            auto first = waitsForFirst.find(c);
            if (first != waitsForFirst.end() && first->second) {
                first->second = false;
                m_render->addChannel(c, &out);
            }
            // Runs before the render gets the picture, while the payload is still owned here; a
            // callback has to copy what it wants to keep.
            if (FrameCallback onFrame = callbackCopy(m_frameCallback))
                onFrame(c, out.biWidth, out.biHeight, work.pData, static_cast<int>(work.nLength), work.llRealTime);
            FrameCallback onNext;
            {
                std::lock_guard<std::mutex> g(m_callbackLock);
                // The swap empties the member, so the callback fires once, for the next picture of
                // whichever channel comes first. It is called outside the lock and may set itself
                // again.
                onNext.swap(m_nextFrameCallback);
            }
            if (onNext)
                onNext(c, out.biWidth, out.biHeight, work.pData, static_cast<int>(work.nLength), work.llRealTime);
            if (m_render->appendFrame(c, &work))
                m_frameEvent.set();
            else
                FreeFramePayload(&work);
            // The payload belongs to the render or is freed: the record
            // keeps its kind for the next channel, not the pointer.
            work.pData = nullptr;
        }
        // Audio starts from a cleared record, so nothing the video channels left can pass for
        // sound.
        work = _decode_frameInfo{};
        if (m_audioDecoder && m_audioDecoder->decode(&work)) {
            if (m_audioOutput->append(&work))
                m_frameEvent.set();
            else
                FreeFramePayload(&work);
            work.pData = nullptr;
        }
        const DWORD elapsed = GetTickCount() - passStart;
        KYR_LOG_DETAIL("tick: %d", static_cast<int>(elapsed));
        // The tick count moves in steps of several milliseconds, so 0 means a short pass, as when
        // nothing was waiting. The sleep keeps an idle thread from spinning.
        if (elapsed == 0) Sleep(10);
    }
}

void AVPlayer::displayProc() {
    DWORD last = 0;
    while (!m_stop.load()) {
        // Polled every 100 ms, so a resume or a stop is noticed after about that time at most.
        if (m_state.load() == 3) {
            Sleep(100);
            continue;
        }
        if (!m_started.load()) {
            // The first round has no earlier one to measure from, so it shows at once.
            last = GetTickCount();
            m_started = 1;
        } else {
            const DWORD d = GetTickCount() - last;
            KYR_LOG_DETAIL("displayTick: %d", static_cast<int>(d));
            // The time since the last round includes the wait below: woken after 3 ms, the thread
            // sleeps 10 ms more, while after a full wait of 30 ms it goes straight on. This limits
            // the rate when frames arrive in bursts.
            if (d < kMinCycleMs) Sleep(kMinCycleMs);
        }
        m_render->displayFrame();
        m_audioOutput->playNext();
        last = GetTickCount();
        // The time limit keeps rounds coming without new frames, so what is already queued is
        // still shown and played and m_stop is seen.
        m_frameEvent.wait(kFrameWaitMs);
    }
}

}  // namespace kyr
