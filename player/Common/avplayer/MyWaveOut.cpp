/*
 * Plays PCM chunks through the Windows wave output with a ring of prepared headers. Open prepares
 * every slot once, Write copies a chunk into the slot at the write index and queues it, and the
 * device's callback frees the slot again and records its index. Write compares that index with its
 * own to estimate the backlog and drops the chunk when too much is waiting. Close ends the cycle
 * by resetting the device before it unprepares the headers and frees their buffers.
 */
#include "player/Common/avplayer/MyWaveOut.h"

#include <cstring>

CMyWaveOut::CMyWaveOut() = default;

CMyWaveOut::~CMyWaveOut() { Close(); }

int CMyWaveOut::Open(WAVEFORMATEX format) {
    CScopeLock guard(&m_lock);
    m_format = format;
    if (waveOutOpen(&m_device, WAVE_MAPPER, &m_format, reinterpret_cast<DWORD_PTR>(&CMyWaveOut::WaveOutProc),
                    reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
        m_device = nullptr;
        return 0;
    }
    for (unsigned i = 0; i < kSlotCount; ++i) {
        Slot& s = m_slots[i];
        s.buffer.reset(new char[kSlotBytes]);
        s.header = WAVEHDR{};
        s.header.lpData = s.buffer.get();
        s.header.dwBufferLength = kSlotBytes;
        s.header.dwBytesRecorded = 0;
        s.header.dwUser = i;
        s.header.dwFlags = WHDR_DONE;
        s.header.dwLoops = 1;
        s.inUse.store(0);
        // Prepared with the full slot size. Write later sets only a length up to that size, so the
        // header is not prepared again for each chunk.
        waveOutPrepareHeader(m_device, &s.header, sizeof(WAVEHDR));
    }
    m_writeIndex = 0;
    m_doneIndex.store(0);
    return 1;
}

bool CMyWaveOut::IsOpen() {
    CScopeLock guard(&m_lock);
    return m_device != nullptr;
}

void CMyWaveOut::Write(const BYTE* data, unsigned length) {
    CScopeLock guard(&m_lock);
    if (!m_device || length > m_format.nAvgBytesPerSec) return;
    // Only reachable with byte rates above 102400 per second: a chunk that
    // does not fit a slot is dropped like any other chunk that cannot go.
    if (length > kSlotBytes) return;
    // The chunks between the last finished buffer and the next free one,
    // each counted as if it were as long as this one.
    const uint32_t done = m_doneIndex.load(std::memory_order_acquire);
    // The second form is for a write index that has wrapped: write index 3 and done index 158 give
    // 3 + 160 - 158 = 5, which is the waiting slots 159, 0, 1 and 2 and the finished slot 158
    // itself.
    const uint32_t chunks = m_writeIndex >= done ? m_writeIndex - done : m_writeIndex + kSlotCount - done;
    const uint64_t backlog = uint64_t(chunks) * length;
    // At 16000 bytes per second this is 9600 bytes. With chunks of 640 bytes, 15 chunks make
    // exactly 9600 and still pass, while 16 make 10240 and drop the new one.
    const uint64_t allowed = uint64_t(m_format.nAvgBytesPerSec) * 3 / 5;
    Slot& s = m_slots[m_writeIndex];
    // The in-use flag is what keeps a playing buffer from being overwritten: index distances
    // shrink again once the ring has gone all the way round, and chunks of length 0 add no backlog
    // at all.
    if (backlog > allowed || s.inUse.load(std::memory_order_acquire)) return;
    if (length) std::memcpy(s.header.lpData, data, length);
    s.header.dwBufferLength = length;
    // Set before the write: the device may report the slot done at once.
    s.inUse.store(1, std::memory_order_relaxed);
    waveOutWrite(m_device, &s.header, sizeof(WAVEHDR));
    m_writeIndex = m_writeIndex == kSlotCount - 1 ? 0 : m_writeIndex + 1;
}

void CMyWaveOut::Close() {
    CScopeLock guard(&m_lock);
    if (!m_device) return;
    // Reports every queued slot done (on the device's thread) before it
    // returns.
    waveOutReset(m_device);
    // Comes after the reset, because a header that is still queued cannot be unprepared, and its
    // buffer must outlive its use by the device.
    for (Slot& s : m_slots) {
        waveOutUnprepareHeader(m_device, &s.header, sizeof(WAVEHDR));
        s.buffer.reset();
        s.header.lpData = nullptr;
    }
    waveOutClose(m_device);
    m_device = nullptr;
}

int CMyWaveOut::SetVolume(DWORD volume) {
    CScopeLock guard(&m_lock);
    if (!m_device) return 0;
    waveOutSetVolume(m_device, volume);
    return 1;
}

void CMyWaveOut::WaveOutProc(HWAVEOUT, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
    if (message != WOM_DONE) return;
    CMyWaveOut* self = reinterpret_cast<CMyWaveOut*>(instance);
    const WAVEHDR* header = reinterpret_cast<const WAVEHDR*>(param1);
    if (!self || !header || header->dwUser >= kSlotCount) return;
    const uint32_t index = static_cast<uint32_t>(header->dwUser);
    if (&self->m_slots[index].header != header) return;
    // The release pairs with the acquire load in Write, so a thread that sees the slot free also
    // sees that the device has finished with it.
    self->m_slots[index].inUse.store(0, std::memory_order_release);
    self->m_doneIndex.store(index, std::memory_order_release);
}

int HasWaveOutMixerLine() {
    const UINT count = mixerGetNumDevs();
    for (UINT id = 0; id < count; ++id) {
        HMIXER mixer = nullptr;
        if (mixerOpen(&mixer, id, 0, 0, 0) != MMSYSERR_NOERROR) return 0;
        MIXERLINEW line{};
        line.cbStruct = sizeof line;
        line.dwComponentType = MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT;
        const MMRESULT r = mixerGetLineInfoW(reinterpret_cast<HMIXEROBJ>(mixer), &line,
                                             MIXER_GETLINEINFOF_COMPONENTTYPE | MIXER_OBJECTF_HMIXER);
        // Closed before the result is looked at, so that neither way on leaves the mixer open.
        mixerClose(mixer);
        if (r == MMSYSERR_NOERROR) return 1;
    }
    return 0;
}
