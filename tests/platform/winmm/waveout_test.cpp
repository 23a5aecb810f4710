// The wave-output stand-in: buffers go to the sink in order on the device's
// writer thread and come back done through the callback; reset hands every
// buffer back; the header rules winmm callers rely on; the three sinks.
#include "tests/platform/winmm/scripteddevice.h"
#include "tests/support/command.h"
#include "tests/support/tempdir.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

using namespace winmmtest;

namespace {

// Headers are identified by address: the tests compare `header` with the address of the WAVEHDR
// they wrote, so that one must not move or be copied while it is queued.
struct Report {
    UINT message;
    const WAVEHDR* header;
    std::thread::id thread;
};

// Filled from the device's thread while the test thread reads, hence the lock. It must outlive the
// device it is given to, because the close is reported here too.
struct Reports {
    std::mutex lock;
    std::vector<Report> all;
    // Returns a copy, so the caller can walk it without holding the lock. Open and close messages
    // are left out, so index i is the i-th buffer handed back.
    std::vector<Report> Done() {
        std::lock_guard<std::mutex> g(lock);
        std::vector<Report> done;
        for (const Report& r : all)
            if (r.message == WOM_DONE) done.push_back(r);
        return done;
    }
};

// `instance` is the Reports address given to waveOutOpen. The thread id has to be taken here,
// inside the call, to show which thread made the report.
void record(HWAVEOUT, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
    Reports* r = reinterpret_cast<Reports*>(instance);
    std::lock_guard<std::mutex> g(r->lock);
    r->all.push_back(Report{message, reinterpret_cast<const WAVEHDR*>(param1), std::this_thread::get_id()});
}

// A failed open is noted but does not end the test, since ASSERT cannot be used in a function that
// returns a value; the caller then gets a null handle.
HWAVEOUT OpenRecorded(Reports* reports, WAVEFORMATEX format = PlayerFormat()) {
    HWAVEOUT h = nullptr;
    EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(&record),
                          reinterpret_cast<DWORD_PTR>(reports), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    return h;
}

// Buffers with their headers prepared on a device.
struct Buffers {
    // Each header points into its string here, and the device keeps the header's address. Both
    // vectors get their full size in the constructor and must not grow afterwards.
    std::vector<std::string> data;
    std::vector<WAVEHDR> headers;
    Buffers(HWAVEOUT h, int count, size_t length) : data(count), headers(count) {
        for (int i = 0; i < count; ++i) {
            // The index is the seed, so buffers start with different bytes (0, 31, 62 for the
            // first three) and a swapped order shows in the joined output.
            data[i] = Pattern(length, i);
            headers[i] = WAVEHDR{};
            headers[i].lpData = &data[i][0];
            headers[i].dwBufferLength = static_cast<DWORD>(length);
            EXPECT_EQ(waveOutPrepareHeader(h, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        }
    }
};

TEST(WaveOut, BuffersPlayInOrderAndComeBackDoneOnTheDeviceThread) {
    ScriptedDeviceScope device;
    Reports reports;
    HWAVEOUT h = OpenRecorded(&reports);
    ASSERT_NE(h, nullptr);
    Buffers b(h, 3, 640);
    // The report count covers all devices and is not reset between tests, so it is read before the
    // first write and the waits are relative to it.
    const uint64_t before = platform::winmm::testhooks::WaveDoneReports();
    for (WAVEHDR& hdr : b.headers) ASSERT_EQ(waveOutWrite(h, &hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    device->AllowAll();
    // The flags and reports are looked at only after this wait; before it, the device thread may
    // still be working on the headers.
    WaitDoneReports(before + 3);

    std::vector<Report> done = reports.Done();
    ASSERT_EQ(done.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(done[i].header, &b.headers[i]);
        EXPECT_NE(done[i].thread, std::this_thread::get_id());
        // Done is set, in-queue is cleared and prepared stays, so a finished header can be written
        // again without being prepared again.
        EXPECT_EQ(b.headers[i].dwFlags & (WHDR_DONE | WHDR_INQUEUE | WHDR_PREPARED), WHDR_DONE | WHDR_PREPARED);
    }
    EXPECT_EQ(device->All(), b.data[0] + b.data[1] + b.data[2]);
    // 8000 samples a second times 2 bytes for one 16-bit channel.
    EXPECT_EQ(device->format.nAvgBytesPerSec, 16000u);

    for (WAVEHDR& hdr : b.headers) EXPECT_EQ(waveOutUnprepareHeader(h, &hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    EXPECT_EQ(device->closes, 1);
    std::lock_guard<std::mutex> g(reports.lock);
    EXPECT_EQ(reports.all.front().message, WOM_OPEN);
    EXPECT_EQ(reports.all.back().message, WOM_CLOSE);
    // The header is unprepared by now as well, yet the error names the handle: the handle is
    // checked before the header.
    EXPECT_EQ(waveOutWrite(h, &b.headers[0], sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
}

// No buffer is allowed to finish before the reset, so the first one blocks inside Play and the
// other three stay queued behind it.
TEST(WaveOut, ResetHandsBackThePlayingAndEveryQueuedBufferInOrder) {
    ScriptedDeviceScope device;
    Reports reports;
    HWAVEOUT h = OpenRecorded(&reports);
    Buffers b(h, 4, 320);
    const uint64_t before = platform::winmm::testhooks::WaveDoneReports();
    for (WAVEHDR& hdr : b.headers) ASSERT_EQ(waveOutWrite(h, &hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    // Without this wait the reset could come before the first buffer enters Play, and `cut` would
    // not reliably be 1.
    device->WaitPlaying();
    // While queued, a header can be neither freed nor queued again, and the
    // device cannot be closed.
    EXPECT_EQ(waveOutUnprepareHeader(h, &b.headers[3], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutWrite(h, &b.headers[3], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutClose(h), WAVERR_STILLPLAYING);

    ASSERT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
    // Every report was made before the reset returned.
    EXPECT_EQ(platform::winmm::testhooks::WaveDoneReports(), before + 4);
    std::vector<Report> done = reports.Done();
    ASSERT_EQ(done.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(done[i].header, &b.headers[i]);
    EXPECT_EQ(device->PlayedCount(), 0u);
    // Only the buffer inside Play is cut. The three queued ones are handed back without ever
    // reaching the sink.
    EXPECT_EQ(device->cut, 1);
    EXPECT_EQ(device->drops, 1);

    // The device plays on after a reset.
    device->AllowAll();
    // Header 0 is written again without a new prepare, so this also shows that a reset leaves it
    // prepared.
    ASSERT_EQ(waveOutWrite(h, &b.headers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    // Four reports came from the reset and the fifth is for this buffer.
    WaitDoneReports(before + 5);
    EXPECT_EQ(device->All(), b.data[0]);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

TEST(WaveOut, HeaderAndArgumentRules) {
    ScriptedDeviceScope device;
    device->AllowAll();
    HWAVEOUT h = nullptr;
    WAVEFORMATEX f = PlayerFormat();
    // Device 0 is accepted here just like WAVE_MAPPER elsewhere; number 1 is refused further down,
    // so there is exactly one device.
    ASSERT_EQ(waveOutOpen(&h, 0, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    std::string data = Pattern(100, 1);
    WAVEHDR hdr{};
    hdr.lpData = &data[0];
    hdr.dwBufferLength = 100;
    EXPECT_EQ(waveOutWrite(h, &hdr, sizeof hdr), WAVERR_UNPREPARED);
    // A size one byte short of the structure is refused.
    EXPECT_EQ(waveOutPrepareHeader(h, &hdr, sizeof hdr - 1), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutPrepareHeader(h, nullptr, sizeof hdr), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutPrepareHeader(nullptr, &hdr, sizeof hdr), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutSetVolume(h, 0xFFFFFFFF), MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(waveOutReset(nullptr), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_INVALHANDLE);

    EXPECT_EQ(waveOutOpen(&h, 1, &f, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    // CALLBACK_FUNCTION with a null callback is a bad parameter, whereas CALLBACK_NULL needs none.
    EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, 0, 0, CALLBACK_FUNCTION), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, nullptr, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, 0, 0, 0x00050000 /* CALLBACK_EVENT */), MMSYSERR_INVALFLAG);
}

TEST(WaveOut, FormatsTheDeviceTakes) {
    ScriptedDeviceScope device;
    // Each case alters the valid 8000 Hz 16-bit mono format. The 24-bit case keeps its derived
    // fields consistent (3 bytes a block, 3 * 8000 = 24000 a second), so only the sample size can
    // be the reason for refusal.
    struct Case {
        const char* what;
        void (*change)(WAVEFORMATEX&);
        MMRESULT expected;
    } cases[] = {
        {"8000 Hz 16-bit mono", [](WAVEFORMATEX&) {}, MMSYSERR_NOERROR},
        {"48000 Hz 8-bit stereo",
         [](WAVEFORMATEX& f) {
             // Two channels of one byte make a block of 2, and 48000 * 2 gives the 96000 bytes a
             // second.
             f.nSamplesPerSec = 48000, f.nChannels = 2, f.wBitsPerSample = 8, f.nBlockAlign = 2;
             f.nAvgBytesPerSec = 96000;
         },
         MMSYSERR_NOERROR},
        {"not PCM", [](WAVEFORMATEX& f) { f.wFormatTag = 6; }, WAVERR_BADFORMAT},
        {"24-bit", [](WAVEFORMATEX& f) { f.wBitsPerSample = 24, f.nBlockAlign = 3, f.nAvgBytesPerSec = 24000; },
         WAVERR_BADFORMAT},
        {"no channels", [](WAVEFORMATEX& f) { f.nChannels = 0; }, WAVERR_BADFORMAT},
        {"wrong block", [](WAVEFORMATEX& f) { f.nBlockAlign = 4; }, WAVERR_BADFORMAT},
        {"wrong byte rate", [](WAVEFORMATEX& f) { f.nAvgBytesPerSec = 16001; }, WAVERR_BADFORMAT},
        {"no rate", [](WAVEFORMATEX& f) { f.nSamplesPerSec = 0, f.nAvgBytesPerSec = 0; }, WAVERR_BADFORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WAVEFORMATEX f = PlayerFormat();
        c.change(f);
        HWAVEOUT h = nullptr;
        // A query takes no handle and must give the same verdict as the real open below it,
        // without opening the sink.
        EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &f, 0, 0, WAVE_FORMAT_QUERY), c.expected);
        EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL), c.expected);
        // A refused open leaves the handle null, so only the two accepted formats are closed.
        if (h) {
            EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
        }
    }
    // Only the real opens reached the device.
    EXPECT_EQ(device->opens, 2);
    // The format is valid this time, so the error comes from the sink's own refusal and differs
    // from WAVERR_BADFORMAT.
    device->refuseOpen = true;
    HWAVEOUT h = nullptr;
    WAVEFORMATEX f = PlayerFormat();
    EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL), MMSYSERR_ERROR);
    EXPECT_EQ(h, nullptr);
}

// Plays the chunks on a device opened with the normal choice of sink, and
// closes it once all are done.
void PlayChunks(const WAVEFORMATEX& format, const std::vector<std::string>& chunks) {
    HWAVEOUT h = nullptr;
    ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    // lpData needs writable memory, and the bytes must stay in place until the device is done, so
    // the chunks are copied into a local that outlives the close.
    std::vector<std::string> data = chunks;
    std::vector<WAVEHDR> headers(chunks.size());
    const uint64_t before = platform::winmm::testhooks::WaveDoneReports();
    for (size_t i = 0; i < chunks.size(); ++i) {
        headers[i].lpData = &data[i][0];
        headers[i].dwBufferLength = static_cast<DWORD>(data[i].size());
        ASSERT_EQ(waveOutPrepareHeader(h, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(h, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    // A close with buffers still queued returns WAVERR_STILLPLAYING. With no callback installed,
    // the report count is how completion is noticed.
    WaitDoneReports(before + chunks.size());
    for (WAVEHDR& hdr : headers) EXPECT_EQ(waveOutUnprepareHeader(h, &hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

// Python's wave module as the reader: "channels sample-width rate frames"
// and the frames in hex.
std::vector<std::string> ReadWav(const std::string& path) {
    // Gives two lines: the header fields, then the samples as hex. A separate parser also checks
    // that the sizes in the WAV header agree with the data.
    return testsupport::Lines(testsupport::PythonOutput(
        "import sys, wave\n"
        "w = wave.open(sys.argv[1], 'rb')\n"
        "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())\n"
        "print(w.readframes(w.getnframes()).hex())\n",
        {path}));
}

// Lower case with two digits a byte, as Python's hex() prints it. The loop variable is unsigned
// because a negative char would index outside the digits.
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) out += std::string{digits[c >> 4], digits[c & 15]};
    return out;
}

// Must exist before the device is opened. The destructor clears the variable even when an ASSERT
// leaves the test early, so later tests do not write to this file.
struct WaveFileScope {
    explicit WaveFileScope(const std::string& path) { setenv("VELARO_WAVE_FILE", path.c_str(), 1); }
    ~WaveFileScope() { unsetenv("VELARO_WAVE_FILE"); }
};

TEST(WaveOut, WaveFileReceivesThePcmAcrossReopens) {
    testsupport::TempDir dir("velaro-wave");
    const std::string path = dir.file("out.wav");
    WaveFileScope scope(path);
    const WAVEFORMATEX mono = PlayerFormat();
    const std::string a = Pattern(640, 1), b = Pattern(1280, 2), c = Pattern(320, 3);
    PlayChunks(mono, {a, b});
    std::vector<std::string> wav = ReadWav(path);
    ASSERT_EQ(wav.size(), 2u);
    // 640 + 1280 bytes at 2 bytes a frame make 960 frames.
    EXPECT_EQ(wav[0], "1 2 8000 960");
    EXPECT_EQ(wav[1], Hex(a + b));

    // A new open with the same format goes on with the same file.
    PlayChunks(mono, {c});
    wav = ReadWav(path);
    ASSERT_EQ(wav.size(), 2u);
    // The 320 new bytes add 160 frames to the earlier 960, so the header sizes were updated on the
    // second run.
    EXPECT_EQ(wav[0], "1 2 8000 1120");
    EXPECT_EQ(wav[1], Hex(a + b + c));

    // Another format starts the file again.
    const WAVEFORMATEX stereo = PlayerFormat(16000, 2);
    PlayChunks(stereo, {a});
    wav = ReadWav(path);
    ASSERT_EQ(wav.size(), 2u);
    // A stereo frame takes 4 bytes, so 640 bytes are 160 frames, with nothing left of the mono
    // data.
    EXPECT_EQ(wav[0], "2 2 16000 160");
    EXPECT_EQ(wav[1], Hex(a));
}

TEST(WaveOut, WithoutASoundDeviceTheNullSinkTakesEverything) {
    // ALSA cannot open a device by this name. PlayChunks still expects every call to succeed and
    // all three buffers to be reported done.
    platform::winmm::testhooks::SetAlsaDeviceName("velaro-no-such-device");
    PlayChunks(PlayerFormat(), {Pattern(640, 1), Pattern(640, 2), Pattern(640, 3)});
    platform::winmm::testhooks::SetAlsaDeviceName("");
}

TEST(WaveOut, AlsaPlaysEveryByteInOrder) {
    // ALSA's own file device (over its null device) stands in for a card.
    testsupport::TempDir dir("velaro-alsa");
    const std::string raw = dir.file("out.raw");
    // The raw format writes the samples with no header, so the file can be compared directly with
    // the chunks joined together.
    platform::winmm::testhooks::SetAlsaDeviceName("file:FILE=" + raw + ",FORMAT=raw");
    std::vector<std::string> chunks;
    std::string all;
    for (int i = 0; i < 10; ++i) {
        chunks.push_back(Pattern(640, i));
        all += chunks.back();
    }
    PlayChunks(PlayerFormat(), chunks);
    platform::winmm::testhooks::SetAlsaDeviceName("");
    // The file is read after PlayChunks has closed the device. Comparing hex keeps a failure
    // message readable, which raw sample bytes would not be.
    EXPECT_EQ(Hex(testsupport::ReadFileText(raw)), Hex(all));
}

}  // namespace
