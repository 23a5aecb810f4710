/*
 * Decoded PCM waits in a short queue between the thread that appends it and the one that calls
 * playNext, which writes a frame to the wave output and frees it.
 */
#include "player/Common/avplayer/AudioOutput.h"

namespace kyr {

AudioOutput::AudioOutput() : m_waveOut(std::make_shared<CMyWaveOut>()) {}

AudioOutput::~AudioOutput() { close(); }

void AudioOutput::playNext() {
    _decode_frameInfo frame;
    if (!m_frames.popFront(&frame)) return;
    if (m_waveOut) m_waveOut->Write(frame.pData, frame.nLength);
    FreeFramePayload(&frame);
}

bool AudioOutput::append(_decode_frameInfo* frame) {
    // The test comes before the push, so with the limit of 1 two frames can wait and a third drops
    // the oldest.
    if (static_cast<int>(m_frames.size()) > m_limit) {
        _decode_frameInfo oldest;
        if (m_frames.popFront(&oldest)) FreeFramePayload(&oldest);
    }
    if (!frame || !frame->pData) return false;
    return m_frames.pushBack(*frame);
}

bool AudioOutput::open(const WAVEFORMATEX* format) {
    // Frames queued in the old format must not reach a device opened for the new one.
    close();
    if (!format || format->wFormatTag != WAVE_FORMAT_PCM) return false;
    WAVEFORMATEX copy = *format;
    return m_waveOut && m_waveOut->Open(copy) == 1;
}

void AudioOutput::close() {
    if (m_waveOut) m_waveOut->Close();
    m_frames.forEach([](_decode_frameInfo& f) { delete[] f.pData; }, true);
}

bool AudioOutput::isOpen() { return m_waveOut && m_waveOut->IsOpen(); }

}  // namespace kyr
