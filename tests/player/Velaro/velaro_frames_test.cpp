// What the playback makes of stored frames before any card is read: the
// frame list (format record, video, sound), the reader's pacing by frame
// time, the mark text, the seek arithmetic and the JPEG size scan against
// an independent Python scan and ffprobe.
#include "tests/player/Velaro/velarotest.h"

#include "player/Common/avcodec/DecoderTypes.h"
#include "player/Common/avcodec/FrameInfo.h"
#include "player/Common/avcodec/Vanta_VoiceCodec.h"
#include "player/Velaro/StoreFrame.h"
#include "store/AVPReadWrite/FrameHead.h"
#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

using velarotest::Harness;

namespace {

using Bytes = std::vector<BYTE>;

// FILETIME ticks, 100 ns each, from 1601 to the start of 1970. Stored frames carry FILETIME stamps
// while the cases give microseconds since 1970, so a case's time becomes kFileTime1970 + us * 10.
constexpr uint64_t kFileTime1970 = 116444736000000000ull;

// The recipe for one stored frame, turned into bytes by Build. The case tables fill it by
// position, so a field added or moved here shifts the meaning of their rows; new fields belong at
// the end, with a default. Left alone, the fields describe a 160x120 H.264 picture whose format
// block names sound codec 1.
struct Frame {
    uint8_t type = STREAM_FRAME_VIDEO;
    bool key = false;
    uint64_t us = 0;                 // microseconds since 1970
    Bytes payload;
    uint32_t fourcc = MAKEFOURCC('H', '2', '6', '4');
    uint16_t width = 160, height = 120;
    uint16_t audioCodec = 1;
    // Makes the length in the stream head disagree with the bytes that follow. With interData (90
    // bytes) and a delta of 1 the head says 91, which must be refused as running past the frame.
    int64_t lengthDelta = 0;         // added to the stored payload length
    // Taken off after the whole frame is put together. With an empty payload the missing byte
    // comes from the last head instead: from the stream head of an inter frame, from the format
    // block of a key frame.
    int cut = 0;                     // bytes taken off the frame's end
};

// Lays a frame out as the conversion reads it: frame head, stream head, format block if it is a
// key frame, payload. The heads are zeroed first, so fields not set here are 0.
Bytes Build(const Frame& f) {
    FrameHead head{};
    head.dwMagic = streamHEADERFLAG;
    head.byKeyFrame = f.key ? 1 : 0;
    head.ullFrameTime = kFileTime1970 + f.us * 10;
    StreamFrameHead stream{};
    stream.byFrameType = f.type;
    // Summed as signed 64-bit, so a negative delta would also work before the value is narrowed to
    // the head's 32 bits.
    stream.dwDataLen = static_cast<uint32_t>(static_cast<int64_t>(f.payload.size()) + f.lengthDelta);
    Bytes out(reinterpret_cast<const BYTE*>(&head), reinterpret_cast<const BYTE*>(&head) + sizeof head);
    out.insert(out.end(), reinterpret_cast<const BYTE*>(&stream), reinterpret_cast<const BYTE*>(&stream) + sizeof stream);
    // The key flag alone decides on the block, not the frame type: a sound key frame has one too,
    // with a FourCC of 0 where the case gives none.
    if (f.key) {
        StreamFormatInfo format{};
        format.wAudioCodec = f.audioCodec;
        format.dwVideoFourCC = f.fourcc;
        format.wWidth = f.width;
        format.wHeight = f.height;
        out.insert(out.end(), reinterpret_cast<const BYTE*>(&format), reinterpret_cast<const BYTE*>(&format) + sizeof format);
    }
    out.insert(out.end(), f.payload.begin(), f.payload.end());
    // The cut must not exceed the frame's size, as the subtraction is unsigned.
    out.resize(out.size() - static_cast<size_t>(f.cut));
    return out;
}

// The PlaybackFrame points into b, which is gone once Feed returns. The tests read pData of the
// list's records after that, so the conversion has to have taken its own copy of the bytes by
// then.
void Feed(VelaroMain& w, const Frame& f) {
    Bytes b = Build(f);
    w.SetEncodeData(PlaybackFrame{static_cast<int>(b.size()), static_cast<int>(b.size()), b.data()});
}

// Byte i is seed + 11 * i modulo 256. As 11 is odd, the values repeat only after 256 bytes, so a
// payload shifted by a few bytes does not compare equal.
Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<BYTE>(seed + i * 11);
    return b;
}

// A voice payload: u16 word, u16 length in 16-bit words, samples.
Bytes Voice(uint8_t words, uint8_t seed) {
    // The length is little-endian and its high byte stays 0, so a payload holds at most 255 words.
    // Voice(80, 7) is 4 + 160 = 164 bytes.
    Bytes f = {0x01, 0x00, words, 0x00};
    for (int i = 0; i < 2 * words; ++i) f.push_back(static_cast<BYTE>(seed + i * 29));
    return f;
}

// The reference for the sound cases: decodes a whole voice payload, head included, with a new
// codec of the given type. The count Decode hands back is taken as bytes, not samples.
Bytes PcmOf(unsigned short type, const Bytes& voice) {
    CVanta_VoiceCodec codec;
    EXPECT_TRUE(codec.Init(type));
    std::vector<short> pcm(4000);
    short n = 0;
    codec.Decode(voice.data(), static_cast<short>(voice.size()), pcm.data(), &n);
    const BYTE* raw = reinterpret_cast<const BYTE*>(pcm.data());
    return Bytes(raw, raw + n);
}

// One line per record: kind, key, time, type, width, height, length.
std::string Describe(const std::list<_encode_frame_info>& list) {
    std::ostringstream out;
    for (const _encode_frame_info& r : list)
        out << int(r.byFrameType) << "," << int(r.byKeyFrame) << "," << r.llRealTime << "," << r.nCodecType << ","
            << r.nWidth << "," << r.nHeight << "," << r.nLength << ";";
    return out.str();
}

size_t LogCount(const Harness& h, const std::string& text) {
    size_t n = 0;
    for (const std::string& l : h.LogLines())
        if (l.find(text) != std::string::npos) ++n;
    return n;
}

// Each playback begins with one video-format record from its first VIDEO
// key frame; everything before it is dropped; bad frames are dropped with a
// log line; sound decodes with the codec of its block, else the last one
// seen.
TEST(VelaroFrames, ConversionIntoTheFrameList) {
    Harness h;
    const std::string card = h.Card();
    const uint64_t before = h.Fingerprint(card);
    // The two lengths, 300 and 90, tell key from inter pictures at the end of each record in the
    // expected texts.
    const Bytes keyData = Pattern(300, 1), interData = Pattern(90, 5);
    struct Case {
        const char* name;
        std::vector<Frame> frames;
        // "6,1,3000,0,0,0,40;" is the format record: kind 6, key, 3000 us, codec type 0, no size,
        // 40 bytes. "0,1,3000,0,160,120,300;" is the key picture it was made from, at the same
        // time.
        std::string expected;   // Describe() of the list
        // -1 stands for no video key frame seen. The sound-only case runs after H.264 ones, so it
        // also shows that BeginFrameConversion forgets the previous stream's type.
        int codec;              // the stream's decoder type afterwards
        const char* log;        // a log text the case writes, or null
        // A frame can be dropped and still move this time: the one of type 2 is whole, so its 20
        // counts, while the one whose payload runs past its end leaves the time at 10.
        uint64_t lastUs;        // the time of the last frame read whole
    } cases[] = {
        {"inter, inter, key",
         {{STREAM_FRAME_VIDEO, false, 1000, interData}, {STREAM_FRAME_VIDEO, false, 2000, interData},
          {STREAM_FRAME_VIDEO, true, 3000, keyData}},
         "6,1,3000,0,0,0,40;0,1,3000,0,160,120,300;", DECODER_TYPE_OSTRID264, nullptr, 3000},
        {"audio key without FourCC first, then HEVC 1920x1080; a second key of another size",
         {{STREAM_FRAME_AUDIO, true, 500, Voice(80, 3), 0, 0, 0, 1},
          {STREAM_FRAME_VIDEO, true, 1000, keyData, MAKEFOURCC('H', 'E', 'V', 'C'), 1920, 1080},
          {STREAM_FRAME_VIDEO, true, 2000, keyData, MAKEFOURCC('H', 'E', 'V', 'C'), 1280, 720}},
         "6,1,1000,3,0,0,40;0,1,1000,3,1920,1080,300;0,1,2000,3,1280,720,300;", DECODER_TYPE_H265, nullptr, 2000},
        {"MJPEG key, inter frames carry no type or size",
         {{STREAM_FRAME_VIDEO, true, 10, keyData, MAKEFOURCC('M', 'J', 'P', 'G'), 640, 480},
          {STREAM_FRAME_DECODE_ONLY, false, 20, interData}},
         "6,1,10,2,0,0,40;0,1,10,2,640,480,300;0,0,20,0,0,0,90;", DECODER_TYPE_MJPEG, nullptr, 20},
        {"type 2",
         {{STREAM_FRAME_VIDEO, true, 10, keyData}, {2, false, 20, interData}},
         "6,1,10,0,0,0,40;0,1,10,0,160,120,300;", DECODER_TYPE_OSTRID264, "invalid frame type 2", 20},
        {"a payload one byte longer than its frame",
         {{STREAM_FRAME_VIDEO, true, 10, keyData}, {STREAM_FRAME_VIDEO, false, 20, interData, 0, 0, 0, 1, 1}},
         "6,1,10,0,0,0,40;0,1,10,0,160,120,300;", DECODER_TYPE_OSTRID264, "runs past its frame", 10},
        {"a frame shorter than its heads; a key frame without its format block",
         {{STREAM_FRAME_VIDEO, false, 5, {}, 0, 0, 0, 1, 0, 1},
          {STREAM_FRAME_VIDEO, true, 6, {}, MAKEFOURCC('H', '2', '6', '4'), 160, 120, 1, 0, 1},
          {STREAM_FRAME_VIDEO, true, 10, keyData}},
         "6,1,10,0,0,0,40;0,1,10,0,160,120,300;", DECODER_TYPE_OSTRID264, "shorter than its heads", 10},
        {"nothing but sound", {{STREAM_FRAME_AUDIO, true, 10, Voice(10, 1)}, {STREAM_FRAME_AUDIO, false, 20, Voice(10, 2)}},
         "", -1, nullptr, 20},
    };
    // An ASSERT that fails in this lambda leaves just the lambda: the remaining cases are skipped,
    // but the card's fingerprint is still compared at the end.
    EXPECT_EQ(h.Run([&](VelaroMain& w) {
                  for (const Case& c : cases) {
                      SCOPED_TRACE(c.name);
                      // The cases share one window, so each must begin with a fresh conversion, or
                      // the records and codec of the one before would show up in its result.
                      w.BeginFrameConversion();
                      // Counted before the frames are fed, so that a line already in the log
                      // cannot satisfy the check below.
                      const size_t logged = c.log ? LogCount(h, c.log) : 0;
                      for (const Frame& f : c.frames) Feed(w, f);
                      EXPECT_EQ(Describe(w.FrameListForTest()), c.expected);
                      EXPECT_EQ(w.VideoCodecOfStream(), c.codec);
                      // LastFrameTime is in FILETIME ticks, unlike the microseconds since 1970 in
                      // the list's records.
                      EXPECT_EQ(w.LastFrameTime(), kFileTime1970 + c.lastUs * 10) << "the last frame read whole";
                      if (c.log) EXPECT_GT(LogCount(h, c.log), logged) << c.log;
                      // The sound-only case leaves the list empty, where front() must not be
                      // called.
                      if (!w.FrameListForTest().empty()) {
                          // The format record: a 40-byte header, "H264" whatever the codec.
                          const _encode_frame_info& f = w.FrameListForTest().front();
                          BITMAPINFOHEADER bih;
                          std::memcpy(&bih, f.pData, sizeof bih);
                          // The key picture follows the format record directly. The record's own
                          // width and height are 0; the size stands in its header and must equal
                          // the one in this picture's record, 1920x1080 in the HEVC case.
                          const _encode_frame_info& key = *std::next(w.FrameListForTest().begin());
                          const BITMAPINFOHEADER expect{40, LONG(key.nWidth), LONG(key.nHeight), 1, 16,
                                                        MAKEFOURCC('H', '2', '6', '4'), 0, 0, 0, 0, 0};
                          // The header's fields add up to its 40 bytes without padding, so
                          // comparing memory compares exactly the fields.
                          EXPECT_EQ(std::memcmp(&bih, &expect, sizeof bih), 0);
                          // The picture's data is the payload alone, with the heads and the format
                          // block stripped.
                          EXPECT_EQ(Bytes(key.pData, key.pData + key.nLength), keyData);
                      }
                  }

                  // Sound: the codec of the frame's block (6: mu-law, type 2),
                  // else of the last block seen, even one dropped before the
                  // first video key frame.
                  struct Sound {
                      const char* name;
                      std::vector<Frame> frames;
                      // The type given to the voice codec for the reference sound: 1 for the
                      // stored codec 1, 2 for the stored codec 6.
                      unsigned short type;
                  } sounds[] = {
                      {"codec 6 in the frame's block",
                       {{STREAM_FRAME_VIDEO, true, 10, keyData}, {STREAM_FRAME_AUDIO, true, 20, Voice(80, 7), 0, 0, 0, 6}},
                       2},
                      {"codec 6 seen before the key (whose block names no sound), the frame without a block",
                       {{STREAM_FRAME_AUDIO, true, 5, Voice(8, 1), 0, 0, 0, 6},
                        {STREAM_FRAME_VIDEO, true, 10, keyData, MAKEFOURCC('H', '2', '6', '4'), 160, 120, 0},
                        {STREAM_FRAME_AUDIO, false, 20, Voice(80, 7)}},
                       2},
                      {"codec 6 in the video key frame's block",
                       {{STREAM_FRAME_VIDEO, true, 10, keyData, MAKEFOURCC('H', '2', '6', '4'), 160, 120, 6},
                        {STREAM_FRAME_AUDIO, false, 20, Voice(80, 7)}},
                       2},
                      {"no block seen at all", {{STREAM_FRAME_VIDEO, true, 10, keyData}, {STREAM_FRAME_AUDIO, false, 20, Voice(80, 7)}}, 1},
                      {"codec 1", {{STREAM_FRAME_VIDEO, true, 10, keyData}, {STREAM_FRAME_AUDIO, true, 20, Voice(80, 7), 0, 0, 0, 1}}, 1},
                  };
                  for (const Sound& s : sounds) {
                      SCOPED_TRACE(s.name);
                      w.BeginFrameConversion();
                      for (const Frame& f : s.frames) Feed(w, f);
                      // Format record, key picture, sound. Where a sound frame comes before the
                      // key picture, it is dropped but its codec is remembered, so the count is
                      // still three and the last record is the sound under test.
                      ASSERT_EQ(w.FrameListForTest().size(), 3u);
                      const _encode_frame_info& a = w.FrameListForTest().back();
                      EXPECT_EQ(a.byFrameType, FRAME_KIND_AUDIO);
                      EXPECT_EQ(a.nCodecType, AUDIO_CODEC_PCM);
                      // Sound records use the picture fields for other things: the width holds the
                      // sample rate, the height a layout constant.
                      EXPECT_EQ(a.nWidth, 8000u);
                      EXPECT_EQ(a.nHeight, AUDIO_RECORD_LAYOUT);
                      const Bytes pcm(a.pData, a.pData + a.nLength);
                      EXPECT_EQ(pcm, PcmOf(s.type, s.frames.back().payload));
                      // Shows that the samples tell the two codecs apart; without this the
                      // comparison above could pass with the wrong one.
                      EXPECT_NE(pcm, PcmOf(s.type == 1 ? 2 : 1, s.frames.back().payload));
                  }
                  w.BeginFrameConversion();
              }),
              0);
    EXPECT_EQ(h.Fingerprint(card), before);
}

TEST(VelaroFrames, MarkText) {
    const BYTE trailer[8] = {0x00, 0x00, 0x00, 0x01, 0x66, 0xE5, 0x01, 0x00};
    // Builds body, eight trailer bytes, then the 16 bytes 0x30 to 0x3F that the text is made from.
    // Without the trailer, eight bytes of 0x11 keep the length the same, so the missing trailer is
    // the sole reason not to find a mark.
    auto frame = [&](size_t body, bool withTrailer) {
        Bytes b = Pattern(body, 3);
        if (withTrailer) b.insert(b.end(), trailer, trailer + 8);
        else b.insert(b.end(), 8, 0x11);
        for (int i = 0; i < 16; ++i) b.push_back(static_cast<BYTE>(0x30 + i));
        return b;
    };
    struct Case {
        const char* name;
        Bytes data;
        bool found;
    } cases[] = {
        {"trailer after 1000 bytes", frame(1000, true), true},
        {"trailer alone: 24 bytes, step 0", frame(0, true), true},
        {"41 bytes", frame(17, true), true},
        {"no trailer", frame(1000, false), false},
        {"23 bytes", Bytes(trailer + 1, trailer + 8), false},
        {"empty", Bytes(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char text[17];
        // Filled with 'x' so that the terminator checked below must have been written by
        // MarkTextOf.
        std::memset(text, 'x', sizeof text);
        ASSERT_EQ(VelaroMain::MarkTextOf(c.data.data(), static_cast<uint32_t>(c.data.size()), text), c.found);
        if (!c.found) continue;
        // Character i is the byte at i * step plus tail byte i, modulo 256. For 1024 bytes the
        // step is 1000 / 17 = 58 and the last character reads offset 870. For 24 bytes the step is
        // 0, so each character adds the trailer's first byte, 0, and the text is the tail itself:
        // "0123456789:;<=>?".
        const size_t step = (c.data.size() - 24) / 17;
        for (size_t i = 0; i < 16; ++i)
            EXPECT_EQ(static_cast<BYTE>(text[i]), static_cast<BYTE>(c.data[i * step] + c.data[c.data.size() - 16 + i])) << i;
        EXPECT_EQ(text[16], 0);
    }
}

TEST(VelaroFrames, SeekTime) {
    struct Case {
        // Seconds in the first four rows, microseconds in the last. The slider's range and value
        // are milliseconds in both: 60 s give 60000, and 2000000 us give 2000.
        int64_t start, end;
        int range, value;
        // start + (end - start) * value / range, rounded down: 7200 * 3600500 / 7200000 is 3600.5,
        // so 36000 becomes 39600. That product is beyond 32 bits. A range of 0 must give the
        // start, without a division.
        int64_t seek;
    } cases[] = {
        {36000, 36060, 60000, 30000, 36030},
        {36000, 36060, 60000, 59999, 36059},
        {36000, 36000, 0, 0, 36000},            // start = end: no range
        {36000, 43200, 7200000, 3600500, 39600},
        {1000000, 3000000, 2000, 500, 1500000}, // microseconds of the older layout
    };
    for (const Case& c : cases)
        EXPECT_EQ(VelaroMain::SeekTimeOf(c.start, c.end, c.range, c.value), c.seek) << c.value << " of " << c.range;
}

// The reader's pacing on a clock of its own: frames go out by their times,
// at most a second ahead; paused time does not count; gaps re-base.
TEST(VelaroFrames, PacingByFrameTime) {
    // 30 pictures and 25 sound frames a second for `seconds`, merged by time.
    auto stream = [](uint64_t from, double seconds) {
        std::vector<uint64_t> t;
        // Multiplied before dividing, so rounding does not add up: 33333, 66666, 100000.
        for (int i = 0; i < seconds * 30; ++i) t.push_back(from + uint64_t(i) * 1000000 / 30);
        for (int i = 0; i < seconds * 25; ++i) t.push_back(from + uint64_t(i) * 40000);
        // Both series begin at the same time and meet again every 200 ms, so the pacer also gets
        // frames with equal times.
        std::stable_sort(t.begin(), t.end());
        return t;
    };
    const uint64_t t0 = 1709287200000000ull;
    {
        SCOPED_TRACE("30 fps and 25 sound frames a second for 10 s");
        PlayPacer pacer;
        // Not 0, so the pacer has to take its base from the first call instead of assuming a clock
        // that starts at zero.
        int64_t clock = 5000;
        const std::vector<uint64_t> frames = stream(t0, 10);
        for (uint64_t t : frames) {
            const int64_t hold = pacer.Hold(t, clock);
            // Stands for the reader's sleep. Nothing else moves the clock, so the pacing is exact
            // and the test does not wait.
            clock += hold;
            // Stream time gone by less clock time gone by. With a lead of one second, the frames
            // up to 1000000 us pass without a hold; the picture at 1033333 is held 33333, which
            // puts it exactly the lead ahead.
            const int64_t ahead = int64_t(t - t0) - (clock - 5000);
            ASSERT_LE(ahead, PlayPacer::kLeadUs) << "at most the lead ahead";
            if (hold > 0) ASSERT_EQ(ahead, PlayPacer::kLeadUs) << "held only up to the lead";
        }
        EXPECT_EQ(clock - 5000, int64_t(frames.back() - t0) - PlayPacer::kLeadUs);
    }
    {
        SCOPED_TRACE("a pause of 5 s does not count");
        PlayPacer pacer;
        int64_t clock = 0;
        const std::vector<uint64_t> frames = stream(t0, 4);
        for (size_t i = 0; i < frames.size(); ++i) {
            // Halfway is two seconds in, past the lead, so the pause falls where frames are
            // already being held.
            if (i == frames.size() / 2) {
                pacer.Pause(clock);
                EXPECT_EQ(pacer.Hold(frames[i], clock + 100), 0) << "a paused pacer holds nothing";
                clock += 5000000;
                pacer.Resume(clock);
            }
            // The frame asked for during the pause is asked for again here, and must be paced as
            // if the first call had not happened. The total is then the usual one plus the five
            // seconds paused.
            clock += pacer.Hold(frames[i], clock);
        }
        EXPECT_EQ(clock, int64_t(frames.back() - t0) - PlayPacer::kLeadUs + 5000000);
    }
    {
        SCOPED_TRACE("a 10 s gap re-bases; an earlier frame goes at once");
        PlayPacer pacer;
        int64_t clock = 0;
        std::vector<uint64_t> frames = stream(t0, 2);
        const std::vector<uint64_t> later = stream(t0 + 12000000, 2);
        frames.insert(frames.end(), later.begin(), later.end());
        for (uint64_t t : frames) {
            const int64_t hold = pacer.Hold(t, clock);
            // True for two frames, since a picture and a sound share the first time after the gap.
            if (t == t0 + 12000000) EXPECT_EQ(hold, 0) << "the frame after the gap";
            clock += hold;
        }
        const std::vector<uint64_t> first = stream(t0, 2);
        // With a lead of one second, each span ends at 1966666 us and takes 966666 us of the
        // clock, 1933332 together. The second span gets a lead of its own because the gap set a
        // new base.
        EXPECT_EQ(clock, (int64_t(first.back() - t0) - PlayPacer::kLeadUs) +
                             (int64_t(later.back() - later.front()) - PlayPacer::kLeadUs))
            << "two spans, each less its lead; no wait for the gap";
        EXPECT_EQ(pacer.Hold(t0 + 100, clock), 0) << "a frame stamped before its predecessor";
    }
}

// The JPEG size scan against an independent Python scan of the same rule
// (SOF0 and APP0 counted, lengths bounded by the data, the end at SOS), on
// real JPEGs and every truncation of them; whole files also against ffprobe.
TEST(VelaroFrames, JpegSizeScan) {
    testsupport::TempDir dir("velaro-jpeg");
    const std::string baseline = dir.file("baseline.jpg");
    const std::string progressive = dir.file("progressive.jpg");
    const std::string exif = dir.file("exif.jpg");
    int status = -1;
    testsupport::RunCommand("ffmpeg -v error -nostdin -f lavfi -i testsrc2=s=640x480 -frames:v 1 -q:v 3 " +
                                testsupport::Quote(baseline),
                            &status);
    ASSERT_EQ(status, 0);
    testsupport::RunCommand("jpegtran -progressive -outfile " + testsupport::Quote(progressive) + " " +
                                testsupport::Quote(baseline),
                            &status);
    ASSERT_EQ(status, 0) << "jpegtran (libjpeg-turbo-progs)";
    // A second application segment and fill bytes before the frame header.
    const std::vector<uint8_t> b = testsupport::ReadFileBytes(baseline);
    // The two start-of-image bytes stay in front; the added segment goes between them and the rest
    // of the file.
    std::vector<uint8_t> e(b.begin(), b.begin() + 2);
    // The segment's length of 8 counts its own two bytes and the six of "Exif" with two zeros. The
    // last two 0xFF are fill bytes, which a scan must skip before the marker that follows.
    const uint8_t app1[] = {0xFF, 0xE1, 0x00, 0x08, 'E', 'x', 'i', 'f', 0, 0, 0xFF, 0xFF};
    e.insert(e.end(), app1, app1 + sizeof app1);
    e.insert(e.end(), b.begin() + 2, b.end());
    testsupport::WriteFileText(exif, std::string(e.begin(), e.end()));

    // The result is the number of counted segments less one, so a start of image with nothing
    // counted gives -1, as does data without one. A frame header cut short still counts but gives
    // no size, printed as -7 -7. The cuts end 8 bytes past the first SOS at most, since the scan
    // stops there. The program must not contain a closing parenthesis followed by a double quote,
    // which would end the C++ raw string.
    const std::string python = R"(
import sys
def scan(d):
    if len(d) < 2 or d[0] != 0xFF or d[1] != 0xD8:
        return (-1, None)
    i, counted, size = 2, 0, None
    while i < len(d):
        while i < len(d) and d[i] != 0xFF: i += 1
        while i < len(d) and d[i] == 0xFF: i += 1
        if i >= len(d): break
        m = d[i]; i += 1
        if m in (0, 1) or 0xD0 <= m <= 0xD7: continue
        if len(d) - i < 2: break
        length = d[i] << 8 | d[i + 1]
        if m == 0xC0:
            if len(d) - i >= 7:
                size = (d[i + 5] << 8 | d[i + 6], d[i + 3] << 8 | d[i + 4])
            counted += 1
        elif m == 0xE0:
            counted += 1
        if m == 0xDA: break
        step = max(length, 2)
        if step >= len(d) - i: break
        i += step
    return (counted - 1, size)
for path in sys.argv[1:]:
    d = open(path, 'rb').read()
    sos = d.find(b'\xff\xda')
    for n in range(0, min(len(d), sos + 8) + 1):
        c, s = scan(d[:n])
        print(path, n, c, *(s if s else (-7, -7)))
    c, s = scan(d)
    print(path, len(d), c, *(s if s else (-7, -7)))
)";
    const std::string out = testsupport::PythonOutput(python, {baseline, progressive, exif});
    std::istringstream lines(out);
    std::string path;
    unsigned n;
    int count, pw, ph;
    // The loop below stops silently at the first line it cannot parse, such as one whose path
    // holds a space. The count makes sure that the comparisons took place.
    size_t checked = 0;
    while (lines >> path >> n >> count >> pw >> ph) {
        const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(path);
        ASSERT_LE(n, bytes.size());
        // Exactly the bytes to scan, in a buffer of their own (ASan sees any
        // read past them).
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + n);
        // The value the Python scan prints for no size, so a size left untouched compares equal to
        // it.
        int w = -7, hh = -7;
        // For a cut of 0 the scan gets a null pointer and must return -1 without reading.
        const int got = VelaroMain::GetJpegSize(cut.empty() ? nullptr : cut.data(), n, &w, &hh);
        ASSERT_EQ(got, count) << path << " cut to " << n;
        ASSERT_EQ(w, pw) << path << " cut to " << n;
        ASSERT_EQ(hh, ph) << path << " cut to " << n;
        ++checked;
    }
    EXPECT_GT(checked, 100u);

    // Whole files: ffprobe's size where there is a baseline frame header.
    for (const std::string& file : {baseline, exif}) {
        const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(file);
        int w = 0, hh = 0;
        // One frame header and one APP0, less one. The added segment of the exif file is an APP1
        // and not counted, so both files give 1.
        EXPECT_EQ(VelaroMain::GetJpegSize(bytes.data(), unsigned(bytes.size()), &w, &hh), 1);
        const std::string probe = testsupport::RunCommand(
            "ffprobe -v error -show_entries stream=width,height -of csv=p=0 " + testsupport::Quote(file), &status);
        EXPECT_EQ(probe, std::to_string(w) + "," + std::to_string(hh) + "\n") << file;
    }
    // The progressive file has an SOF2 frame header in place of SOF0, so it has no size to compare
    // with ffprobe's.
    const std::vector<uint8_t> p = testsupport::ReadFileBytes(progressive);
    int w = -7, hh = -7;
    VelaroMain::GetJpegSize(p.data(), unsigned(p.size()), &w, &hh);
    EXPECT_EQ(w, -7) << "no baseline frame header: the size stays untouched";
    // Begins with an end-of-image marker. The SOF0 marker behind it must not be looked at, because
    // the data does not start as a JPEG.
    const uint8_t notJpeg[] = {0xFF, 0xD9, 0xFF, 0xC0};
    EXPECT_EQ(VelaroMain::GetJpegSize(notJpeg, sizeof notJpeg, &w, &hh), -1);
}

}  // namespace
