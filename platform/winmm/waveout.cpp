// Wave-output devices: a queue of headers and a writer thread per device
// that plays them into the device's sink and reports each one done.
#include "platform/winmm/mmsystem.h"
#include "platform/winmm/testhooks.h"
#include "platform/winmm/wavesink.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

namespace platform {
namespace winmm {
namespace {

// Each waveOut call finds the Device behind its handle in g_devices and passes the work on to it.
// A written header waits in the device's queue under m_lock until the writer thread takes it out,
// plays it with the lock released and reports it. A reset is carried out by the same thread while
// its caller waits, so the sink's Drop never overlaps its Play. Headers must be prepared before
// they are written, and a device closes only when nothing is queued or playing.
std::mutex g_hooksLock;
testhooks::WaveSinkFactory g_sinkFactory;
std::string g_alsaDevice;
std::atomic<uint64_t> g_doneReports{0};

class Device {
public:
    Device(std::unique_ptr<WaveSink> sink, DWORD_PTR callback, DWORD_PTR instance)
        : m_sink(std::move(sink)), m_callback(reinterpret_cast<LPWAVECALLBACK>(callback)), m_instance(instance) {}

    HWAVEOUT handle() { return reinterpret_cast<HWAVEOUT>(this); }

    void start() {
        // Sent on the opening thread before the writer exists, so WOM_OPEN comes before any
        // WOM_DONE.
        notify(WOM_OPEN, 0);
        m_writer = std::thread([this] { run(); });
    }

    MMRESULT prepare(WAVEHDR* h) {
        std::lock_guard<std::mutex> g(m_lock);
        h->dwFlags |= WHDR_PREPARED;
        return MMSYSERR_NOERROR;
    }

    MMRESULT unprepare(WAVEHDR* h) {
        std::lock_guard<std::mutex> g(m_lock);
        // WHDR_INQUEUE stays set while the header is being played, not just while it waits; finish
        // clears it.
        if (h->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
        h->dwFlags &= ~WHDR_PREPARED;
        return MMSYSERR_NOERROR;
    }

    MMRESULT write(WAVEHDR* h) {
        std::lock_guard<std::mutex> g(m_lock);
        if (!(h->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
        if (h->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
        // A prepared header that was played before goes from 0x03 (prepared, done) to 0x12
        // (prepared, in queue); finish turns it back into 0x03.
        h->dwFlags = (h->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
        m_queue.push_back(h);
        m_wake.notify_all();
        return MMSYSERR_NOERROR;
    }

    MMRESULT reset() {
        // The writer thread would wait here for a reset that only it can carry out.
        if (std::this_thread::get_id() == m_writer.get_id()) return MMSYSERR_ERROR;  // from the callback
        std::unique_lock<std::mutex> lk(m_lock);
        m_resetPending = true;
        // Play runs without m_lock, so it can see this flag at once. It is set before Interrupt,
        // so that a Play which tests it afterwards finds it set. Interrupt runs on the caller's
        // thread, possibly while Play is still running.
        m_abort = true;
        m_sink->Interrupt();
        m_wake.notify_all();
        // The wait gives up m_lock, which the writer needs to finish the header in hand and then
        // run dropQueued.
        m_resetDone.wait(lk, [this] { return !m_resetPending; });
        return MMSYSERR_NOERROR;
    }

    // Ends the writer thread when nothing is queued; the caller then
    // closes the sink and deletes the device.
    MMRESULT stop() {
        if (std::this_thread::get_id() == m_writer.get_id()) return MMSYSERR_ERROR;
        {
            std::lock_guard<std::mutex> g(m_lock);
            // The header being played has already left m_queue, so m_playing has to be tested too.
            if (!m_queue.empty() || m_playing) return WAVERR_STILLPLAYING;
            m_closing = true;
            m_wake.notify_all();
        }
        // Joined with m_lock released, because the writer must take it to see m_closing and leave
        // run. After the join no other thread uses the sink, and WOM_CLOSE follows the last
        // WOM_DONE.
        m_writer.join();
        m_sink->Close();
        notify(WOM_CLOSE, 0);
        return MMSYSERR_NOERROR;
    }

private:
    void notify(UINT message, DWORD_PTR param) {
        if (m_callback) m_callback(handle(), message, m_instance, param, 0);
    }

    // Marks the header done and reports it; called on the writer thread
    // with the lock held, which is released around the callback.
    void finish(WAVEHDR* h, std::unique_lock<std::mutex>& lk) {
        // The flags change before the callback runs, and the header is not touched after it, so
        // the callback may unprepare, free or rewrite it. With the lock released, it can call
        // waveOutWrite on this device without a deadlock.
        h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        lk.unlock();
        notify(WOM_DONE, reinterpret_cast<DWORD_PTR>(h));
        g_doneReports.fetch_add(1);
        lk.lock();
    }

    void run() {
        std::unique_lock<std::mutex> lk(m_lock);
        for (;;) {
            m_wake.wait(lk, [this] { return !m_queue.empty() || m_resetPending || m_closing; });
            // Tested before the queue, so a reset drops waiting headers instead of playing them. A
            // header cut short by the reset has already been through finish by then, which keeps
            // the reports in queue order.
            if (m_resetPending) {
                dropQueued(lk);
                continue;
            }
            // m_closing alone does not end the loop: a header that is still queued is played
            // first.
            if (m_queue.empty()) break;  // closing
            WAVEHDR* h = m_queue.front();
            m_queue.pop_front();
            m_playing = h;
            const uint8_t* data = reinterpret_cast<const uint8_t*>(h->lpData);
            const size_t length = h->dwBufferLength;
            lk.unlock();
            // A header with no data or zero length skips the sink but is still reported done.
            if (data && length) m_sink->Play(data, length, m_abort);
            lk.lock();
            m_playing = nullptr;
            finish(h, lk);
        }
    }

    // waveOutReset: the sink forgets what it holds, and every queued header
    // is reported done in queue order.
    void dropQueued(std::unique_lock<std::mutex>& lk) {
        std::deque<WAVEHDR*> pending;
        // Only headers queued up to this point are dropped. One that a callback writes again
        // during the loop below lands in the emptied m_queue, so the loop is bounded and that
        // header is played after the reset.
        pending.swap(m_queue);
        lk.unlock();
        m_sink->Drop();
        lk.lock();
        for (WAVEHDR* h : pending) finish(h, lk);
        // Cleared only after the last report, under the lock, so that the next Play does not stop
        // at once.
        m_abort = false;
        m_resetPending = false;
        m_resetDone.notify_all();
    }

    std::unique_ptr<WaveSink> m_sink;
    LPWAVECALLBACK m_callback;
    DWORD_PTR m_instance;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_resetDone;
    std::deque<WAVEHDR*> m_queue;
    WAVEHDR* m_playing = nullptr;
    bool m_resetPending = false;
    bool m_closing = false;
    // Atomic because Play reads it on the writer thread without m_lock.
    std::atomic<bool> m_abort{false};
    std::thread m_writer;
};

std::mutex g_devicesLock;
std::set<Device*> g_devices;

Device* find(HWAVEOUT h) {
    std::lock_guard<std::mutex> g(g_devicesLock);
    // The handle is only compared as an address, never followed, so a stale or made-up one gives
    // nullptr.
    auto it = g_devices.find(reinterpret_cast<Device*>(h));
    return it == g_devices.end() ? nullptr : *it;
}

bool formatPlayable(const WAVEFORMATEX* f) {
    if (f->wFormatTag != WAVE_FORMAT_PCM) return false;
    if (f->nChannels < 1 || f->nChannels > 8) return false;
    if (f->wBitsPerSample != 8 && f->wBitsPerSample != 16) return false;
    if (f->nSamplesPerSec == 0 || f->nSamplesPerSec > 384000) return false;
    // For 16-bit stereo this is 2 * 16 / 8 = 4 bytes, and at 44100 Hz the byte rate must be
    // 176400. With the limits above, the largest product is 384000 * 16 = 6144000, which fits 32
    // bits.
    if (f->nBlockAlign != f->nChannels * f->wBitsPerSample / 8) return false;
    return f->nAvgBytesPerSec == f->nSamplesPerSec * f->nBlockAlign;
}

// Picks the sink in the order factory, WAV file, ALSA, and returns it already open. Only ALSA
// falls back to the null sink; a file or factory sink that fails to open makes the whole open
// fail. error is written only on failure.
std::unique_ptr<WaveSink> openSink(const WAVEFORMATEX& format, MMRESULT* error) {
    testhooks::WaveSinkFactory factory;
    std::string alsaName;
    {
        std::lock_guard<std::mutex> g(g_hooksLock);
        // Copied so that the factory runs without g_hooksLock and may itself call the hook
        // setters.
        factory = g_sinkFactory;
        alsaName = g_alsaDevice.empty() ? "default" : g_alsaDevice;
    }
    std::unique_ptr<WaveSink> sink;
    const char* file = std::getenv("VELARO_WAVE_FILE");
    if (factory) {
        sink = factory();
    } else if (file && *file) {
        sink = MakeWavFileSink(file);
    } else {
        sink = MakeAlsaSink(alsaName);
        if (sink->Open(format)) return sink;
        sink = MakeNullSink();
    }
    if (!sink || !sink->Open(format)) {
        *error = MMSYSERR_ERROR;
        return nullptr;
    }
    return sink;
}

bool headerUsable(LPWAVEHDR h, UINT size) { return h && size >= sizeof(WAVEHDR); }

}  // namespace

namespace testhooks {

void SetWaveSinkFactory(WaveSinkFactory factory) {
    std::lock_guard<std::mutex> g(g_hooksLock);
    g_sinkFactory = std::move(factory);
}

void SetAlsaDeviceName(const std::string& name) {
    std::lock_guard<std::mutex> g(g_hooksLock);
    g_alsaDevice = name;
}

uint64_t WaveDoneReports() { return g_doneReports.load(); }

}  // namespace testhooks
}  // namespace winmm
}  // namespace platform

using platform::winmm::Device;

MMRESULT waveOutOpen(LPHWAVEOUT device, UINT deviceId, const WAVEFORMATEX* format, DWORD_PTR callback,
                     DWORD_PTR instance, DWORD flags) {
    if (deviceId != WAVE_MAPPER && deviceId != 0) return MMSYSERR_BADDEVICEID;
    if (!format) return MMSYSERR_INVALPARAM;
    const DWORD callbackType = flags & CALLBACK_TYPEMASK;
    if (callbackType != CALLBACK_NULL && callbackType != CALLBACK_FUNCTION) return MMSYSERR_INVALFLAG;
    if (callbackType == CALLBACK_FUNCTION && !callback) return MMSYSERR_INVALPARAM;
    if (!platform::winmm::formatPlayable(format)) return WAVERR_BADFORMAT;
    // A query ends before device is looked at, so device may be null, and no sink is opened.
    if (flags & WAVE_FORMAT_QUERY) return MMSYSERR_NOERROR;
    if (!device) return MMSYSERR_INVALPARAM;
    MMRESULT error = MMSYSERR_NOERROR;
    std::unique_ptr<platform::winmm::WaveSink> sink = platform::winmm::openSink(*format, &error);
    if (!sink) return error;
    Device* d = new Device(std::move(sink), callbackType == CALLBACK_FUNCTION ? callback : 0, instance);
    {
        std::lock_guard<std::mutex> g(platform::winmm::g_devicesLock);
        // Registered, and the handle stored, before start sends WOM_OPEN, so that a callback can
        // already use the handle.
        platform::winmm::g_devices.insert(d);
    }
    *device = d->handle();
    d->start();
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size) {
    Device* d = platform::winmm::find(device);
    if (!d) return MMSYSERR_INVALHANDLE;
    if (!platform::winmm::headerUsable(header, size)) return MMSYSERR_INVALPARAM;
    return d->prepare(header);
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size) {
    Device* d = platform::winmm::find(device);
    if (!d) return MMSYSERR_INVALHANDLE;
    if (!platform::winmm::headerUsable(header, size)) return MMSYSERR_INVALPARAM;
    return d->unprepare(header);
}

MMRESULT waveOutWrite(HWAVEOUT device, LPWAVEHDR header, UINT size) {
    Device* d = platform::winmm::find(device);
    if (!d) return MMSYSERR_INVALHANDLE;
    if (!platform::winmm::headerUsable(header, size)) return MMSYSERR_INVALPARAM;
    return d->write(header);
}

MMRESULT waveOutReset(HWAVEOUT device) {
    Device* d = platform::winmm::find(device);
    return d ? d->reset() : MMSYSERR_INVALHANDLE;
}

MMRESULT waveOutClose(HWAVEOUT device) {
    Device* d = platform::winmm::find(device);
    if (!d) return MMSYSERR_INVALHANDLE;
    MMRESULT r = d->stop();
    // When stop refuses, the device stays registered and goes on playing, so the caller can reset
    // it and close again.
    if (r != MMSYSERR_NOERROR) return r;
    {
        std::lock_guard<std::mutex> g(platform::winmm::g_devicesLock);
        // Taken out of the set before the delete, so that find cannot return a freed device.
        platform::winmm::g_devices.erase(d);
    }
    delete d;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutSetVolume(HWAVEOUT device, DWORD volume) {
    return platform::winmm::find(device) ? MMSYSERR_NOTSUPPORTED : MMSYSERR_INVALHANDLE;
}
