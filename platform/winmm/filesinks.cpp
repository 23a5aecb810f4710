// The two sinks without a sound device: the null sink, and the WAV file
// that VELARO_WAVE_FILE names. Neither keeps time: each takes a buffer as
// soon as it is given.
#include "platform/winmm/wavesink.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace platform {
namespace winmm {
namespace {

class NullSink : public WaveSink {
public:
    bool Open(const WAVEFORMATEX&) override { return true; }
    void Play(const uint8_t*, size_t, const std::atomic<bool>&) override {}
    void Drop() override {}
    void Close() override {}
};

// The canonical 44-byte head of a PCM WAV file: the RIFF chunk, the format
// chunk and the head of the data chunk, all little-endian.
#pragma pack(push, 1)
struct WavHead {
    char riff[4];         // "RIFF"
    uint32_t riffSize;    // 36 + data bytes
    char wave[4];         // "WAVE"
    char fmt[4];          // "fmt "
    uint32_t fmtSize;     // 16
    uint16_t formatTag;   // 1 = PCM
    uint16_t channels;
    uint32_t samplesPerSec;
    uint32_t avgBytesPerSec;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    char data[4];         // "data"
    uint32_t dataSize;
};
#pragma pack(pop)
static_assert(sizeof(WavHead) == 44, "the WAV head is 44 bytes");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the head is written as it lies in memory");
constexpr long kRiffSizeAt = 4;
constexpr long kDataSizeAt = 40;

bool sameFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b) {
    return a.wFormatTag == b.wFormatTag && a.nChannels == b.nChannels && a.nSamplesPerSec == b.nSamplesPerSec &&
           a.nAvgBytesPerSec == b.nAvgBytesPerSec && a.nBlockAlign == b.nBlockAlign &&
           a.wBitsPerSample == b.wBitsPerSample;
}

// One WAV file of the process. The first device that opens the path starts
// the file; later devices with the same format go on appending to it, so a
// playback that reopens its output (a new audio-format record) still leaves
// one file. A different format starts the file anew. The sizes in the head
// are brought up to date after every buffer, so the file is whole at any
// moment.
class WavFile {
public:
    bool attach(const std::string& path, const WAVEFORMATEX& format) {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_users > 0 && !sameFormat(format, m_format)) return false;  // in use with another format
        if (m_users == 0) {
            const bool append = m_started && sameFormat(format, m_format);
            m_file = std::fopen(path.c_str(), append ? "r+b" : "w+b");
            if (!m_file) return false;
            if (!append) {
                m_format = format;
                m_dataBytes = 0;
                m_started = true;
                if (!writeHead()) {
                    std::fclose(m_file);
                    m_file = nullptr;
                    m_started = false;
                    return false;
                }
            }
        }
        ++m_users;
        return true;
    }

    void detach() {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_users > 0 && --m_users == 0 && m_file) {
            std::fclose(m_file);
            m_file = nullptr;
        }
    }

    void append(const uint8_t* data, size_t length) {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_file) return;
        if (m_dataBytes + length > 0xFFFFFFFFull - 36) return;  // a WAV file ends at 4 GiB
        if (std::fseek(m_file, 0, SEEK_END) != 0) return;
        const size_t written = std::fwrite(data, 1, length, m_file);
        m_dataBytes += written;
        writeSizes();
    }

private:
    bool writeHead() {
        WavHead h;
        std::memcpy(h.riff, "RIFF", 4);
        h.riffSize = 36;
        std::memcpy(h.wave, "WAVE", 4);
        std::memcpy(h.fmt, "fmt ", 4);
        h.fmtSize = 16;
        h.formatTag = m_format.wFormatTag;
        h.channels = m_format.nChannels;
        h.samplesPerSec = m_format.nSamplesPerSec;
        h.avgBytesPerSec = m_format.nAvgBytesPerSec;
        h.blockAlign = m_format.nBlockAlign;
        h.bitsPerSample = m_format.wBitsPerSample;
        std::memcpy(h.data, "data", 4);
        h.dataSize = 0;
        return std::fwrite(&h, sizeof h, 1, m_file) == 1 && std::fflush(m_file) == 0;
    }

    void writeSizes() {
        const uint32_t dataSize = static_cast<uint32_t>(m_dataBytes);
        const uint32_t riffSize = dataSize + 36;
        if (std::fseek(m_file, kRiffSizeAt, SEEK_SET) == 0) std::fwrite(&riffSize, 4, 1, m_file);
        if (std::fseek(m_file, kDataSizeAt, SEEK_SET) == 0) std::fwrite(&dataSize, 4, 1, m_file);
        std::fflush(m_file);
    }

    std::mutex m_lock;
    std::FILE* m_file = nullptr;
    WAVEFORMATEX m_format{};
    uint64_t m_dataBytes = 0;
    bool m_started = false;
    int m_users = 0;
};

std::mutex g_filesLock;
std::map<std::string, WavFile>& files() {
    static std::map<std::string, WavFile> all;
    return all;
}

class WavFileSink : public WaveSink {
public:
    explicit WavFileSink(std::string path) : m_path(std::move(path)) {}
    bool Open(const WAVEFORMATEX& format) override {
        {
            std::lock_guard<std::mutex> g(g_filesLock);
            m_file = &files()[m_path];
        }
        if (m_file->attach(m_path, format)) return true;
        m_file = nullptr;
        return false;
    }
    void Play(const uint8_t* data, size_t length, const std::atomic<bool>&) override {
        if (m_file) m_file->append(data, length);
    }
    void Drop() override {}
    void Close() override {
        if (m_file) m_file->detach();
        m_file = nullptr;
    }

private:
    std::string m_path;
    WavFile* m_file = nullptr;
};

}  // namespace

std::unique_ptr<WaveSink> MakeNullSink() { return std::make_unique<NullSink>(); }

std::unique_ptr<WaveSink> MakeWavFileSink(const std::string& path) { return std::make_unique<WavFileSink>(path); }

}  // namespace winmm
}  // namespace platform
