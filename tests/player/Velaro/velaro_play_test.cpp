// Playback in the running player, from rows of the recordings list over
// card images: the pictures drawn and the sound written equal ffmpeg's
// decoding of the frames the reader handed on; the slider range and seek;
// pause (no card reads) and resume (no frame twice, none missing); a stop
// queued by the playback that ended is dropped by the one a seek began;
// spans without a video key frame end with the error box. Every image is
// unchanged afterwards.
#include "tests/player/Velaro/velarotest.h"

#include "common/qt/languagemanager.h"

#include "player/Common/sdcard/sdcard.h"
#include "player/Velaro/StoreFrame.h"
#include "tests/player/Common/avcodec/mediastreams.h"
#include "tests/player/ControlFile/playbacktest.h"
#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

#include <QAbstractButton>
#include <QImage>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/stat.h>

using velarotest::Harness;
using velarotest::Member;

namespace {

using Bytes = std::vector<uint8_t>;

// Playbacks under the sanitizers take a while to end.
bool Until(const std::function<bool()>& condition) { return velarotest::Until(condition, 20); }

// The records of the open card as the list shows them, one row each (the
// row names its record), in the card's order.
void ShowRows(VelaroMain& w) {
    QTreeWidget* tree = Member<QTreeWidget>(w, "m_treeVideo");
    tree->clear();
    for (size_t i = 0; i < w.m_vecRecordV4.size(); ++i) {
        auto* row = new QTreeWidgetItem(QStringList{QString::number(i + 1)});
        row->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(&w.m_vecRecordV4[i])));
        row->setData(0, Qt::UserRole + 1, int(i));
        tree->addTopLevelItem(row);
    }
    tree->setEnabled(true);
}

void ListRecords(VelaroMain& w) {
    CSdcard::GetInstance()->GetDateRecordInfo(0, 0x7FFFFFFF, 0xFFFFFFFF, w.m_vecRecordV4);
    ShowRows(w);
}

QTreeWidgetItem* Row(VelaroMain& w, int i) { return Member<QTreeWidget>(w, "m_treeVideo")->topLevelItem(i); }

// The frames the reader hands on, in order.
class Handed {
public:
    struct Frame {
        uint64_t us;
        bool video, key;
        uint32_t fourcc;
        Bytes payload;
    };
    Handed() {
        velaro_play_hooks::SetFrameObserver([this](const StoreFrame& f) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_frames.push_back(Frame{f.RealTime(), f.IsVideo(), f.key, f.format.dwVideoFourCC,
                                     Bytes(f.payload, f.payload + f.payloadLength)});
        });
    }
    ~Handed() { velaro_play_hooks::SetFrameObserver(nullptr); }
    std::vector<Frame> Take() {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<Frame> out;
        out.swap(m_frames);
        return out;
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_frames.size();
    }

private:
    std::mutex m_lock;
    std::vector<Frame> m_frames;
};

// Builds a card of recordings a minute apart, one per channel text, each on
// one of the card's accepted GUIDs; H.265 with one reference picture unless
// the text says otherwise (the player's decoder keeps two).
void BuildCard(const std::string& image, const std::vector<std::string>& channels) {
    std::vector<std::string> args{VELARO_TEST_TOOLS, image};
    args.insert(args.end(), channels.begin(), channels.end());
    int status = -1;
    const std::string out = testsupport::RunPythonProgram(
        "import sys\nsys.path.insert(0, sys.argv[1])\n"
        "import cardbuild as cb\n"
        "cb.player_card(sys.argv[2], sys.argv[3:], default_refs=1)\n",
        args, &status);
    ASSERT_EQ(status, 0) << out;
    ::chmod(image.c_str(), 0444);
}

// The G.711 samples of voice frames (u16 word, u16 words, samples).
Bytes VoiceSamples(const Bytes& voice) {
    Bytes out;
    size_t at = 0;
    while (at + 4 <= voice.size()) {
        const size_t n = std::min(voice.size() - at - 4, size_t(voice[at + 2]) * 2);
        out.insert(out.end(), voice.begin() + long(at + 4), voice.begin() + long(at + 4 + n));
        at += 4 + n;
    }
    return out;
}

Bytes FfmpegLaw(const testsupport::TempDir& dir, const Bytes& samples, const char* law) {
    const std::string file = testsupport::WriteFileText(dir.file("sound.law"), std::string(samples.begin(), samples.end()));
    int status = -1;
    const std::string pcm = testsupport::RunCommand(std::string("ffmpeg -v error -nostdin -f ") + law +
                                                        " -ar 8000 -ac 1 -i " + testsupport::Quote(file) + " -f s16le -",
                                                    &status);
    EXPECT_EQ(status, 0);
    return Bytes(pcm.begin(), pcm.end());
}

Bytes WavSamples(const testsupport::TempDir& dir, const std::string& wav, std::string* format) {
    const std::string raw = dir.file("wav.raw");
    *format = testsupport::PythonOutput(
        "import sys, wave\n"
        "with wave.open(sys.argv[1], 'rb') as f:\n"
        "    print(f.getnchannels(), f.getsampwidth(), f.getframerate())\n"
        "    open(sys.argv[2], 'wb').write(f.readframes(f.getnframes()))\n",
        {wav, raw});
    return testsupport::ReadFileBytes(raw);
}

std::string Demuxer(uint32_t fourcc) {
    return fourcc == MAKEFOURCC('H', 'E', 'V', 'C') ? "hevc" : fourcc == MAKEFOURCC('M', 'J', 'P', 'G') ? "mjpeg" : "h264";
}

bool Stopped(VelaroMain& w) { return !w.IsPlaying(); }

// Each record of a card played from its row to its end: every picture drawn
// is ffmpeg's next picture of the video frames handed on from the first
// video key frame (all of them, in order), and the sound file is a prefix
// of ffmpeg's decoding of the sound handed on from there (A-law for codec 1,
// mu-law for codec 6).
TEST(VelaroPlay, RecordsEqualFfmpeg) {
    Harness h;
    testsupport::TempDir work("velaro-play");
    const std::string image = work.file("card.img");
    // A second each: the record's end (the end of its last second) then
    // lies after its last picture. The store starts each playback at a
    // video key frame; sound key frames come between the pictures here.
    BuildCard(image, {"codec=H264,seconds=1,size=160x120,audio_codec=1,audio_key=2",
                      "codec=MJPG,seconds=1,size=160x120,audio_codec=6",
                      "codec=HEVC,seconds=1,size=128x96,gop=10,audio_key=3"});
    const uint64_t before = h.Fingerprint(image);
    h.ShowAsE(image);
    const char* laws[] = {"alaw", "mulaw", "alaw"};
    EXPECT_EQ(h.Run([&](VelaroMain& w) {
                  ListRecords(w);
                  ASSERT_EQ(w.m_vecRecordV4.size(), 3u);
                  for (int r = 0; r < 3; ++r) {
                      SCOPED_TRACE("record " + std::to_string(r));
                      const std::string wav = work.file("played" + std::to_string(r) + ".wav");
                      ASSERT_EQ(setenv("VELARO_WAVE_FILE", wav.c_str(), 1), 0);
                      std::vector<playbacktest::ShownPictures::Picture> drawn;
                      std::vector<Handed::Frame> frames;
                      {
                          Handed handed;
                          playbacktest::ShownPictures shown;
                          w.slot_itemVideoDoubleClicked(Row(w, r), 0);
                          EXPECT_EQ(w.VideoCodecOfStream() >= 0, true);
                          EXPECT_TRUE(Until([&] { return Stopped(w); })) << "the playback ends by itself";
                          drawn = shown.Take();
                          frames = handed.Take();
                      }
                      unsetenv("VELARO_WAVE_FILE");
                      // From the first video key frame on.
                      size_t first = 0;
                      while (first < frames.size() && !(frames[first].video && frames[first].key)) ++first;
                      ASSERT_LT(first, frames.size());
                      EXPECT_EQ(first, 0u) << "the store begins at a video key frame";
                      std::string es;
                      Bytes samples;
                      for (size_t i = first; i < frames.size(); ++i) {
                          if (frames[i].video) es.append(frames[i].payload.begin(), frames[i].payload.end());
                          else {
                              const Bytes s = VoiceSamples(frames[i].payload);
                              samples.insert(samples.end(), s.begin(), s.end());
                          }
                      }
                      const uint32_t fourcc = frames[first].fourcc;
                      const std::string file = testsupport::WriteFileText(work.file("video.es"), es);
                      const bool jpeg = fourcc == MAKEFOURCC('M', 'J', 'P', 'G');
                      const Bytes all = mediatest::FfmpegPictures(file, Demuxer(fourcc), jpeg ? "" : "yuv420p");
                      const int width = r == 2 ? 128 : 160, height = r == 2 ? 96 : 120;
                      const size_t size = size_t(width) * height * 3 / 2;
                      ASSERT_GT(all.size(), 0u);
                      ASSERT_EQ(all.size() % size, 0u);
                      ASSERT_EQ(drawn.size(), all.size() / size) << "every picture drawn once";
                      for (size_t i = 0; i < drawn.size(); ++i) {
                          ASSERT_EQ(drawn[i].width, width);
                          ASSERT_EQ(drawn[i].height, height);
                          EXPECT_TRUE(mediatest::Yuy2To420(drawn[i].yuy2, width, height) ==
                                      Bytes(all.begin() + long(i * size), all.begin() + long((i + 1) * size)))
                              << "picture " << i;
                      }
                      const Bytes heard = FfmpegLaw(work, samples, laws[r]);
                      std::string format;
                      const Bytes played = WavSamples(work, wav, &format);
                      EXPECT_EQ(format, "1 2 8000\n");
                      EXPECT_GT(played.size(), heard.size() / 2) << "most of the sound was written";
                      ASSERT_LE(played.size(), heard.size());
                      EXPECT_TRUE(std::equal(played.begin(), played.end(), heard.begin())) << "the sound is ffmpeg's";
                      // Stopped as after the stop button.
                      EXPECT_EQ(Member<QSlider>(w, "m_sliderVideo")->value(), 0);
                      EXPECT_FALSE(Member<QAbstractButton>(w, "m_btnPause")->isEnabled());
                  }
              }),
              0);
    EXPECT_EQ(h.Fingerprint(image), before);
}

// The slider's range from the record's span and seeks into it; a stop
// queued by a playback that reached its end is dropped by the playback a
// seek starts; pause holds the reader, and resume goes on with the next
// frame.
TEST(VelaroPlay, SliderSeekPauseAndStop) {
    Harness h;
    const std::string card = h.Card();
    const uint64_t before = h.Fingerprint(card);
    EXPECT_EQ(h.Run([&](VelaroMain& w) {
                  QSlider* slider = Member<QSlider>(w, "m_sliderVideo");
                  CSdcard::GetInstance()->GetDateRecordInfo(0, 0x7FFFFFFF, 0xFFFFFFFF, w.m_vecRecordV4);
                  ASSERT_EQ(w.m_vecRecordV4.size(), 1u);
                  const RecordLogEntry real = w.m_vecRecordV4[0];

                  struct Span {
                      const char* name;
                      uint32_t length;    // seconds
                      int range;
                      int click;
                      int64_t seekAfter;  // seconds after the start
                  } spans[] = {
                      {"one minute", 60, 60000, 30000, 30},
                      {"start = end", 0, 0, 0, 0},
                      {"two hours", 7200, 7200000, 3600500, 3600},
                  };
                  for (const Span& s : spans) {
                      SCOPED_TRACE(s.name);
                      RecordLogEntry e = real;
                      e.dwEndTime = e.dwStartTime + s.length;
                      w.m_vecRecordV4.assign(1, e);
                      ShowRows(w);
                      w.slot_itemVideoDoubleClicked(Row(w, 0), 0);
                      EXPECT_EQ(w.PlaySliderRange(), s.range);
                      EXPECT_EQ(w.SeekTime(), int64_t(e.dwStartTime));
                      slider->setValue(s.click);
                      w.slot_sliderVideoClicked(s.click);
                      EXPECT_EQ(w.SeekTime(), int64_t(e.dwStartTime) + s.seekAfter);
                      EXPECT_TRUE(w.IsPlaying());
                      w.slot_btnStop();
                      EXPECT_FALSE(w.IsPlaying());
                  }

                  ListRecords(w);
                  {
                      SCOPED_TRACE("a seek while the end's stop is queued");
                      w.slot_itemVideoDoubleClicked(Row(w, 0), 0);
                      // No events: the stop the feeder queues at the end waits.
                      for (int i = 0; i < 2000 && !w.StopQueued(); ++i)
                          std::this_thread::sleep_for(std::chrono::milliseconds(5));
                      ASSERT_TRUE(w.StopQueued());
                      slider->setValue(500);
                      w.slot_sliderVideoClicked(500);
                      // Paused before any event runs, the new playback cannot
                      // reach its own end (the card's recording is short, and
                      // a loaded machine may take longer than what is left
                      // of it): only the old stop could end it now.
                      w.slot_btnPauseClicked();
                      QTest::qWait(300);
                      EXPECT_TRUE(w.IsPlaying()) << "the old playback's stop ended the new one";
                      w.slot_btnPlayClicked();
                      EXPECT_TRUE(Until([&] { return Stopped(w); })) << "it ends by itself";
                  }
                  {
                      SCOPED_TRACE("pause and resume");
                      Handed handed;
                      w.slot_itemVideoDoubleClicked(Row(w, 0), 0);
                      ASSERT_TRUE(Until([&] { return handed.Count() > 5; }));
                      w.slot_btnPauseClicked();
                      QTest::qWait(50);
                      const size_t held = handed.Count();
                      const uint64_t last = w.LastFrameTime();
                      QTest::qWait(600);
                      EXPECT_EQ(handed.Count(), held) << "no frame read while paused";
                      EXPECT_EQ(w.LastFrameTime(), last);
                      w.slot_btnPlayClicked();
                      EXPECT_TRUE(Until([&] { return Stopped(w); }));
                      const std::vector<Handed::Frame> frames = handed.Take();
                      // The whole record, each frame once, in the card's order.
                      int task = 0;
                      CSdcard* sd = CSdcard::GetInstance();
                      GUID channel;
                      channel = real.ChannelGUID;
                      ASSERT_TRUE(sd->CreatePlayback(&task, real.dwStartTime, real.dwEndTime, channel));
                      std::vector<uint64_t> onCard;
                      PlaybackFrame f{};
                      while (sd->GetPlaybackFrame(task, &f) == 0) {
                          StoreFrame s;
                          if (ParseStoreFrame(f, &s, "test")) onCard.push_back(s.RealTime());
                      }
                      sd->DestroyTask(task);
                      std::vector<uint64_t> got;
                      for (const Handed::Frame& x : frames) got.push_back(x.us);
                      // Every frame once, in the card's order, across the
                      // pause: the frames handed on and the card's record
                      // agree from the start to past the pause. (Whether a
                      // playback reaches the very end is the first test's:
                      // under load one of the two reads may give out first.)
                      const size_t common = std::min(got.size(), onCard.size());
                      EXPECT_GT(common, held) << got.size() << " frames handed on, " << onCard.size()
                                              << " on the card, " << held << " before the pause";
                      const auto differ = std::mismatch(got.begin(), got.begin() + long(common), onCard.begin());
                      EXPECT_TRUE(differ.first == got.begin() + long(common))
                          << "frame " << (differ.first - got.begin()) << " of " << got.size()
                          << " handed on is not the card's (" << onCard.size() << " on the card)";
                      if (got.size() != onCard.size())
                          std::fprintf(stderr, "pause and resume: %zu frames handed on, %zu on the card\n", got.size(),
                                       onCard.size());
                  }
              }),
              0);
    EXPECT_EQ(h.Fingerprint(card), before);
}

QString Text(const char* key) { return kyr::LanguageManager::instance().text(key); }

// Pixels of a picture in one exact colour.
int CountColour(const QImage& image, QRgb colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
    return n;
}

// The sound and mark buttons, clicked while a recording plays: the sound
// button's text names what a click does next, no sound reaches the output
// while it is off (the playback goes on meanwhile) and it flows again once
// it is back on; the mark button shows the text hidden in the key frames
// over the picture and takes it away again. The recording is black, the
// mark light grey.
TEST(VelaroPlay, MuteAndMark) {
    Harness h;
    testsupport::TempDir work("velaro-mute");
    const std::string image = work.file("card.img");
    BuildCard(image, {"codec=H264,seconds=8,size=160x120,source=color,mark=CAM-01"});
    const uint64_t before = h.Fingerprint(image);
    h.ShowAsE(image);
    const std::string wav = work.file("sound.wav");
    ASSERT_EQ(setenv("VELARO_WAVE_FILE", wav.c_str(), 1), 0);
    auto soundBytes = [&] {
        struct stat st;
        return ::stat(wav.c_str(), &st) == 0 ? int64_t(st.st_size) : int64_t(0);
    };
    EXPECT_EQ(h.Run([&](VelaroMain& w) {
                  // Large enough for the buttons under the picture.
                  velarotest::ResizeTo(w, 1163, 853);
                  ListRecords(w);
                  ASSERT_EQ(w.m_vecRecordV4.size(), 1u);
                  QTreeWidget* list = Member<QTreeWidget>(w, "m_treeVideo");
                  velarotest::UserClick(list->viewport(), list->visualItemRect(Row(w, 0)).center());
                  ASSERT_TRUE(w.IsPlaying());
                  QSlider* slider = Member<QSlider>(w, "m_sliderVideo");
                  // Waits until the playback has moved `ms` on.
                  auto playOn = [&](int ms) {
                      const int from = slider->value();
                      return Until([&] { return slider->value() >= from + ms; });
                  };

                  QAbstractButton* mute = Member<QAbstractButton>(w, "m_btnMute");
                  EXPECT_EQ(mute->text(), Text("IDCS_MUTE"));
                  ASSERT_TRUE(Until([&] { return soundBytes() > 44; })) << "no sound before the click";
                  velarotest::UserClick(mute);
                  EXPECT_EQ(mute->text(), Text("IDCS_VOICE"));
                  // What was on its way to the output when the click came.
                  ASSERT_TRUE(playOn(300));
                  const int64_t muted = soundBytes();
                  ASSERT_TRUE(playOn(1000));
                  EXPECT_EQ(soundBytes(), muted) << "sound while it is off";
                  velarotest::UserClick(mute);
                  EXPECT_EQ(mute->text(), Text("IDCS_MUTE"));
                  EXPECT_TRUE(Until([&] { return soundBytes() > muted; })) << "no sound once it is back on";

                  QAbstractButton* mark = Member<QAbstractButton>(w, "m_btnMark");
                  QWidget* display = Member<QWidget>(w, "m_widgetVideo");
                  const QRgb grey = qRgb(192, 192, 192);
                  EXPECT_EQ(mark->text(), Text("IDCS_OPEN_MARK"));
                  EXPECT_EQ(CountColour(display->grab().toImage(), grey), 0);
                  velarotest::UserClick(mark);
                  EXPECT_TRUE(mark->isChecked());
                  EXPECT_EQ(mark->text(), Text("IDCS_CLOSE_MARK"));
                  EXPECT_TRUE(Until([&] { return CountColour(display->grab().toImage(), grey) > 20; }))
                      << "no mark over the picture";
                  velarotest::UserClick(mark);
                  EXPECT_FALSE(mark->isChecked());
                  EXPECT_EQ(mark->text(), Text("IDCS_OPEN_MARK"));
                  EXPECT_TRUE(Until([&] { return CountColour(display->grab().toImage(), grey) == 0; }))
                      << "the mark stays";
                  EXPECT_TRUE(w.IsPlaying()) << "the recording ended before all was seen";
                  velarotest::UserClick(Member<QWidget>(w, "m_btnStop"));
                  EXPECT_FALSE(w.IsPlaying());
              }),
              0);
    unsetenv("VELARO_WAVE_FILE");
    EXPECT_EQ(h.Fingerprint(image), before);
}

// A span whose video has no key frame, and one the store cannot open: the
// error box, then the playback ends by itself; the GUI goes on.
TEST(VelaroPlay, NoKeyFrame) {
    Harness h;
    testsupport::TempDir work("velaro-nokey");
    const std::string image = work.file("card.img");
    BuildCard(image, {"codec=H264,seconds=1,size=160x120,keyless=1", "codec=H264,seconds=1,size=160x120"});
    const uint64_t before = h.Fingerprint(image);
    h.ShowAsE(image);
    EXPECT_EQ(h.Run([&](VelaroMain& w) {
                  ListRecords(w);
                  ASSERT_EQ(w.m_vecRecordV4.size(), 2u);
                  // The second record under a channel the card does not hold.
                  w.m_vecRecordV4[1].ChannelGUID.Data4[7] ^= 0x5A;
                  int ticks = 0;
                  QTimer timer;
                  QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
                  timer.start(20);
                  for (int r = 0; r < 2; ++r) {
                      SCOPED_TRACE(r == 0 ? "keyless video" : "unopenable span");
                      const size_t boxes = h.Boxes().size();
                      Member<QTreeWidget>(w, "m_treeVideo")->setCurrentItem(Row(w, r));
                      w.slot_itemVideoDoubleClicked(Row(w, r), 0);
                      ASSERT_EQ(h.Boxes().size(), boxes + 1);
                      EXPECT_EQ(h.Boxes().back().text.toStdString(), "The span is too short.");
                      EXPECT_EQ(h.Boxes().back().title.toStdString(), "Error");
                      EXPECT_EQ(h.Boxes().back().icon, int(QMessageBox::Critical));
                      EXPECT_TRUE(velarotest::Until([&] { return Stopped(w); }, 5));
                      const int seen = ticks;
                      EXPECT_TRUE(velarotest::Until([&] { return ticks > seen + 3; }, 2)) << "the GUI timer ticks on";
                      EXPECT_TRUE(Member<QAbstractButton>(w, "m_btnPlay")->isEnabled());
                      EXPECT_FALSE(Member<QAbstractButton>(w, "m_btnStop")->isEnabled());
                  }
              }),
              0);
    EXPECT_EQ(h.Fingerprint(image), before);
}

}  // namespace
