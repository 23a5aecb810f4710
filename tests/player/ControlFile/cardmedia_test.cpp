// Recordings read from a card through the store client (CSdcard), as the
// main window reads them, then played through the decode-and-display
// pipeline and exported to AVI by the export manager. Two cards: one made by
// the card-image builder (H.264, Motion JPEG and H.265 channels with sound)
// and the sample card that tools/make-sample-card.sh records through the
// store library's exports (H.264 and H.265 with sound). Each card is made
// once per test and every record on it goes both ways.
//
// Played: every picture from the first key frame on is drawn once, in order,
// equal to ffmpeg's decoding of the same payloads; the sound reaches the WAV
// file (VELARO_WAVE_FILE) equal to ffmpeg's A-law decoding of the payloads;
// the play time ends at the last picture. The pipeline runs on a hand-driven
// clock, so the test does not wait for the recording's own time.
// Exported: ffprobe finds both streams with the codec, size, picture count,
// 25 pictures a second, sound as long as the pictures; ffmpeg decodes the
// file without a word and its pictures hash as the payloads' do; the sound
// is the payloads' A-law decoding. An export into a folder on the opened
// card is refused. The card image is unchanged at the end.
#include "platform/drives/drivetable.h"
#include "platform/win/testhooks.h"
#include "platform/winmm/testhooks.h"
#include "player/Common/avcodec/DecoderTypes.h"
#include "player/Common/avcodec/Vanta_VoiceCodec.h"
#include "player/Common/sdcard/sdcard.h"
#include "player/ControlFile/recordmanager.h"
#include "store/AVPReadWrite/FrameHead.h"
#include "tests/platform/d3d9/videoapp.h"
#include "tests/platform/winmm/scripteddevice.h"
#include "tests/player/ControlFile/avistreams.h"
#include "tests/player/ControlFile/playbacktest.h"
#include "tests/player/ControlFile/recordtest.h"
#include "tests/support/imagefiles.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using playbacktest::Bytes;
using testsupport::Quote;

// One stored frame as the main window reads it from a playback.
struct StoredFrame {
    bool key = false;
    uint64_t fileTime = 0;
    uint8_t type = 0;  // STREAM_FRAME_*
    bool hasFormat = false;
    StreamFormatInfo format{};
    Bytes payload;     // the coded data: a picture, or a voice frame

    bool IsVideo() const { return type == STREAM_FRAME_VIDEO || type == STREAM_FRAME_DECODE_ONLY; }
    bool IsAudio() const { return type == STREAM_FRAME_AUDIO; }
    uint64_t TimeUs() const { return FrameTimeFromFileTime(fileTime); }
};

// The frame record, its stream head, on key frames the format block, then
// the coded data; false (and a test failure) for bytes that do not hold one.
bool ParseStoredFrame(const BYTE* data, int length, StoredFrame* out) {
    const size_t n = length > 0 ? size_t(length) : 0;
    FrameHead head{};
    StreamFrameHead stream{};
    if (!data || n < sizeof head + sizeof stream) {
        ADD_FAILURE() << "a frame of " << length << " bytes";
        return false;
    }
    std::memcpy(&head, data, sizeof head);
    std::memcpy(&stream, data + sizeof head, sizeof stream);
    out->key = head.byKeyFrame != 0;
    out->fileTime = head.ullFrameTime;
    out->type = stream.byFrameType;
    size_t at = sizeof head + sizeof stream;
    out->hasFormat = out->key;
    if (out->hasFormat) {
        if (n < at + sizeof out->format) {
            ADD_FAILURE() << "a key frame without its format block";
            return false;
        }
        std::memcpy(&out->format, data + at, sizeof out->format);
        at += sizeof out->format;
    }
    const size_t coded = out->IsAudio() ? (stream.dwDataLen & 0xFFFF) : stream.dwDataLen;
    if (head.dwMagic != streamHEADERFLAG || n < at + coded) {
        ADD_FAILURE() << "a frame whose coded data (" << coded << " bytes at " << at << ") leaves its " << n;
        return false;
    }
    out->payload.assign(data + at, data + at + coded);
    return true;
}

// The main window's table from the stored FourCC to the decoder type.
uint32_t DecoderTypeOf(uint32_t fourcc) {
    if (fourcc == MAKEFOURCC('H', 'E', 'V', 'C')) return DECODER_TYPE_H265;
    if (fourcc == MAKEFOURCC('M', 'J', 'P', 'G')) return DECODER_TYPE_MJPEG;
    return DECODER_TYPE_OSTRID264;
}

// The A-law samples of a voice frame (u16 word, u16 length in 16-bit words,
// samples).
Bytes VoiceSamples(const Bytes& voice) {
    if (voice.size() < 4) return {};
    const size_t n = std::min(voice.size() - 4, size_t(voice[2] | voice[3] << 8) * 2);
    return Bytes(voice.begin() + 4, voice.begin() + 4 + long(n));
}

// The PCM the voice decoder makes of a voice frame (G.711 A-law, type 1).
Bytes DecodeVoice(CVanta_VoiceCodec& voice, const Bytes& frame) {
    std::vector<short> pcm(CVanta_VoiceCodec::kDefaultPcmBufferBytes / 2);
    short bytes = 0;
    EXPECT_TRUE(voice.Decode(frame.data(), static_cast<short>(frame.size()), pcm.data(), &bytes));
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(pcm.data());
    return Bytes(raw, raw + std::max<short>(bytes, 0));
}

BYTE* NewCopy(const Bytes& bytes) {
    BYTE* copy = new BYTE[bytes.empty() ? 1 : bytes.size()];
    if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
    return copy;
}

// The playback reader's and the display feeder's conversion of stored
// frames into the pipeline's records: nothing before the first key frame,
// which brings the video-format record; video as stored (type and size only
// on key frames); sound decoded to PCM, an audio-format record before the
// first.
class PlaybackRecords {
public:
    std::vector<_encode_frame_info> records;

    void Add(const StoredFrame& f) {
        if (!f.IsVideo() && !f.IsAudio()) return;
        if (m_waitFirstFrame) {
            if (!f.key) return;
            m_waitFirstFrame = false;
            BITMAPINFOHEADER format{};
            format.biSize = 40;
            format.biWidth = f.format.wWidth;
            format.biHeight = f.format.wHeight;
            format.biPlanes = 1;
            format.biBitCount = 16;
            format.biCompression = MAKEFOURCC('H', '2', '6', '4');
            _encode_frame_info r;
            r.byFrameType = FRAME_KIND_VIDEO_FORMAT;
            r.byKeyFrame = 1;
            r.nLength = sizeof format;
            r.llRealTime = f.TimeUs();
            r.nCodecType = DecoderTypeOf(f.format.dwVideoFourCC);
            const BYTE* raw = reinterpret_cast<const BYTE*>(&format);
            r.pData = NewCopy(Bytes(raw, raw + sizeof format));
            records.push_back(r);
        }
        _encode_frame_info r;
        r.byKeyFrame = f.key ? 1 : 0;
        r.llRealTime = f.TimeUs();
        if (f.IsVideo()) {
            r.byFrameType = FRAME_KIND_VIDEO;
            if (f.key) {
                r.nCodecType = DecoderTypeOf(f.format.dwVideoFourCC);
                r.nWidth = f.format.wWidth;
                r.nHeight = f.format.wHeight;
            }
            r.nLength = static_cast<uint32_t>(f.payload.size());
            r.pData = NewCopy(f.payload);
            videoPayloads.push_back(f.payload);
            videoTimes.push_back(r.llRealTime);
            videoKeys.push_back(f.key);
        } else {
            if (!m_voiceReady) m_voiceReady = m_voice.Init(f.hasFormat && f.format.wAudioCodec == 6 ? 2 : 1);
            const Bytes pcm = DecodeVoice(m_voice, f.payload);
            if (!m_soundFormatSent) {
                records.push_back(playbacktest::AudioFormatRecord());
                m_soundFormatSent = true;
            }
            r.byFrameType = FRAME_KIND_AUDIO;
            r.nCodecType = AUDIO_CODEC_PCM;
            r.nWidth = AUDIO_RECORD_RATE;
            r.nHeight = AUDIO_RECORD_LAYOUT;
            r.nLength = static_cast<uint32_t>(pcm.size());
            r.pData = NewCopy(pcm);
            const Bytes samples = VoiceSamples(f.payload);
            alaw.insert(alaw.end(), samples.begin(), samples.end());
        }
        records.push_back(r);
    }

    // What the records carry, for the oracles: the video payloads in order
    // and their times, and the A-law samples of the sound.
    std::vector<Bytes> videoPayloads;
    std::vector<uint64_t> videoTimes;
    std::vector<bool> videoKeys;
    Bytes alaw;

private:
    bool m_waitFirstFrame = true;
    bool m_soundFormatSent = false;
    bool m_voiceReady = false;
    CVanta_VoiceCodec m_voice;
};

// The export thread's conversion: each stored frame handed to the export
// manager, video with the format of the last key frame's block, sound
// decoded to PCM by a fresh voice decoder of type 1.
class ExportFeeder {
public:
    explicit ExportFeeder(CRecordManager& manager) : m_manager(manager) {}

    int Add(const StoredFrame& f) {
        if (!f.IsVideo() && !f.IsAudio()) return RECORD_INPUT_IGNORED;
        if (f.key && f.hasFormat) {
            m_width = f.format.wWidth;
            m_height = f.format.wHeight;
            m_codec = DecoderTypeOf(f.format.dwVideoFourCC);
        }
        BITMAPINFOHEADER video{};
        WAVEFORMATEX audio{};
        if (f.IsVideo()) {
            video.biSize = 40;
            video.biWidth = m_width;
            video.biHeight = m_height;
            video.biPlanes = 1;
            video.biBitCount = 16;
            video.biCompression = m_codec == DECODER_TYPE_OSTRID264 ? avitest::kH264
                                  : m_codec == DECODER_TYPE_MJPEG   ? avitest::kIJPG
                                  : m_codec == DECODER_TYPE_H265    ? avitest::kH265
                                                                    : 0;
            return m_manager.InputData(f.key ? 1 : 0, f.payload.data(), RECORD_KIND_VIDEO,
                                       static_cast<int>(f.payload.size()), f.TimeUs(), &video, &audio);
        }
        CVanta_VoiceCodec voice;
        EXPECT_TRUE(voice.Init(1));
        const Bytes pcm = DecodeVoice(voice, f.payload);
        audio = avitest::Pcm8k();
        return m_manager.InputData(f.key ? 1 : 0, pcm.data(), RECORD_KIND_AUDIO, static_cast<int>(pcm.size()),
                                   f.TimeUs(), &video, &audio);
    }

private:
    CRecordManager& m_manager;
    int m_width = 0, m_height = 0;
    uint32_t m_codec = 0;
};

// One record of the card's record log, with every frame its playback gave.
struct CardRecord {
    GUID channel{};
    uint32_t start = 0, end = 0;
    std::vector<StoredFrame> frames;
};

std::string GuidKey(const GUID& g) { return std::string(reinterpret_cast<const char*>(&g), sizeof g); }

// Every record of the card, played back as the main window plays a list
// row: the record's channel as the reader's data GUID, its start and end.
std::vector<CardRecord> ReadRecords(CSdcard& card) {
    std::vector<RecordLogEntry> logs;
    EXPECT_GT(card.GetDateRecordInfo(0, 0x7FFFFFFF, 0xFFFFFFFF, logs), 0);
    std::vector<CardRecord> records;
    for (const RecordLogEntry& log : logs) {
        CardRecord r;
        std::memcpy(&r.channel, &log.ChannelGUID, sizeof r.channel);
        r.start = log.dwStartTime;
        r.end = log.dwEndTime;
        card.SetDataGuid(r.channel);
        int task = 0;
        EXPECT_TRUE(card.CreatePlayback(&task, r.start, r.end));
        PlaybackFrame f{};
        while (task && card.GetPlaybackFrame(task, &f) == 0) {
            StoredFrame s;
            if (!ParseStoredFrame(f.data, f.length, &s)) break;
            r.frames.push_back(std::move(s));
        }
        card.DestroyTask(task);
        records.push_back(std::move(r));
    }
    return records;
}

// ffmpeg's demuxer for the elementary stream of a codec.
std::string Demuxer(uint32_t fourcc) {
    return fourcc == MAKEFOURCC('H', 'E', 'V', 'C') ? "hevc" : fourcc == MAKEFOURCC('M', 'J', 'P', 'G') ? "mjpeg" : "h264";
}
std::string CodecName(uint32_t fourcc) {
    return fourcc == MAKEFOURCC('H', 'E', 'V', 'C') ? "hevc" : fourcc == MAKEFOURCC('M', 'J', 'P', 'G') ? "mjpeg" : "h264";
}

// ffprobe's rate ("25/1") as a number; 0 for what is not one.
double FrameRateOf(const std::string& rate) {
    const size_t slash = rate.find('/');
    if (slash == std::string::npos) return 0;
    const double den = std::atof(rate.c_str() + slash + 1);
    return den > 0 ? std::atof(rate.substr(0, slash).c_str()) / den : 0;
}

// ffmpeg's 16-bit PCM of A-law samples.
Bytes FfmpegAlaw(const testsupport::TempDir& dir, const Bytes& alaw) {
    const std::string file =
        testsupport::WriteFileText(dir.file("sound.alaw"), std::string(alaw.begin(), alaw.end()));
    int status = -1;
    const std::string pcm = testsupport::RunCommand(
        "ffmpeg -v error -nostdin -f alaw -ar 8000 -ac 1 -i " + Quote(file) + " -f s16le -", &status);
    EXPECT_EQ(status, 0);
    return Bytes(pcm.begin(), pcm.end());
}

// What stands between the chunks of `pcm` (sizes `chunks`) in `sound`:
// empty when every chunk is there whole and in order and only zero bytes
// lie between them, at most `most` in all; else what is wrong.
std::string SilenceBetween(const Bytes& sound, const Bytes& pcm, const std::vector<size_t>& chunks, size_t most) {
    size_t at = 0, from = 0, zeros = 0;
    for (size_t n = 0; n < chunks.size(); ++n) {
        if (from + chunks[n] > pcm.size()) return "the chunks pass the PCM";
        const auto chunk = pcm.begin() + long(from);
        while (at + chunks[n] <= sound.size() && !std::equal(chunk, chunk + long(chunks[n]), sound.begin() + long(at))) {
            if (sound[at] != 0) return "chunk " + std::to_string(n) + " is not at byte " + std::to_string(at);
            ++at;
            ++zeros;
        }
        if (at + chunks[n] > sound.size()) return "chunk " + std::to_string(n) + " is missing";
        at += chunks[n];
        from += chunks[n];
    }
    if (at != sound.size()) return std::to_string(sound.size() - at) + " bytes after the last chunk";
    if (zeros > most) return std::to_string(zeros) + " bytes of silence";
    return "";
}

// The WAV file's format ("channels width rate") and samples, as Python's
// wave module reads them.
std::pair<std::string, Bytes> ReadWav(const testsupport::TempDir& dir, const std::string& path) {
    const std::string raw = dir.file("wav.raw");
    const std::string format = testsupport::PythonOutput(
        "import sys, wave\n"
        "with wave.open(sys.argv[1], 'rb') as f:\n"
        "    print(f.getnchannels(), f.getsampwidth(), f.getframerate())\n"
        "    open(sys.argv[2], 'wb').write(f.readframes(f.getnframes()))\n",
        {path, raw});
    return {format, testsupport::ReadFileBytes(raw)};
}

// Waits (at most a minute) until `done` holds; false, with a failure naming
// `what`, when it never does.
template <typename F>
bool WaitFor(F done, const std::string& what) {
    for (int i = 0; i < 60000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "never: " << what;
    return false;
}

class CardMedia : public recordtest::ExportTest {
protected:
    void SetUp() override {
        recordtest::ExportTest::SetUp();
        card = CSdcard::GetInstance();
    }
    void TearDown() override {
        unsetenv("VELARO_DRIVES");
        recordtest::ExportTest::TearDown();
    }

    // Shows the image as drive E, write-protected, and opens it.
    void Open(const std::string& image) {
        ASSERT_EQ(chmod(image.c_str(), 0444), 0);
        testsupport::WriteFileText(dir.file("drives"), "E image " + image + "\n");
        setenv("VELARO_DRIVES", dir.file("drives").c_str(), 1);
        card->Initial();
        card->Start();
        ASSERT_TRUE(card->OpenSdCard("\\\\.\\E:"));
    }

    // Plays one record on the hand-driven clock and checks what was drawn
    // and heard against ffmpeg. `everyPicture`: the stream is within the
    // player's decoder (two reference pictures), so every picture is drawn;
    // otherwise the drawn ones are some of ffmpeg's, in order, every key
    // picture among them.
    void Play(const CardRecord& record, const testsupport::TempDir& work, bool everyPicture) {
        PlaybackRecords converted;
        for (const StoredFrame& f : record.frames) converted.Add(f);
        ASSERT_FALSE(converted.videoPayloads.empty()) << "no key frame";
        ASSERT_EQ(converted.records.back().byFrameType, FRAME_KIND_AUDIO) << "the recording ends with its sound";
        const StreamFormatInfo format = FirstKeyFormat(record);
        const int width = format.wWidth, height = format.wHeight;

        // ffmpeg's pictures of the same payloads.
        std::string stream;
        for (const Bytes& p : converted.videoPayloads) stream.append(p.begin(), p.end());
        const std::string file = testsupport::WriteFileText(work.file("payloads.es"), stream);
        const bool jpeg = format.dwVideoFourCC == MAKEFOURCC('M', 'J', 'P', 'G');
        const Bytes all = mediatest::FfmpegPictures(file, Demuxer(format.dwVideoFourCC), jpeg ? "" : "yuv420p");
        const size_t size = size_t(width) * height * 3 / 2;
        ASSERT_EQ(all.size(), size * converted.videoPayloads.size()) << "ffmpeg decodes every payload";
        std::vector<Bytes> pictures;
        for (size_t at = 0; at < all.size(); at += size) pictures.emplace_back(all.begin() + long(at), all.begin() + long(at + size));

        // Audio records before each picture, in queue order: once the n-th
        // picture is drawn, at least that many chunks went to the sound.
        std::vector<size_t> soundBefore;
        size_t sound = 0;
        for (const _encode_frame_info& r : converted.records) {
            if (r.byFrameType == FRAME_KIND_AUDIO) ++sound;
            if (r.byFrameType == FRAME_KIND_VIDEO) soundBefore.push_back(sound);
        }

        const std::string wav = work.file("played.wav");
        ASSERT_EQ(setenv("VELARO_WAVE_FILE", wav.c_str(), 1), 0);
        std::atomic<int64_t> now{100000};
        platform::testhooks::SetPerformanceCounter([&now] { return now.load(); }, 1000);
        std::vector<size_t> drawn;  // the index of each drawn picture among ffmpeg's
        bool strange = false;
        uint64_t playTime = 0;
        {
            videotest::VideoWindow window(400, 300);
            playbacktest::ShownPictures shown;
            const uint64_t doneBefore = platform::winmm::testhooks::WaveDoneReports();
            CDecodeDisplay pipeline;
            const UINT timer = playbacktest::OpenOnHandDrivenTimer(pipeline, window.hwnd);
            for (const _encode_frame_info& r : converted.records) playbacktest::Feed(pipeline, r);
            // A display step every millisecond of the clock, each once the
            // decode thread is ahead (its queue full, or nothing left to
            // decode), and the chunks it handed on written before the next:
            // frames that were stamped close together as they arrived at the
            // store leave in steps of their own, never more sound at once
            // than the wave output takes. The last record is sound: once all
            // of it is written, every picture before it has been drawn.
            // Without every picture the sound runs ahead of the pictures
            // that hold it back and the wave output drops what it cannot
            // take: then the clock runs a second past the recording.
            const uint64_t span = (converted.videoTimes.back() - converted.videoTimes.front()) / 1000;
            int encoded = -1, decoded = -1;
            for (uint64_t step = 0; step < span + 3000; ++step) {
                WaitFor([&] {
                    pipeline.GetQueuedCounts(&encoded, &decoded);
                    return encoded == 0 || decoded >= CDecodeDisplay::kDecodedLimit;
                }, "the decode thread getting ahead");
                now += 1;
                EXPECT_TRUE(platform::winmm::testhooks::FireTimer(timer));
                for (const playbacktest::ShownPictures::Picture& p : shown.Take()) {
                    const size_t from = drawn.empty() ? 0 : drawn.back() + 1;
                    size_t j = from;
                    if (p.width == width && p.height == height) {
                        const Bytes planar = mediatest::Yuy2To420(p.yuy2, width, height);
                        while (j < pictures.size() && pictures[j] != planar) ++j;
                    } else {
                        j = pictures.size();
                    }
                    if (j == pictures.size()) {
                        ADD_FAILURE() << "drawn picture " << drawn.size() << " (" << p.width << "x" << p.height
                                      << ") is none of ffmpeg's from " << from << " on";
                        strange = true;
                        continue;
                    }
                    drawn.push_back(j);
                }
                pipeline.GetQueuedCounts(&encoded, &decoded);
                if (everyPicture) {
                    if (!drawn.empty()) winmmtest::WaitDoneReports(doneBefore + soundBefore[drawn.back()]);
                    if (encoded == 0 && decoded == 0 &&
                        platform::winmm::testhooks::WaveDoneReports() >= doneBefore + sound)
                        break;
                } else if (encoded == 0 && decoded == 0 && step > span + 1000) {
                    break;
                }
            }
            playTime = pipeline.GetPlayTime();
            EXPECT_EQ(encoded + decoded, 0) << "records left in the queues";
            // The device reports on a thread of its own, on real time: under
            // load the last report may come after the hand clock's last step.
            if (everyPicture) winmmtest::WaitDoneReports(doneBefore + sound);
            if (everyPicture)
                EXPECT_EQ(platform::winmm::testhooks::WaveDoneReports(), doneBefore + sound) << "every chunk written";
            pipeline.SetPause(0);
            pipeline.Stop();
            pipeline.Quit();
        }
        platform::testhooks::SetPerformanceCounter(nullptr, 1);
        unsetenv("VELARO_WAVE_FILE");

        ASSERT_FALSE(strange);
        ASSERT_FALSE(drawn.empty());
        if (everyPicture) {
            EXPECT_EQ(drawn.size(), pictures.size()) << "every picture once";
            EXPECT_EQ(drawn.back(), pictures.size() - 1);
        } else {
            for (size_t j = 0; j < converted.videoKeys.size(); ++j)
                if (converted.videoKeys[j])
                    EXPECT_NE(std::find(drawn.begin(), drawn.end(), j), drawn.end()) << "key picture " << j;
        }
        EXPECT_EQ(playTime, converted.videoTimes[drawn.back()]) << "the play time ends at the last picture drawn";
        if (!everyPicture) return;

        const Bytes heard = FfmpegAlaw(work, converted.alaw);
        ASSERT_EQ(heard.size(), converted.alaw.size() * 2);
        const auto played = ReadWav(work, wav);
        EXPECT_EQ(played.first, "1 2 8000\n");
        EXPECT_EQ(played.second.size(), heard.size());
        EXPECT_TRUE(played.second == heard) << "the sound differs from ffmpeg's";
    }

    // Exports one record into `folder` as the export thread does and judges
    // the file with ffprobe and ffmpeg.
    void Export(const CardRecord& record, const testsupport::TempDir& work, const std::string& folder,
                const std::string& name) {
        const StreamFormatInfo format = FirstKeyFormat(record);
        CRecordManager manager;
        recordtest::Start(manager, folder, name);
        ASSERT_TRUE(manager.CheckDiskSpace());
        ExportFeeder feeder(manager);
        for (const StoredFrame& f : record.frames) EXPECT_NE(feeder.Add(f), RECORD_INPUT_STOPPED);
        ASSERT_TRUE(manager.CloseFile());

        // What the file should hold: the frames from the first key frame on.
        std::string video;
        Bytes alaw;
        std::vector<size_t> chunks;  // PCM bytes of each audio frame
        size_t pictures = 0;
        bool keySeen = false;
        // The export pads sound whose time lies beyond the bytes so far
        // (times stamped as frames arrive jitter): by at most how late the
        // latest frame came.
        uint64_t startUs = 0;
        int64_t lateMs = 0, pcmBytes = 0;
        uint64_t lastVideoUs = 0;
        int offBeat = 0;
        for (const StoredFrame& f : record.frames) {
            if (!keySeen && f.IsVideo() && f.key) {
                keySeen = true;
                startUs = f.TimeUs();
            }
            if (!keySeen) continue;
            if (f.IsVideo()) {
                video.append(f.payload.begin(), f.payload.end());
                ++pictures;
                if (lastVideoUs && std::llabs(int64_t(f.TimeUs() - lastVideoUs) - 40000) >= 20000) ++offBeat;
                lastVideoUs = f.TimeUs();
            } else if (f.IsAudio()) {
                const Bytes samples = VoiceSamples(f.payload);
                alaw.insert(alaw.end(), samples.begin(), samples.end());
                chunks.push_back(samples.size() * 2);
                if (f.TimeUs() >= startUs)
                    lateMs = std::max(lateMs, int64_t(f.TimeUs() - startUs) / 1000 - pcmBytes / 16);
                pcmBytes += int64_t(samples.size() * 2);
            }
        }
        const std::string file = folder + "/video/" + name + ".avi";
        ASSERT_TRUE(fs::exists(file));
        avitest::ExpectSound(file);
        const auto v = avitest::Probe(file, "v:0", "codec_name,width,height,r_frame_rate,nb_read_frames,duration",
                                      "-count_frames");
        EXPECT_EQ(avitest::Value(v, "codec_name"), CodecName(format.dwVideoFourCC));
        EXPECT_EQ(avitest::Value(v, "width"), std::to_string(format.wWidth));
        EXPECT_EQ(avitest::Value(v, "height"), std::to_string(format.wHeight));
        // The rate is the card's: its times are stamped as frames arrive,
        // so a camera (or a recorder the machine starved) that fed them
        // slower than their beat gives a slower file. Frames on the beat
        // give 25.
        const double cardRate = pictures > 1 && lastVideoUs > startUs
                                    ? (pictures - 1) / ((lastVideoUs - startUs) / 1e6)
                                    : 25.0;
        if (offBeat == 0) {
            EXPECT_EQ(avitest::Value(v, "r_frame_rate"), "25/1");
        }
        EXPECT_NEAR(FrameRateOf(avitest::Value(v, "r_frame_rate")), cardRate, 0.5);
        EXPECT_EQ(avitest::Value(v, "nb_read_frames"), std::to_string(pictures));
        // The pictures stand where their times put them: the file lasts
        // from the first key picture to a frame after the last, give or take
        // a frame for each picture that came far (half a frame) off its
        // neighbours' beat (times stamped as frames arrive).
        const double duration = std::stod(avitest::Value(v, "duration"));
        EXPECT_NEAR(duration, (lastVideoUs - startUs) / 1e6 + 0.04, 0.041 + offBeat / 25.0);
        const auto a = avitest::Probe(file, "a:0", "codec_name,sample_rate,channels");
        EXPECT_EQ(avitest::Value(a, "codec_name"), "pcm_s16le");
        EXPECT_EQ(avitest::Value(a, "sample_rate"), "8000");
        EXPECT_EQ(avitest::Value(a, "channels"), "1");
        const std::string sound = avitest::StreamBytes(file, "a:0");
        EXPECT_EQ(SilenceBetween(Bytes(sound.begin(), sound.end()), FfmpegAlaw(work, alaw), chunks,
                                 size_t(lateMs) * 16 + 640),
                  "")
            << "the sound is the payloads' with silence where they came late (" << lateMs << " ms at most)";
        EXPECT_NEAR(sound.size() / 16000.0, duration, 0.04 + lateMs / 1000.0) << "sound as long as the pictures";

        int status = -1;
        const std::string complaints = testsupport::RunCommand(
            "ffmpeg -v error -nostdin -i " + Quote(file) + " -f null - 2>&1", &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(complaints, "") << "ffmpeg decodes the file without a word";
        const std::string es = testsupport::WriteFileText(work.file("export.es"), video);
        const std::vector<std::string> expected = avitest::PictureHashes(es, Demuxer(format.dwVideoFourCC));
        ASSERT_EQ(expected.size(), pictures);
        EXPECT_EQ(avitest::PictureHashes(file), expected);
    }

    // An export into a folder on the card the store client opened is
    // refused before anything is made: the fake /sys tree makes the card
    // image the backing file of a loop device that holds the test's folder.
    void ExpectRefusedOnTheCard(const CardRecord& record, const std::string& image) {
        const std::string sys = dir.file("sys/block");
        fs::create_directories(sys + "/loop7/loop");
        struct stat st;
        ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
        testsupport::WriteFileText(sys + "/loop7/dev",
                                   std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)) + "\n");
        testsupport::WriteFileText(sys + "/loop7/loop/backing_file", fs::canonical(image).string() + "\n");
        platform::drives::SetSysBlockRoot(sys);
        const std::string folder = dir.file("on the card");
        CRecordManager manager;
        recordtest::Start(manager, folder, "refused");
        EXPECT_FALSE(manager.CheckDiskSpace());
        ExportFeeder feeder(manager);
        std::vector<int> results;
        for (const StoredFrame& f : record.frames) results.push_back(feeder.Add(f));
        EXPECT_TRUE(manager.CloseFile());
        platform::drives::SetSysBlockRoot("/sys/block");
        EXPECT_NE(std::find(results.begin(), results.end(), RECORD_INPUT_STOPPED), results.end());
        EXPECT_EQ(LogCount("lies on the card"), 1);
        EXPECT_FALSE(fs::exists(folder)) << "nothing made on the card";
    }

    static StreamFormatInfo FirstKeyFormat(const CardRecord& record) {
        for (const StoredFrame& f : record.frames)
            if (f.IsVideo() && f.key) return f.format;
        return StreamFormatInfo{};
    }

    // What a card holds of one codec's channel: its pictures (the playback
    // must give them all), and whether the player's decoder can draw every
    // one of them.
    struct Channel {
        size_t pictures;
        bool everyPicture;
    };

    // Every record both ways, each record's channel known by its codec.
    void PlayAndExportAll(const std::string& image, const std::map<std::string, Channel>& channels) {
        const uint64_t before = testsupport::ImageFingerprint(image);
        Open(image);
        const std::vector<CardRecord> records = ReadRecords(*card);
        EXPECT_EQ(records.size(), channels.size());
        ASSERT_FALSE(records.empty());
        ExpectRefusedOnTheCard(records[0], image);
        for (size_t i = 0; i < records.size(); ++i) {
            const CardRecord& r = records[i];
            const StreamFormatInfo format = FirstKeyFormat(r);
            const std::string codec(reinterpret_cast<const char*>(&format.dwVideoFourCC), 4);
            SCOPED_TRACE("record " + std::to_string(i) + ", " + codec);
            auto channel = channels.find(codec);
            ASSERT_NE(channel, channels.end()) << "a record of an unknown channel";
            size_t pictures = 0;
            for (const StoredFrame& f : r.frames) pictures += f.IsVideo();
            EXPECT_EQ(pictures, channel->second.pictures) << "the playback gives every picture of the record";
            testsupport::TempDir work("velaro-cardmedia");
            {
                SCOPED_TRACE("played");
                Play(r, work, channel->second.everyPicture);
            }
            {
                SCOPED_TRACE("exported");
                Export(r, work, work.file("exports"), "record " + std::to_string(i));
            }
        }
        card->Quit();
        EXPECT_EQ(testsupport::ImageFingerprint(image), before) << "the card image changed";
        chmod(image.c_str(), 0644);
    }

    CSdcard* card = nullptr;
};

// A 2 GiB card made by the card-image builder with one recording per
// channel, each a minute after the last, on the card's data
// GUID and its next accepted GUIDs. H.265 channels are asked for one
// reference picture, as the player's decoder (two at most) draws every
// picture of.
// Gives each channel's codec with the pictures recorded on it.
std::map<std::string, size_t> BuildCard(const std::string& image, const std::vector<std::string>& channels) {
    std::vector<std::string> args{VELARO_TEST_TOOLS, image};
    args.insert(args.end(), channels.begin(), channels.end());
    int status = -1;
    const std::string listing = testsupport::RunPythonProgram(
        "import sys\nsys.path.insert(0, sys.argv[1])\n"
        "import cardbuild as cb\n"
        "for codec, pictures in cb.player_card(sys.argv[2], sys.argv[3:]):\n"
        "    print(codec, pictures)\n",
        args, &status);
    EXPECT_EQ(status, 0) << listing;
    std::map<std::string, size_t> out;
    for (const std::string& line : testsupport::Lines(listing)) {
        const size_t space = line.find(' ');
        if (space != std::string::npos) out[line.substr(0, space)] = std::stoul(line.substr(space + 1));
    }
    return out;
}

TEST_F(CardMedia, BuiltCardPlaysAndExports) {
    const std::string image = dir.file("card.img");
    const std::map<std::string, size_t> built =
        BuildCard(image, {"codec=H264,seconds=2,size=160x120", "codec=MJPG,seconds=1,size=160x120",
                          "codec=HEVC,seconds=2,size=128x96,gop=10,refs=1"});
    ASSERT_EQ(built.size(), 3u);
    std::map<std::string, Channel> channels;
    for (const auto& [codec, pictures] : built) channels[codec] = Channel{pictures, true};
    PlayAndExportAll(image, channels);
}

// The sample card: ten seconds of H.264 and of H.265 (x265's default of
// three reference pictures: the player draws the first pictures after each
// key picture only) with sound, recorded through the store library.
TEST_F(CardMedia, SampleCardPlaysAndExports) {
    const std::string image = dir.file("sample/card.img");
    int code = -1;
    const std::string out = testsupport::RunCommand("cd " + Quote(VELARO_SOURCE_DIR) + " && CORVANE_HOST=" +
                                                        Quote(CORVANE_HOST) + " bash tools/make-sample-card.sh " +
                                                        Quote(image) + " 2>&1",
                                                    &code);
    ASSERT_EQ(code, 0) << out;
    PlayAndExportAll(image, {{"H264", Channel{250, true}}, {"HEVC", Channel{250, false}}});
}

}  // namespace
