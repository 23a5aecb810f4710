// The sound card through ALSA. All calls on the PCM come from the device's
// writer thread (Open and Close while it is not running), so the PCM is
// never used by two threads at once.
#include "platform/winmm/wavesink.h"

#include <alsa/asoundlib.h>
#include <algorithm>
#include <cerrno>
#include <mutex>

namespace platform {
namespace winmm {
namespace {

// About 100 ms of device buffer: a buffer counts as done once ALSA has it,
// so this is how far "done" may run ahead of what is heard.
constexpr unsigned kLatencyUs = 100000;

void silentAlsaError(const char*, int, const char*, int, const char*, ...) {}

class AlsaSink : public WaveSink {
public:
    explicit AlsaSink(std::string name) : m_name(std::move(name)) {}
    ~AlsaSink() override { Close(); }

    bool Open(const WAVEFORMATEX& format) override {
        QuietAlsa();
        if (snd_pcm_open(&m_pcm, m_name.c_str(), SND_PCM_STREAM_PLAYBACK, 0) < 0) {
            m_pcm = nullptr;
            return false;
        }
        const snd_pcm_format_t sampleFormat = format.wBitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
        if (snd_pcm_set_params(m_pcm, sampleFormat, SND_PCM_ACCESS_RW_INTERLEAVED, format.nChannels,
                               format.nSamplesPerSec, 1, kLatencyUs) < 0) {
            Close();
            return false;
        }
        m_frameBytes = format.nBlockAlign;
        // Written in pieces of about 20 ms, so that a reset waits at most
        // that long for the piece in hand.
        m_piece = std::max<snd_pcm_uframes_t>(1, format.nSamplesPerSec / 50);
        return true;
    }

    void Play(const uint8_t* data, size_t length, const std::atomic<bool>& abort) override {
        if (!m_pcm || m_frameBytes == 0) return;
        snd_pcm_uframes_t left = length / m_frameBytes;
        while (left > 0 && !abort.load()) {
            const snd_pcm_uframes_t n = std::min(left, m_piece);
            snd_pcm_sframes_t r = snd_pcm_writei(m_pcm, data, n);
            if (r == -EAGAIN) continue;
            if (r < 0) {
                // An underrun (or a suspend) is recovered and the piece
                // written again; anything else ends this buffer.
                if (snd_pcm_recover(m_pcm, static_cast<int>(r), 1) < 0) return;
                continue;
            }
            data += static_cast<size_t>(r) * m_frameBytes;
            left -= static_cast<snd_pcm_uframes_t>(r);
        }
    }

    void Drop() override {
        if (!m_pcm) return;
        snd_pcm_drop(m_pcm);
        snd_pcm_prepare(m_pcm);
    }

    void Close() override {
        if (m_pcm) snd_pcm_close(m_pcm);
        m_pcm = nullptr;
    }

private:
    std::string m_name;
    snd_pcm_t* m_pcm = nullptr;
    size_t m_frameBytes = 0;
    snd_pcm_uframes_t m_piece = 1;
};

}  // namespace

void QuietAlsa() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(&silentAlsaError); });
}

std::unique_ptr<WaveSink> MakeAlsaSink(const std::string& deviceName) { return std::make_unique<AlsaSink>(deviceName); }

}  // namespace winmm
}  // namespace platform
