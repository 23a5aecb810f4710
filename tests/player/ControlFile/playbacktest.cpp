/*
 * Turns encoded streams into pipeline input and turns what the display draws back into names a
 * test can compare. Streams are encoded and decoded once into a shared table, whose units become
 * records for Feed and whose decoded pictures become lookup keys. ShownPictures collects the drawn
 * YUY2 pictures through a global observer, and NameOf maps each one to its stream and number. The
 * opening helpers have to run before records are fed, and WaitQueued then lets a test continue at
 * a known queue state.
 */
#include "tests/player/ControlFile/playbacktest.h"

#include "platform/d3d9/testhooks.h"
#include "platform/winmm/testhooks.h"
#include "player/Common/avcodec/DecoderTypes.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace playbacktest {

Material MakeMaterial(const testsupport::TempDir& dir, const std::string& codec, int width, int height, int frames,
                      int gop) {
    Material m;
    m.codec = codec;
    // Any codec name other than MJPG and HEVC is treated as H.264, here and in the demuxer choice
    // below.
    m.decoderType = codec == "MJPG" ? DECODER_TYPE_MJPEG : codec == "HEVC" ? DECODER_TYPE_H265 : DECODER_TYPE_OSTRID264;
    m.width = width;
    m.height = height;
    const mediatest::Stream stream = mediatest::MakeStream(dir, codec, width, height, frames, gop);
    m.units = stream.units;
    m.keys = stream.keys;
    const bool jpeg = codec == "MJPG";
    const std::string demuxer = jpeg ? "mjpeg" : codec == "HEVC" ? "hevc" : "h264";
    const Bytes all = mediatest::FfmpegPictures(stream.file, demuxer, jpeg ? "" : "yuv420p");
    // 4:2:0 takes one and a half bytes a pixel: 160 x 120 gives 28800. The loop cuts ffmpeg's
    // output at that step and drops a shorter remainder, so the count check below also catches
    // truncated output.
    const size_t size = static_cast<size_t>(width) * height * 3 / 2;
    for (size_t at = 0; at + size <= all.size(); at += size) m.pictures.emplace_back(all.begin() + at, all.begin() + at + size);
    EXPECT_EQ(m.pictures.size(), m.units.size()) << codec << ": ffmpeg decodes every unit";
    return m;
}

namespace {
// The size is part of the key so that equal bytes in another shape do not match. Building the
// string from iterators keeps zero bytes.
std::string PictureKey(int width, int height, const Bytes& planar) {
    return std::to_string(width) + "x" + std::to_string(height) + ":" + std::string(planar.begin(), planar.end());
}
}  // namespace

// The match is exact after conversion to 4:2:0: one differing byte gives a name such as "?96x64".
std::string NamedStreams::NameOf(int width, int height, const Bytes& yuy2) const {
    auto it = nameOfPicture.find(PictureKey(width, height, mediatest::Yuy2To420(yuy2, width, height)));
    return it == nameOfPicture.end() ? "?" + std::to_string(width) + "x" + std::to_string(height) : it->second;
}

const NamedStreams& TestStreams() {
    // Built on the first call and never deleted, so references to it stay valid until the process
    // ends.
    static NamedStreams* streams = [] {
        static testsupport::TempDir dir("velaro-pipeline");
        auto* s = new NamedStreams;
        s->byName["H"] = MakeMaterial(dir, "H264", 160, 120, 8, 8);
        s->byName["J"] = MakeMaterial(dir, "MJPG", 160, 120, 12, 1);
        s->byName["S"] = MakeMaterial(dir, "MJPG", 96, 64, 4, 1);
        s->byName["E"] = MakeMaterial(dir, "HEVC", 128, 96, 8, 8);
        for (const auto& [name, m] : s->byName)
            for (size_t i = 0; i < m.pictures.size(); ++i) {
                // emplace keeps the first name when two pictures are identical, which would make
                // NameOf ambiguous, so a duplicate fails the test.
                const bool fresh =
                    s->nameOfPicture.emplace(PictureKey(m.width, m.height, m.pictures[i]), name + std::to_string(i))
                        .second;
                EXPECT_TRUE(fresh) << name << i << " is not told apart from another picture";
            }
        return s;
    }();
    return *streams;
}

namespace {
BYTE* CopyOf(const void* data, size_t length) {
    // An empty payload still gets one byte of storage, and memcpy is skipped because an empty
    // vector's data may be null.
    BYTE* copy = new BYTE[length ? length : 1];
    if (length) std::memcpy(copy, data, length);
    return copy;
}
}  // namespace

_encode_frame_info VideoRecordOf(const Bytes& data, int64_t ms, bool key, uint32_t decoderType, int width,
                                 int height) {
    _encode_frame_info r;
    r.byFrameType = FRAME_KIND_VIDEO;
    r.byKeyFrame = key ? 1 : 0;
    r.nLength = static_cast<uint32_t>(data.size());
    r.llRealTime = TimeUs(ms);
    if (key) {
        r.nCodecType = decoderType;
        r.nWidth = static_cast<uint32_t>(width);
        r.nHeight = static_cast<uint32_t>(height);
    }
    r.pData = CopyOf(data.data(), data.size());
    return r;
}

// asKey alone decides the key flag; m.keys is not consulted. A unit past the end throws from at().
_encode_frame_info VideoRecord(const Material& m, size_t unit, int64_t ms, bool asKey) {
    return VideoRecordOf(m.units.at(unit), ms, asKey, m.decoderType, m.width, m.height);
}

_encode_frame_info VideoFormatRecord(const Material& m, int64_t ms) {
    const BITMAPINFOHEADER format = mediatest::StreamFormat(m.width, m.height);
    _encode_frame_info r;
    r.byFrameType = FRAME_KIND_VIDEO_FORMAT;
    r.byKeyFrame = 1;
    r.nLength = sizeof format;
    r.llRealTime = TimeUs(ms);
    r.nCodecType = m.decoderType;
    r.pData = CopyOf(&format, sizeof format);
    return r;
}

_encode_frame_info AudioRecord(const Bytes& pcm, int64_t ms) {
    _encode_frame_info r;
    r.byFrameType = FRAME_KIND_AUDIO;
    r.nLength = static_cast<uint32_t>(pcm.size());
    r.llRealTime = TimeUs(ms);
    r.nCodecType = AUDIO_CODEC_PCM;
    // Sound records carry their rate and sample layout in the width and height fields.
    r.nWidth = AUDIO_RECORD_RATE;
    r.nHeight = AUDIO_RECORD_LAYOUT;
    r.pData = CopyOf(pcm.data(), pcm.size());
    return r;
}

_encode_frame_info AudioFormatRecord() {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = 8000;
    format.nAvgBytesPerSec = 16000;
    format.nBlockAlign = 2;
    format.wBitsPerSample = 16;
    _encode_frame_info r;
    r.byFrameType = FRAME_KIND_AUDIO_FORMAT;
    r.nLength = sizeof format;
    r.pData = CopyOf(&format, sizeof format);
    return r;
}

ShownPictures::ShownPictures() {
    platform::d3d9::testhooks::SetStretchObserver([this](const platform::d3d9::testhooks::StretchedPicture& p) {
        if (p.format != D3DFMT_YUY2) return;
        // The lock lets drawing and Take happen on different threads.
        std::lock_guard<std::mutex> g(m_lock);
        m_pictures.push_back(Picture{static_cast<int>(p.width), static_cast<int>(p.height), p.bytes});
    });
}

// The observer captured this object, so it is removed before the members go.
ShownPictures::~ShownPictures() { platform::d3d9::testhooks::SetStretchObserver(nullptr); }

std::vector<ShownPictures::Picture> ShownPictures::Take() {
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<Picture> taken;
    taken.swap(m_pictures);
    return taken;
}

Watchdog::Watchdog(int seconds, std::string what)
    : m_thread([this, seconds, what = std::move(what)] {
          std::unique_lock<std::mutex> g(m_lock);
          // The predicate covers both spurious wakeups and a disarm that came before the wait
          // began. The thread can use these members at once because m_thread is declared last and
          // so constructed after them.
          if (m_done.wait_for(g, std::chrono::seconds(seconds), [this] { return m_disarmed; })) return;
          std::fprintf(stderr, "watchdog: %s did not return within %d s\n", what.c_str(), seconds);
          std::fflush(stderr);
          std::abort();
      }) {}

Watchdog::~Watchdog() {
    {
        // Setting the flag under the lock keeps the notification from falling between the thread's
        // check and its sleep. The lock is released before the join, since the thread needs it to
        // wake and return.
        std::lock_guard<std::mutex> g(m_lock);
        m_disarmed = true;
    }
    m_done.notify_all();
    m_thread.join();
}

void OpenLikeTheMainWindow(CDecodeDisplay& pipeline, HWND window) {
    EXPECT_EQ(pipeline.Initial(window, 0, 0, 400, 300), 1);
    EXPECT_NE(pipeline.OpenSound(), 0) << "nothing to open is not a failure";
    pipeline.SetBufferTime(2);
    pipeline.ShowMark(false);
    pipeline.SetPause(0);
}

UINT OpenOnHandDrivenTimer(CDecodeDisplay& pipeline, HWND window) {
    // Manual mode is on only while the pipeline opens, which is when its timer has to be created
    // to be listed here.
    platform::winmm::testhooks::SetManualTimers(true);
    OpenLikeTheMainWindow(pipeline, window);
    const std::vector<UINT> timers = platform::winmm::testhooks::ManualTimers();
    platform::winmm::testhooks::SetManualTimers(false);
    EXPECT_FALSE(timers.empty());
    return timers.empty() ? 0 : timers.back();
}

bool WaitQueued(CDecodeDisplay& pipeline, int encoded, int decoded) {
    int e = -1, d = -1;
    for (int i = 0; i < 60000; ++i) {
        pipeline.GetQueuedCounts(&e, &d);
        // Both counts must match in the same poll; a state that passes between two polls is
        // missed.
        if (e == encoded && d == decoded) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "queued " << e << " encoded and " << d << " decoded records, not " << encoded << " and "
                  << decoded;
    return false;
}

void Feed(CDecodeDisplay& pipeline, const _encode_frame_info& record) {
    if (record.byFrameType == FRAME_KIND_VIDEO_FORMAT) {
        // The restart comes before InputData so that the format record enters the restarted
        // pipeline.
        pipeline.Stop();
        pipeline.Start();
    }
    pipeline.InputData(&record);
}

}  // namespace playbacktest
