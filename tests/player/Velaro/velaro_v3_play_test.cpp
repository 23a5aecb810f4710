// Playback and export of older-layout (V3) recordings in the running
// player, over a card folder made by the card tool (v3card.py) and found
// through the drive table: the pictures drawn are ffmpeg's decoding of the
// tool's elementary stream of the recording (from the start, or from a seek
// into its second and third data files), the sound written is a prefix of
// ffmpeg's A-law or mu-law decoding of its voice samples; no frame is read
// while paused. Exported files pass the AVI checker and hold the stream's
// pictures (each chunk one payload of the card) and sound; the percentages of a 40-minute recording reach 100;
// a disk that refuses the file stops the export at once.
// A card pulled while playing or exporting ends both cleanly. After each
// group every card file keeps its bytes, modification and access times, and
// nothing is added to the folder.
#include "tests/player/Velaro/downloadtest.h"
#include "tests/player/Velaro/velarotest.h"

#include "player/ControlFile/recordmanager.h"
#include "tests/player/Common/avcodec/mediastreams.h"
#include "tests/player/ControlFile/avistreams.h"
#include "tests/player/ControlFile/avitest.h"
#include "tests/player/ControlFile/playbacktest.h"
#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/md5.h"
#include "tests/support/tempdir.h"

#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

// The V3 lists and rows as the list search leaves them.
class VelaroV3PlayAccess {
public:
    explicit VelaroV3PlayAccess(VelaroMain& window) : w(window) {}

    // Every recording of the card as one row, in the card's order (row j
    // names record j), the first current, once the calendar shows the
    // card's recordings (the window then takes the older layout).
    size_t ListRows() {
        for (int i = 0; i < 1000 && w.m_nCardLayout != 1; ++i) QTest::qWait(10);
        if (w.m_nCardLayout != 1) return 0;
        w.m_treeVideo->clear();
        int j = 0;
        for (const auto& r : w.m_listRecV3) {
            auto* row = new QTreeWidgetItem(QStringList{QString::number(j + 1)});
            row->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(r.get())));
            row->setData(0, Qt::UserRole + 1, j++);
            w.m_treeVideo->addTopLevelItem(row);
        }
        w.m_nVideoItemCount = j;
        w.m_treeVideo->setEnabled(j > 0);
        if (j) w.m_treeVideo->setCurrentItem(w.m_treeVideo->topLevelItem(0));
        return static_cast<size_t>(j);
    }
    QTreeWidgetItem* Row(int j) { return w.m_treeVideo->topLevelItem(j); }
    MY_EVENT_FILE_INFO_EX Record(int j) { return *static_cast<MY_EVENT_FILE_INFO_EX*>(RecordOf(j)); }
    void* RecordOf(int j) {
        auto it = w.m_listRecV3.begin();
        std::advance(it, j);
        return it->get();
    }

    // One recording exported into `folder` as the worker does it, the
    // percentages it reports collected.
    std::vector<int> ExportWithProgress(const MY_EVENT_FILE_INFO_EX& r, const QString& folder) {
        std::vector<int> values;
        w.m_pRecordManager = new CRecordManager;
        w.m_pRecordManager->Initial(folder.toStdWString().c_str(), L"", 25, 1);
        w.m_pRecordManager->StartRecord();
        w.BeginExportFormat();
        w.m_llExportStart = r.ullStartTime;
        w.m_llExportEnd = r.ullEndTime;
        w.DownloadVideoSpan(r.wStartFileNo, r.wEndFileNo, static_cast<int64_t>(r.ullStartTime),
                            static_cast<int64_t>(r.ullEndTime), [&values](int v) { values.push_back(v); });
        w.m_pRecordManager->CloseFile();
        delete w.m_pRecordManager;
        w.m_pRecordManager = nullptr;
        return values;
    }

    bool ExportStopped() const { return w.m_bExportStopped; }
    // Record j chosen in the list's menu, then the card gone (its rows and
    // records freed) before the menu's action runs.
    void ChooseThenForget(int j) {
        w.m_pCurRecV3 = static_cast<MY_EVENT_FILE_INFO_EX*>(RecordOf(j));
        w.ForgetV3Card();
    }

private:
    VelaroMain& w;
};

namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::Quote;
using velarotest::Harness;
using velarotest::Member;

int64_t SteadyUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool Until(const std::function<bool()>& condition, int ms = 20000) {
    for (int i = 0; i < ms / 10; ++i) {
        if (condition()) return true;
        QTest::qWait(10);
    }
    return condition();
}

// The recordings of the card, in list order (Event1, Event4, Event8).
struct Plan {
    const char* what;
    const char* fields;
    const char* codec;  // ffmpeg's demuxer
    int width, height;
    const char* law;    // nullptr: no sound
};
// H.265 of all key pictures, and with P pictures that refer to two
// pictures before them: the player's decoder keeps two reference pictures
// (fewer than the encoder's default, three), the layout does not say how
// many a stream needs.
const Plan kPlans[] = {
    {"H.264, A-law", "type=1,codec=H264,seconds=1,audio=34", "h264", 160, 120, "alaw"},
    {"H.264, mu-law", "type=1,codec=H264,seconds=1,audio=36", "h264", 160, 120, "mulaw"},
    {"MJPEG, A-law", "type=4,codec=MJPG,seconds=1,audio=34", "mjpeg", 160, 120, "alaw"},
    {"MJPEG, mu-law", "type=4,codec=MJPG,seconds=1,audio=36", "mjpeg", 160, 120, "mulaw"},
    {"H.265, A-law", "type=8,codec=HEVC,seconds=1,size=128x96,gop=1,audio=34", "hevc", 128, 96, "alaw"},
    {"H.265, mu-law", "type=8,codec=HEVC,seconds=1,size=128x96,gop=1,audio=36", "hevc", 128, 96, "mulaw"},
    {"H.265 P pictures", "type=8,codec=HEVC,seconds=2,size=128x96,gop=5,refs=2,audio=34", "hevc", 128, 96, "alaw"},
    // Three data files, a key picture every half second.
    {"three files", "type=8,codec=H264,seconds=3,gop=5,files=3,audio=34", "h264", 160, 120, "alaw"},
    // 41 key pictures a minute apart: 40 minutes.
    {"40 minutes", "type=8,codec=H264,size=64x48,fps=1/60,seconds=2460,gop=1,audio=0", "h264", 64, 48, nullptr},
};
constexpr int kRecordings = sizeof kPlans / sizeof kPlans[0];
constexpr int kPredicted = 6;
constexpr int kThreeFiles = 7;
constexpr int kLong = 8;
constexpr int64_t kFirstStart = 1709287200;  // 2024-03-01 10:00:00 UTC

// Builds the card folder at `dir`; every file's access time is set before
// its modification time, so that any read that is not told to keep it
// moves it.
void BuildCard(const std::string& dir) {
    std::vector<std::string> args{testsupport::TestTool("v3card.py"), "build", dir};
    for (int i = 0; i < kRecordings; ++i) {
        args.push_back("--recording");
        args.push_back(std::string(kPlans[i].fields) + ",start=" + std::to_string(kFirstStart + 60 * i));
    }
    // The first recording begins with a sound entry flagged as a key
    // frame: the stream still begins at the first video key frame.
    args.push_back("--damage");
    args.push_back("audio-key-first");
    int status = -1;
    const std::string out = testsupport::RunPython(args, &status);
    ASSERT_EQ(status, 0) << out;
    testsupport::PythonOutput(
        "import os, sys\n"
        "for n in os.listdir(sys.argv[1]):\n"
        "    p = os.path.join(sys.argv[1], n)\n"
        "    m = os.stat(p).st_mtime_ns\n"
        "    os.utime(p, ns=(m - 86400 * 10**9, m))\n",
        {dir});
}

// Each card file's name, SHA-256, modification and access times (stat
// first, then read without moving the access time).
std::string Snapshot(const std::string& dir) {
    return testsupport::PythonOutput(
        "import hashlib, os, sys\n"
        "for n in sorted(os.listdir(sys.argv[1])):\n"
        "    p = os.path.join(sys.argv[1], n)\n"
        "    st = os.stat(p)\n"
        "    fd = os.open(p, os.O_RDONLY | os.O_NOATIME)\n"
        "    h = hashlib.sha256()\n"
        "    while True:\n"
        "        b = os.read(fd, 1 << 20)\n"
        "        if not b: break\n"
        "        h.update(b)\n"
        "    os.close(fd)\n"
        "    print(n, h.hexdigest(), st.st_mtime_ns, st.st_atime_ns)\n",
        {dir});
}

// The card folder shared by the cases of this process.
const std::string& Card() {
    static testsupport::TempDir* work = new testsupport::TempDir("velaro-v3play");
    static const std::string dir = [] {
        const std::string d = work->file("card");
        BuildCard(d);
        return d;
    }();
    return dir;
}

void ShowAsF(Harness& h, const std::string& dir) {
    const std::string drives = h.Folder() + "/drives-v3";
    testsupport::WriteFileText(drives, dir.empty() ? std::string() : "F folder " + dir + "\n");
    setenv("VELARO_DRIVES", drives.c_str(), 1);
    h.Config({{"checkV3SDCard", "true"}});
}

// The tool's stream of recording `n` from `at` (us; 0: its start): the
// video payloads and the voice samples; gives the payloads' lengths.
std::vector<size_t> Es(const std::string& card, int n, int64_t at, const std::string& video,
                       const std::string& audio) {
    std::vector<std::string> args{testsupport::TestTool("v3card.py"), "es", card, "--recording", std::to_string(n),
                                  "--video", video, "--audio", audio, "--get", "video_sizes.*"};
    if (at) {
        // An ISO time in UTC: exact to the microsecond.
        const time_t seconds = static_cast<time_t>(at / 1000000);
        std::tm t{};
        gmtime_r(&seconds, &t);
        char text[64];
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06d", t.tm_year + 1900, t.tm_mon + 1,
                      t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(at % 1000000));
        args.push_back("--at");
        args.push_back(text);
    }
    int status = -1;
    const std::string out = testsupport::RunPython(args, &status);
    EXPECT_EQ(status, 0) << out;
    std::vector<size_t> sizes;
    for (const std::string& line : testsupport::Lines(out))
        if (!line.empty()) sizes.push_back(std::stoul(line));
    return sizes;
}

// The MD5 of each of the tool's video payloads, cut from its stream.
std::vector<std::string> PayloadHashes(const std::string& es, const std::vector<size_t>& sizes) {
    const Bytes bytes = testsupport::ReadFileBytes(es);
    std::vector<std::string> hashes;
    size_t at = 0;
    for (size_t n : sizes) {
        if (at + n > bytes.size()) break;
        hashes.push_back(testsupport::Md5::of(std::string(bytes.begin() + long(at), bytes.begin() + long(at + n))));
        at += n;
    }
    EXPECT_EQ(at, bytes.size()) << "the lengths cover the stream";
    return hashes;
}

Bytes LawPcm(const std::string& samples, const std::string& law) {
    int status = -1;
    const std::string pcm = testsupport::RunCommand(
        "ffmpeg -v error -nostdin -f " + law + " -ar 8000 -ac 1 -i " + Quote(samples) + " -f s16le -", &status);
    EXPECT_EQ(status, 0);
    return Bytes(pcm.begin(), pcm.end());
}

Bytes WavSamples(const std::string& wav, const std::string& raw, std::string* format) {
    *format = testsupport::PythonOutput(
        "import sys, wave\n"
        "with wave.open(sys.argv[1], 'rb') as f:\n"
        "    print(f.getnchannels(), f.getsampwidth(), f.getframerate())\n"
        "    open(sys.argv[2], 'wb').write(f.readframes(f.getnframes()))\n",
        {wav, raw});
    return testsupport::ReadFileBytes(raw);
}

// Plays what `start` starts and compares the pictures drawn with ffmpeg's
// decoding of the tool's stream from `at`, and the sound written with the
// decoding of its voice samples.
void PlayAndCompare(VelaroMain& w, const std::string& card, int n, const std::function<void()>& start,
                    const std::function<int64_t()>& at, const testsupport::TempDir& work) {
    const Plan& p = kPlans[n];
    // A file of its own: later opens of a file in a process append to it.
    static int playbacks = 0;
    const std::string wav = work.file("played" + std::to_string(++playbacks) + ".wav");
    ASSERT_EQ(setenv("VELARO_WAVE_FILE", wav.c_str(), 1), 0);
    std::vector<playbacktest::ShownPictures::Picture> drawn;
    {
        playbacktest::ShownPictures shown;
        start();
        EXPECT_TRUE(Until([&] { return !w.IsPlaying(); })) << "the playback ends by itself";
        drawn = shown.Take();
    }
    unsetenv("VELARO_WAVE_FILE");
    const std::string es = work.file("video.es"), voice = work.file("voice.raw");
    Es(card, n, at(), es, voice);
    const Bytes all = mediatest::FfmpegPictures(es, p.codec, std::string(p.codec) == "mjpeg" ? "" : "yuv420p");
    const size_t size = size_t(p.width) * p.height * 3 / 2;
    ASSERT_GT(all.size(), 0u);
    ASSERT_EQ(all.size() % size, 0u);
    ASSERT_EQ(drawn.size(), all.size() / size) << "every picture drawn once";
    for (size_t i = 0; i < drawn.size(); ++i) {
        ASSERT_EQ(drawn[i].width, p.width);
        ASSERT_EQ(drawn[i].height, p.height);
        EXPECT_TRUE(mediatest::Yuy2To420(drawn[i].yuy2, p.width, p.height) ==
                    Bytes(all.begin() + long(i * size), all.begin() + long((i + 1) * size)))
            << "picture " << i;
    }
    if (!p.law) return;
    const Bytes heard = LawPcm(voice, p.law);
    std::string format;
    const Bytes played = WavSamples(wav, work.file("wav.raw"), &format);
    EXPECT_EQ(format, "1 2 8000\n");
    EXPECT_GT(played.size(), heard.size() / 2) << "most of the sound was written";
    ASSERT_LE(played.size(), heard.size());
    EXPECT_TRUE(std::equal(played.begin(), played.end(), heard.begin())) << "the sound is ffmpeg's " << p.law;
}

// The first frame time of data file `file` in recording `n` (the card
// tool's reading).
int64_t FirstTimeInFile(const std::string& card, int n, int file) {
    return std::stoll(testsupport::PythonOutput(
        "import json, subprocess, sys\n"
        "r = json.loads(subprocess.check_output([sys.executable, sys.argv[1], 'check', sys.argv[2]]))\n"
        "rec = r['recordings'][int(sys.argv[3])]\n"
        "print(min(f['time'] for f in rec['frames'] if f['file'] == rec['first'] + int(sys.argv[4])))\n",
        {testsupport::TestTool("v3card.py"), card, std::to_string(n), std::to_string(file)}));
}

TEST(VelaroV3Play, CodecsSoundSeekAndPause) {
    Harness h;
    const std::string card = Card();
    ShowAsF(h, card);
    const std::string before = Snapshot(card);
    testsupport::TempDir work("velaro-v3play-run");
    EXPECT_EQ(h.Run([&](VelaroMain& w) {
                  VelaroV3PlayAccess a(w);
                  ASSERT_EQ(a.ListRows(), size_t(kRecordings));
                  QSlider* slider = Member<QSlider>(w, "m_sliderVideo");
                  for (int n = 0; n < kThreeFiles; ++n) {
                      SCOPED_TRACE(kPlans[n].what);
                      PlayAndCompare(
                          w, card, n, [&] { w.slot_itemVideoDoubleClicked(a.Row(n), 0); }, [] { return int64_t(0); },
                          work);
                      const MY_EVENT_FILE_INFO_EX r = a.Record(n);
                      const std::string codec = kPlans[n].codec;
                      EXPECT_EQ(w.VideoCodecOfStream(), codec == "hevc" ? 3 : codec == "mjpeg" ? 2 : 0)
                          << "the stream's decoder is the entries' codec";
                      EXPECT_EQ(w.PlaySliderRange(), int((r.ullEndTime - r.ullStartTime) / 1000));
                      EXPECT_EQ(slider->value(), 0);
                  }
                  for (int file : {1, 2}) {
                      SCOPED_TRACE("a seek into data file " + std::to_string(file + 1));
                      const MY_EVENT_FILE_INFO_EX r = a.Record(kThreeFiles);
                      // A little after the file's first frame: the stream
                      // goes on from the next key picture.
                      const int64_t into = FirstTimeInFile(card, kThreeFiles, file) + 150000;
                      const int v = int((into - int64_t(r.ullStartTime)) / 1000);
                      w.slot_itemVideoDoubleClicked(a.Row(kThreeFiles), 0);
                      w.slot_btnStop();
                      PlayAndCompare(
                          w, card, kThreeFiles,
                          [&] {
                              slider->setValue(v);
                              w.slot_sliderVideoClicked(v);
                          },
                          [&] { return w.SeekTime(); }, work);
                      EXPECT_GE(w.SeekTime(), into);
                      EXPECT_LT(w.SeekTime(), into + 1000);
                  }
                  {
                      SCOPED_TRACE("pause");
                      // The reader's clock stands still: it reads the
                      // frames up to its lead (one second) and holds the
                      // next. Paused, the clock runs again, far past every
                      // frame's time: nothing more may be read until play.
                      std::atomic<bool> still{true};
                      const int64_t stillAt = SteadyUs();
                      velaro_play_hooks::SetClock([&] { return still ? stillAt : SteadyUs(); });
                      PlayAndCompare(
                          w, card, kThreeFiles,
                          [&] {
                              const uint64_t lead = a.Record(kThreeFiles).ullStartTime + 1000000;
                              w.slot_itemVideoDoubleClicked(a.Row(kThreeFiles), 0);
                              EXPECT_TRUE(Until([&] { return w.LastFrameTime() == lead; }))
                                  << "read up to the lead: " << w.LastFrameTime() - lead + 1000000;
                              w.slot_btnPauseClicked();
                              still = false;
                              QTest::qWait(300);
                              EXPECT_EQ(w.LastFrameTime(), lead) << "a frame was read while paused";
                              EXPECT_TRUE(w.IsPlaying());
                              w.slot_btnPlayClicked();
                          },
                          [] { return int64_t(0); }, work);
                      velaro_play_hooks::SetClock(nullptr);
                  }
              }),
              0);
    EXPECT_EQ(Snapshot(card), before);
}

std::string CodecName(const Plan& p) { return p.codec; }

// Both exports, then one recording's percentages.
TEST(VelaroV3Export, OneAllAndProgress) {
    Harness h;
    const std::string card = Card();
    ShowAsF(h, card);
    const std::string before = Snapshot(card);
    testsupport::TempDir work("velaro-v3export");
    EXPECT_EQ(h.Run([&](VelaroMain& w) {
                  VelaroV3PlayAccess a(w);
                  VelaroExportAccess x(w);
                  ASSERT_EQ(a.ListRows(), size_t(kRecordings));
                  std::vector<std::string> names;
                  for (int n = 0; n < kRecordings; ++n) {
                      const MY_EVENT_FILE_INFO_EX r = a.Record(n);
                      names.push_back(
                          VelaroExportAccess::VideoBaseName(n + 1, r.dwEventType, int64_t(r.ullStartTime / 1000000))
                              .toStdString() +
                          ".avi");
                  }
                  {
                      SCOPED_TRACE("all");
                      downloadtest::DialogDriver driver(QString::fromStdString(work.file("all")));
                      x.DownloadAll();
                      ASSERT_TRUE(x.WaitIdle());
                      std::vector<std::string> sorted = names;
                      std::sort(sorted.begin(), sorted.end());
                      ASSERT_EQ(downloadtest::FileNames(work.file("all/video")), sorted);
                  }
                  for (int n = 0; n < kRecordings; ++n) {
                      const Plan& p = kPlans[n];
                      const std::string file = work.file("all/video/" + names[size_t(n)]);
                      SCOPED_TRACE(file);
                      const std::string es = work.file("video.es"), voice = work.file("voice.raw");
                      const std::vector<size_t> sizes = Es(card, n, 0, es, voice);
                      if (p.law) avitest::ExpectSound(file);
                      const auto v = avitest::Probe(file, "v:0", "codec_name,width,height,nb_read_frames", "-count_frames");
                      EXPECT_EQ(avitest::Value(v, "codec_name"), CodecName(p));
                      EXPECT_EQ(avitest::Value(v, "width"), std::to_string(p.width));
                      EXPECT_EQ(avitest::Value(v, "height"), std::to_string(p.height));
                      const std::vector<std::string> hashes = avitest::PictureHashes(es, p.codec);
                      ASSERT_FALSE(hashes.empty());
                      EXPECT_EQ(avitest::Value(v, "nb_read_frames"), std::to_string(hashes.size()));
                      EXPECT_EQ(avitest::PictureHashes(file), hashes);
                      // Each video chunk is one payload of the card, not a
                      // byte more or less, through the index and without.
                      const std::vector<std::string> payloads = PayloadHashes(es, sizes);
                      EXPECT_EQ(payloads.size(), hashes.size());
                      for (bool withIndex : {true, false})
                          EXPECT_EQ(avitest::PacketHashes(file, withIndex), payloads) << "index " << withIndex;
                      if (n == kPredicted) {
                          EXPECT_NE(avitest::AviCheck(file, {"counts.odd_chunks"})["counts.odd_chunks"], "0")
                              << "pictures of odd length, each followed by its pad byte";
                      }
                      if (!p.law) continue;
                      const auto s = avitest::Probe(file, "a:0", "codec_name,sample_rate,channels");
                      EXPECT_EQ(avitest::Value(s, "codec_name"), "pcm_s16le");
                      EXPECT_EQ(avitest::Value(s, "sample_rate"), "8000");
                      EXPECT_EQ(avitest::Value(s, "channels"), "1");
                      const Bytes pcm = LawPcm(voice, p.law);
                      const std::string got = avitest::StreamBytes(file, "a:0");
                      // The writer fills the time before a later first
                      // sound frame with silence (the first recording's
                      // first sound frame goes before its key picture).
                      ASSERT_GE(got.size(), pcm.size());
                      const size_t silence = got.size() - pcm.size();
                      EXPECT_LE(silence, n == 0 ? 640u : 0u);
                      EXPECT_GE(got.find_first_not_of('\0'), silence) << "silence first";
                      EXPECT_TRUE(Bytes(got.begin() + long(silence), got.end()) == pcm)
                          << "the sound is not ffmpeg's " << p.law;
                  }
                  {
                      SCOPED_TRACE("the MJPEG mu-law row alone");
                      downloadtest::DialogDriver driver(QString::fromStdString(work.file("one")));
                      x.SetCurrentRow(x.VideoList(), 3);
                      x.DownloadOne();
                      ASSERT_TRUE(x.WaitIdle());
                      ASSERT_EQ(downloadtest::FileNames(work.file("one/video")), std::vector<std::string>{names[3]});
                      EXPECT_EQ(downloadtest::Sha256(work.file("one/video/" + names[3])),
                                downloadtest::Sha256(work.file("all/video/" + names[3])));
                  }
                  {
                      SCOPED_TRACE("percentages of 40 minutes");
                      const std::vector<int> values =
                          a.ExportWithProgress(a.Record(kLong), QString::fromStdString(work.file("progress")));
                      // Frame i of 41 lies at i x 2.5 % of the span; below 1 is 0.
                      std::vector<int> expected;
                      for (int i = 0; i <= 40; ++i) expected.push_back(i * 5 / 2);
                      EXPECT_EQ(values, expected);
                  }
                  {
                      SCOPED_TRACE("a disk that refuses the writes");
                      const int frames = int(
                          a.ExportWithProgress(a.Record(kThreeFiles), QString::fromStdString(work.file("whole"))).size());
                      // Not even the file's head can be written.
                      const std::vector<int32_t> got = avitest::InChildWithFileLimit(100, [&] {
                          const std::vector<int> values =
                              a.ExportWithProgress(a.Record(kThreeFiles), QString::fromStdString(work.file("full")));
                          return std::vector<int32_t>{int32_t(values.size()), a.ExportStopped() ? 1 : 0};
                      });
                      ASSERT_EQ(got.size(), 2u);
                      EXPECT_EQ(got[1], 1) << "the export did not stop";
                      EXPECT_LT(got[0], frames) << "frames went on to the writer after it stopped";
                  }
              }),
              0);
    EXPECT_EQ(Snapshot(card), before);
}

// The card pulled while every recording is exported, and while a
// recording plays (each in a window of its own, the card found at its
// start): both end by themselves, the window goes on.
TEST(VelaroV3Gone, PulledWhileExportingAndPlaying) {
    Harness h;
    testsupport::TempDir work("velaro-v3gone");
    const std::string card = work.file("card");
    ASSERT_EQ(std::system(("cp -a " + Quote(Card()) + " " + Quote(card)).c_str()), 0);
    const std::string pulled = work.file("pulled");
    const std::string before = Snapshot(card);
    auto pull = [&] {
        ShowAsF(h, "");
        ASSERT_EQ(std::rename(card.c_str(), pulled.c_str()), 0);
    };
    auto putBack = [&] {
        ASSERT_EQ(std::rename(pulled.c_str(), card.c_str()), 0);
        ShowAsF(h, card);
    };
    ShowAsF(h, card);
    EXPECT_EQ(h.Run([&](VelaroMain& w) {
                  VelaroV3PlayAccess a(w);
                  VelaroExportAccess x(w);
                  ASSERT_EQ(a.ListRows(), size_t(kRecordings));
                  downloadtest::DialogDriver driver(QString::fromStdString(work.file("out")));
                  x.DownloadAll();
                  pull();
                  EXPECT_TRUE(x.WaitIdle()) << "the export ends by itself";
                  // The recording a menu names, gone with its card: no
                  // dialog, nothing exported.
                  const int dialogs = driver.Dialogs();
                  a.ChooseThenForget(kThreeFiles);
                  x.DownloadVideo();
                  EXPECT_TRUE(x.WaitIdle());
                  EXPECT_EQ(driver.Dialogs(), dialogs);
              }),
              0);
    putBack();
    EXPECT_EQ(h.Run([&](VelaroMain& w) {
                  VelaroV3PlayAccess a(w);
                  ASSERT_EQ(a.ListRows(), size_t(kRecordings));
                  const uint64_t start = a.Record(kThreeFiles).ullStartTime;
                  w.slot_itemVideoDoubleClicked(a.Row(kThreeFiles), 0);
                  ASSERT_TRUE(Until([&] { return w.LastFrameTime() > start; }));
                  pull();
                  EXPECT_TRUE(Until([&] { return !w.IsPlaying(); })) << "the playback ends by itself";
                  int ticks = 0;
                  QTimer timer;
                  QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
                  timer.start(20);
                  EXPECT_TRUE(Until([&] { return ticks > 3; })) << "the GUI goes on";
              }),
              0);
    putBack();
    EXPECT_EQ(Snapshot(card), before);
}

}  // namespace
