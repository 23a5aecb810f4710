// Recordings exported from a card to AVI through the window, as a user does
// it: three recordings (H.264 with A-law sound, Motion JPEG with mu-law
// sound, H.265 whose sound frames carry their format now and then), all of
// them and then one. Each file is named after its row, the type's word and
// the local start (Python's zoneinfo); ffprobe finds the codec, size, every
// picture from the first key picture, 25 pictures a second and 16-bit PCM
// at 8000 Hz mono; the AVI checker finds no fault; ffmpeg's pictures of the
// file hash as those of the recording's payloads; the sound is ffmpeg's
// decoding of the recording's voice samples. The card is unchanged.
#include "tests/player/Velaro/downloadtest.h"
#include "tests/player/Velaro/velarotest.h"

#include "player/Velaro/StoreFrame.h"
#include "tests/player/ControlFile/avistreams.h"
#include "tests/player/ControlFile/avitest.h"
#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <map>

namespace {

using downloadtest::DialogDriver;
using downloadtest::FileNames;
using downloadtest::Text;
using testsupport::Quote;
using velarotest::Harness;

// What the file of one recording must hold: the payloads from the first key
// picture on and the voice samples of the sound from then on.
struct Expected {
    uint32_t fourcc = 0;
    uint16_t audioCodec = 0;
    int width = 0, height = 0;
    size_t pictures = 0;
    std::string video;
    std::string voice;
    // The silence before the first sound: 16-bit samples at 8000 Hz from
    // the first key picture on (a section that begins after its key picture
    // has sound from its start only).
    size_t leadSilence = 0;
};

Expected ReadRecording(const RecordLogEntry& record) {
    Expected e;
    CSdcard* card = CSdcard::GetInstance();
    const GUID before = card->DataGuid();
    GUID channel;
    channel = record.ChannelGUID;
    card->SetDataGuid(channel);
    int task = 0;
    PlaybackFrame frame{};
    bool keySeen = false;
    uint64_t start = 0;
    EXPECT_TRUE(card->CreatePlayback(&task, record.dwStartTime, record.dwEndTime));
    while (task && card->GetPlaybackFrame(task, &frame) == 0) {
        StoreFrame f;
        if (!ParseStoreFrame(frame, &f, "test")) continue;
        if (f.hasFormat && f.format.wAudioCodec) e.audioCodec = f.format.wAudioCodec;
        if (f.IsVideo() && f.key && !keySeen) {
            keySeen = true;
            start = f.RealTime();
            e.fourcc = f.format.dwVideoFourCC;
            e.width = f.format.wWidth;
            e.height = f.format.wHeight;
        }
        if (!keySeen) continue;
        if (f.IsVideo()) {
            e.video.append(reinterpret_cast<const char*>(f.payload), f.payloadLength);
            ++e.pictures;
        } else if (f.IsAudio() && f.RealTime() >= start && f.payloadLength > 4) {
            if (e.voice.empty()) e.leadSilence = size_t((f.RealTime() - start) / 1000) * 16;
            // Voice frames: a 4-byte head, then the samples.
            const size_t n = std::min<size_t>(f.payloadLength - 4, size_t(f.payload[2] | f.payload[3] << 8) * 2);
            e.voice.append(reinterpret_cast<const char*>(f.payload) + 4, n);
        }
    }
    card->DestroyTask(task);
    card->SetDataGuid(before);
    return e;
}

std::string CodecName(uint32_t fourcc) {
    return fourcc == MAKEFOURCC('H', 'E', 'V', 'C') ? "hevc" : fourcc == MAKEFOURCC('M', 'J', 'P', 'G') ? "mjpeg" : "h264";
}

void ExpectExport(const std::string& file, const Expected& e, const testsupport::TempDir& work) {
    SCOPED_TRACE(file);
    avitest::ExpectSound(file);
    const auto v = avitest::Probe(file, "v:0", "codec_name,width,height,r_frame_rate,nb_read_frames", "-count_frames");
    EXPECT_EQ(avitest::Value(v, "codec_name"), CodecName(e.fourcc));
    EXPECT_EQ(avitest::Value(v, "width"), std::to_string(e.width));
    EXPECT_EQ(avitest::Value(v, "height"), std::to_string(e.height));
    EXPECT_EQ(avitest::Value(v, "r_frame_rate"), "25/1");
    EXPECT_EQ(avitest::Value(v, "nb_read_frames"), std::to_string(e.pictures));
    const auto a = avitest::Probe(file, "a:0", "codec_name,sample_rate,channels");
    EXPECT_EQ(avitest::Value(a, "codec_name"), "pcm_s16le");
    EXPECT_EQ(avitest::Value(a, "sample_rate"), "8000");
    EXPECT_EQ(avitest::Value(a, "channels"), "1");

    const std::string es = testsupport::WriteFileText(work.file("payloads.es"), e.video);
    const std::vector<std::string> hashes = avitest::PictureHashes(es, CodecName(e.fourcc));
    EXPECT_EQ(hashes.size(), e.pictures);
    EXPECT_EQ(avitest::PictureHashes(file), hashes);

    const std::string samples = testsupport::WriteFileText(work.file("voice.raw"), e.voice);
    const std::string law = e.audioCodec == 6 ? "mulaw" : "alaw";
    int status = -1;
    const std::string pcm = testsupport::RunCommand(
        "ffmpeg -v error -nostdin -f " + law + " -ar 8000 -ac 1 -i " + Quote(samples) + " -f s16le -", &status);
    EXPECT_EQ(status, 0);
    ASSERT_FALSE(pcm.empty());
    EXPECT_TRUE(avitest::StreamBytes(file, "a:0") == std::string(e.leadSilence, '\0') + pcm)
        << "the sound is not the " << law << " decoding after " << e.leadSilence << " bytes of silence";
}

TEST(VelaroExport, RecordingsOfThreeCodecs) {
    Harness h;
    const std::string image = h.Folder() + "/three.img";
    int status = -1;
    const std::string out = testsupport::RunPythonProgram(
        "import sys\nsys.path.insert(0, sys.argv[1])\n"
        "import cardbuild as cb\n"
        "cb.player_card(sys.argv[2], sys.argv[3:], record_types=(4, 8, 1))\n",
        {VELARO_TEST_TOOLS, image, "codec=H264,seconds=2,size=160x120,audio_codec=1",
         "codec=MJPG,seconds=1,size=160x120,audio_codec=6", "codec=HEVC,seconds=2,size=128x96,gop=10,audio_key=5"},
        &status);
    ASSERT_EQ(status, 0) << out;
    ::chmod(image.c_str(), 0444);
    h.ShowAsE(image);
    const uint64_t before = h.Fingerprint(image);
    // Names in a zone far from UTC.
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    testsupport::TempDir work("velaro-export");
    EXPECT_EQ(h.Run([&](VelaroMain& w) {
                  VelaroExportAccess a(w);
                  a.ListRecordsV4();
                  ASSERT_EQ(a.RecordsV4().size(), 3u);
                  std::vector<Expected> expected;
                  std::vector<std::string> names;
                  for (size_t i = 0; i < 3; ++i) {
                      const RecordLogEntry& r = a.RecordsV4()[i];
                      expected.push_back(ReadRecording(r));
                      const char* key = VelaroMain::RecEventTypeKey(r.dwRecordType, false);
                      std::string local = testsupport::PythonOutput(
                          "import sys, datetime, zoneinfo\n"
                          "t = datetime.datetime.fromtimestamp(int(sys.argv[1]), zoneinfo.ZoneInfo('Asia/Shanghai'))\n"
                          "print(t.strftime('%Y%m%d%H%M%S'))\n",
                          {std::to_string(r.dwStartTime)});
                      local.pop_back();
                      names.push_back(std::to_string(3 - i) + "." + Text(key).toStdString() + "." + local + ".avi");
                  }
                  EXPECT_EQ(expected[1].audioCodec, 6);
                  {
                      SCOPED_TRACE("all");
                      DialogDriver driver(QString::fromStdString(work.file("all")));
                      a.DownloadAll();
                      ASSERT_TRUE(a.WaitIdle());
                      std::vector<std::string> sorted = names;
                      std::sort(sorted.begin(), sorted.end());
                      ASSERT_EQ(FileNames(work.file("all/video")), sorted);
                      for (size_t i = 0; i < 3; ++i) ExpectExport(work.file("all/video/" + names[i]), expected[i], work);
                  }
                  {
                      SCOPED_TRACE("the second row alone");
                      DialogDriver driver(QString::fromStdString(work.file("one")));
                      a.SetCurrentRow(a.VideoList(), 1);
                      a.DownloadOne();
                      ASSERT_TRUE(a.WaitIdle());
                      ASSERT_EQ(FileNames(work.file("one/video")), std::vector<std::string>{names[1]});
                      EXPECT_EQ(downloadtest::Sha256(work.file("one/video/" + names[1])),
                                downloadtest::Sha256(work.file("all/video/" + names[1])));
                  }
              }),
              0);
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(h.Fingerprint(image), before);
}

// A brief recording on a channel whose stream kept running: its event
// section lies after the last key picture of the channel's recording (six
// seconds of H.264, a key picture every three). Listed, it exports from
// that key picture on, every picture of its seconds decodable; the
// pictures before its start are those its first ones decode from, with
// silence until its first sound. A section holds its end second: one of a
// single second s, [s, s], is listed, played and exported so too.
TEST(VelaroExport, ASectionAfterTheLastKeyPictureExportsFromIt) {
    struct Row {
        const char* name;
        uint32_t end;        // the section's end, seconds after the recording's start
        size_t pictures;     // from the key picture at three seconds
        bool exactly;        // else at least: the read may run past the section's end
    };
    const Row rows[] = {
        {"two seconds", 5, 75, true},
        {"one second, [s, s]", 4, 50, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Harness h;
        const std::string image = h.Folder() + "/brief.img";
        int status = -1;
        const std::string out = testsupport::RunPythonProgram(
            "import sys\nsys.path.insert(0, sys.argv[1])\n"
            "import cardbuild as cb\n"
            "from sparseimage import SparseImage\n"
            "size = 2 << 30\n"
            "with SparseImage(sys.argv[2], size, create=True) as image:\n"
            "    card = cb.build_card(image, size)\n"
            "    plan = cb.parse_channel(sys.argv[3])\n"
            "    plan.channel = cb.accepted_guid(card.data_guid, 0)\n"
            "    cb.record(card.record_area, [plan], start_time=cb.DEFAULT_START)\n"
            "    card.record_area.add_item('detail_log', channel=plan.channel, record_type=4,\n"
            "                              start=cb.DEFAULT_START + 4, end=cb.DEFAULT_START + int(sys.argv[4]))\n"
            "print(cb.DEFAULT_START)\n",
            {VELARO_TEST_TOOLS, image, "codec=H264,seconds=6,size=160x120,gop=75,audio_codec=1",
             std::to_string(row.end)},
            &status);
        ASSERT_EQ(status, 0) << out;
        const uint32_t start = static_cast<uint32_t>(std::stoul(out));
        ::chmod(image.c_str(), 0444);
        h.ShowAsE(image);
        testsupport::TempDir work("velaro-export-brief");
        EXPECT_EQ(h.Run([&](VelaroMain& w) {
                      VelaroExportAccess a(w);
                      a.ListRecordsV4();
                      const RecordLogEntry* section = nullptr;
                      for (const RecordLogEntry& r : a.RecordsV4())
                          if (r.dwRecordType == 4) section = &r;
                      ASSERT_NE(section, nullptr);
                      EXPECT_EQ(section->dwStartTime, start + 4);
                      EXPECT_EQ(section->dwEndTime, start + row.end);
                      const Expected expected = ReadRecording(*section);
                      // From the key picture at three seconds, 25 a second,
                      // to the section's end (the recording's) at least.
                      if (row.exactly)
                          EXPECT_EQ(expected.pictures, row.pictures);
                      else
                          EXPECT_GE(expected.pictures, row.pictures);
                      a.ExportWithProgress(*section, QString::fromStdString(work.path()));
                      const std::vector<std::string> files = FileNames(work.file("video"));
                      ASSERT_EQ(files.size(), 1u);
                      ExpectExport(work.file("video/" + files[0]), expected, work);
                  }),
                  0);
    }
}

}  // namespace
