// The export manager fed as the main window feeds it: which frames it takes,
// where its files go and what they are named, where it splits them, the
// silence it puts into pauses of the sound, the frame rate it declares, and
// how it refuses a folder on the card. Files are judged by avicheck.py and
// ffprobe, the sound's zero runs by Python.
#include "platform/drives/drivetable.h"
#include "player/ControlFile/recordmanager.h"
#include "tests/player/ControlFile/avitest.h"
#include "tests/player/ControlFile/recordtest.h"
#include "tests/support/command.h"
#include "tests/support/mbrimage.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

namespace {

using namespace recordtest;
using avitest::AviCheck;
using avitest::ExpectSound;
using avitest::FakeH264;
using avitest::Frame;
using avitest::PcmFrame;
namespace fs = std::filesystem;

// "YYYYMMDDhhmmssmmm" of a time, shifted by `offsetHours` from UTC: the
// tests run in Shanghai (UTC+8 all year), so local names are UTC + 8 h.
std::string NameOf(uint64_t us, int offsetHours) {
    const std::time_t seconds = static_cast<std::time_t>(us / 1000000) + offsetHours * 3600;
    std::tm t{};
    gmtime_r(&seconds, &t);
    char text[64];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%03d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec, int(us % 1000000 / 1000));
    return text;
}
std::string UtcName(uint64_t us) { return NameOf(us, 0); }
std::string LocalName(uint64_t us) { return NameOf(us, 8); }

std::string BaseName(const std::string& path) { return fs::path(path).stem().string(); }

TEST(ExportSetting, TestsRunInShanghai) {
    const char* tz = std::getenv("TZ");
    ASSERT_TRUE(tz && std::string(tz) == "Asia/Shanghai") << "the names of split files depend on it";
}

// --- Which frames are taken -------------------------------------------------

// Nothing is written before a key picture that brings a video format; sound
// before it is dropped too, and so is a kind the manager does not know.
TEST_F(ExportTest, FramesBeforeTheFirstKeyPictureWithAFormatAreIgnored) {
    CRecordManager manager;
    const BITMAPINFOHEADER video = H264Format();
    const WAVEFORMATEX audio = avitest::Pcm8k();
    const Frame key{FakeH264(1000, true), true, true, T0};
    EXPECT_EQ(Input(manager, key, video, audio), RECORD_INPUT_IGNORED) << "before Initial";
    Start(manager, out(), "first");

    const BYTE byte = 1;
    const struct {
        const char* what;
        Frame frame;
        BITMAPINFOHEADER video;
        int result;
    } steps[] = {
        {"sound first", {PcmFrame(0), false, false, T0}, video, RECORD_INPUT_IGNORED},
        {"a picture that is no key", {FakeH264(900, false), true, false, T0}, video, RECORD_INPUT_IGNORED},
        {"a key picture without a format", key, BITMAPINFOHEADER{}, RECORD_INPUT_IGNORED},
        {"the key picture with its format", {FakeH264(1000, true), true, true, T0 + kPeriodUs}, video,
         RECORD_INPUT_TAKEN},
        {"the next picture", {FakeH264(900, false), true, false, T0 + 2 * kPeriodUs}, video, RECORD_INPUT_TAKEN},
        {"sound", {PcmFrame(1), false, false, T0 + kPeriodUs}, video, RECORD_INPUT_TAKEN},
    };
    for (const auto& s : steps) EXPECT_EQ(Input(manager, s.frame, s.video, audio), s.result) << s.what;
    EXPECT_EQ(manager.InputData(0, &byte, 5, 1, T0 + 3 * kPeriodUs, &video, &audio), RECORD_INPUT_IGNORED)
        << "an unknown kind";
    EXPECT_EQ(manager.InputData(0, &byte, RECORD_KIND_AUDIO, -1, T0 + 3 * kPeriodUs, &video, &audio),
              RECORD_INPUT_IGNORED)
        << "a negative length";
    EXPECT_EQ(manager.InputData(0, nullptr, RECORD_KIND_AUDIO, 4, T0 + 3 * kPeriodUs, &video, &audio),
              RECORD_INPUT_IGNORED)
        << "no data";
    EXPECT_TRUE(manager.CloseFile());

    ASSERT_EQ(Exported(), std::vector<std::string>{out() + "/video/first.avi"});
    auto v = ExpectSound(Exported()[0], {"counts.video_chunks", "counts.key_video_chunks", "counts.audio_bytes",
                                         "streams.0.strf.biCompression"});
    EXPECT_EQ(v["counts.video_chunks"], "2");
    EXPECT_EQ(v["counts.key_video_chunks"], "1");
    EXPECT_EQ(v["counts.audio_bytes"], "640");
    EXPECT_EQ(v["streams.0.strf.biCompression"], "H264");

    // Taken but not written while the export does not run.
    CRecordManager idle;
    ASSERT_EQ(idle.Initial(Wide(dir.file("idle")).c_str(), L"", 25, 1), 1);
    EXPECT_EQ(InputAll(idle, Recording(3, 3, 500, true)), std::vector<int>(6, RECORD_INPUT_TAKEN));
    EXPECT_FALSE(fs::exists(dir.file("idle")));
}

// --- Names and folders ----------------------------------------------------

// The first file bears the name set for it, else the UTC time of its first
// frame; the name is used once. Files go to <path>/video[/<sub-folder>].
TEST_F(ExportTest, FilesAreNamedAndPlacedInTheVideoFolder) {
    const struct {
        const char* what;
        std::string path;  // the record path given
        const char* sub;
        const char* name;  // set before the export
        std::string file;  // expected, under out()
    } cases[] = {
        {"no name", out(), "", "", "video/" + UtcName(T0) + ".avi"},
        {"a name", out(), "", "cam 1 (2)", "video/cam 1 (2).avi"},
        {"a sub-folder, the path ending in '/'", out() + "/", "cam1", "x", "video/cam1/x.avi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(out());
        CRecordManager manager;
        Start(manager, c.path, c.name, c.sub);
        EXPECT_EQ(InputAll(manager, Recording(5, 5, 800, true)), std::vector<int>(10, RECORD_INPUT_TAKEN));
        EXPECT_TRUE(manager.CloseFile());
        ASSERT_TRUE(fs::exists(out() + "/" + c.file));
        ExpectSound(out() + "/" + c.file);
        // The next frames open the next file, named by their time.
        const uint64_t later = T0 + 60000000;
        EXPECT_EQ(InputAll(manager, Recording(5, 5, 800, true, later)), std::vector<int>(10, RECORD_INPUT_TAKEN));
        EXPECT_TRUE(manager.CloseFile());
        const std::string folder = fs::path(out() + "/" + c.file).parent_path().string();
        EXPECT_TRUE(fs::exists(folder + "/" + UtcName(later) + ".avi"));
        EXPECT_EQ(testsupport::FilesIn(folder, ".avi").size(), 2u);
    }
}

// A file named after a time gets "_2", "_3" ... while the name is taken.
TEST_F(ExportTest, TimedFilesDoNotReplaceEachOther) {
    CRecordManager manager;
    Start(manager, out());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(manager.OpenTimedFile(T0));
        EXPECT_TRUE(manager.CloseFile());
    }
    const std::string stamp = LocalName(T0).substr(0, 14);
    EXPECT_EQ(Exported(), (std::vector<std::string>{out() + "/video/" + stamp + ".avi",
                                                    out() + "/video/" + stamp + "_2.avi",
                                                    out() + "/video/" + stamp + "_3.avi"}));
    EXPECT_EQ(manager.GetRecordFolder(), Wide(out() + "/"));
}

// Without a record path the export goes to the documents folder, made
// when it is missing.
TEST_F(ExportTest, AnEmptyRecordPathExportsIntoTheDocumentsFolder) {
    const std::string documents = dir.file("Documents of mine");
    ::setenv("XDG_DOCUMENTS_DIR", documents.c_str(), 1);
    CRecordManager manager;
    Start(manager, "", "evening");
    EXPECT_TRUE(manager.CheckDiskSpace());
    EXPECT_EQ(manager.GetRecordPath(), Wide(documents));
    EXPECT_EQ(InputAll(manager, Recording(3, 3, 500, true)), std::vector<int>(6, RECORD_INPUT_TAKEN));
    EXPECT_TRUE(manager.CloseFile());
    ::unsetenv("XDG_DOCUMENTS_DIR");
    ASSERT_TRUE(fs::exists(documents + "/video/evening.avi"));
    ExpectSound(documents + "/video/evening.avi");
}

// --- Splitting -------------------------------------------------------------

// The main configuration's "RecordMaxFileSize" in MiB, at most 2048; what
// is not above 0 keeps the 2 GiB.
TEST_F(ExportTest, TheMaximumFileSizeComesFromTheConfiguration) {
    const struct {
        const char* text;
        int megabytes;
    } cases[] = {{"", 2048}, {"0", 2048}, {"-5", 2048}, {"1", 1}, {"100", 100},
                 {"2048", 2048}, {"2049", 2048}, {"5000", 2048}, {"0x10", 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SetMaxFileSizeText(c.text);
        CRecordManager manager;
        Start(manager, out(), "", "", 30);
        std::string last;
        for (const std::string& line : testsupport::Lines(LogText()))
            if (line.find("maxFileSize: ") != std::string::npos) last = line;
        EXPECT_NE(last.find("maxFileSize: " + std::to_string(c.megabytes) + "MB, maxFrameRate: 30"),
                  std::string::npos)
            << last;
    }
}

// The numbers of the pictures of an export of Recording(): their fill byte
// less 0x10.
std::vector<int> PictureNumbers(const std::string& avi) {
    const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(avi);
    const std::vector<std::string> ids = testsupport::Lines(avitest::AviList(avi, "chunks.*.id"));
    const std::vector<std::string> offsets = testsupport::Lines(avitest::AviList(avi, "chunks.*.offset"));
    std::vector<int> numbers;
    for (size_t i = 0; i < ids.size() && i < offsets.size(); ++i) {
        if (ids[i].find("00d") == std::string::npos) continue;
        const size_t at = std::stoul(offsets[i]) + 8 + 5;
        numbers.push_back(at < bytes.size() ? bytes[at] - 0x10 : -1);
    }
    return numbers;
}

// RecordMaxFileSize 1: a file that has reached 1 MiB ends with the next key
// picture, which starts the next file again; each further piece bears the
// local time of that key picture.
TEST_F(ExportTest, SplitsEndAndStartOnTheSameKeyPicture) {
    SetMaxFileSizeText("1");
    CRecordManager manager;
    Start(manager, out(), "export");
    const int count = 150, gop = 10;
    const std::vector<Frame> frames = Recording(count, gop, 20000, true);
    EXPECT_EQ(InputAll(manager, frames), std::vector<int>(2 * count, RECORD_INPUT_TAKEN));
    EXPECT_TRUE(manager.CloseFile());

    std::vector<std::string> files = Exported();
    ASSERT_GE(files.size(), 3u);
    // The first file's name sorts after the times of the others.
    ASSERT_EQ(files.back(), out() + "/video/export.avi");
    files.insert(files.begin(), files.back());
    files.pop_back();
    std::vector<std::string> keyNames;
    for (int i = 0; i < count; i += gop) keyNames.push_back(LocalName(T0 + uint64_t(i) * kPeriodUs));
    size_t pictures = 0;
    int lastPicture = -1;
    for (size_t n = 0; n < files.size(); ++n) {
        SCOPED_TRACE(files[n]);
        auto v = ExpectSound(files[n], {"counts.video_chunks", "chunks.0.id", "file_size"});
        EXPECT_EQ(v["chunks.0.id"], "00db") << "every piece starts with a key picture";
        pictures += std::stoul(v["counts.video_chunks"]);
        if (n + 1 < files.size()) {
            EXPECT_GE(std::stoul(v["file_size"]), 1048576u);
        }
        if (n > 0) {
            EXPECT_NE(std::find(keyNames.begin(), keyNames.end(), BaseName(files[n])), keyNames.end())
                << BaseName(files[n]) << " is no key picture's local time";
        }
        // The pictures tell their number by their fill byte: the key picture
        // that starts a piece is the one that ended the piece before.
        const std::vector<int> numbers = PictureNumbers(files[n]);
        ASSERT_FALSE(numbers.empty());
        if (n > 0) {
            EXPECT_EQ(numbers.front(), lastPicture);
        }
        EXPECT_EQ(numbers.front() % gop, 0);
        lastPicture = numbers.back();
    }
    EXPECT_EQ(lastPicture, count - 1);
    EXPECT_EQ(pictures, count + files.size() - 1) << "each split key picture stands in two files";
}

// --- Sound -------------------------------------------------------------------

// Lengths of the runs of zero bytes (64 or more) in the exported sound, in
// order, counted by Python.
std::vector<size_t> ZeroRuns(const std::string& avi, const testsupport::TempDir& dir) {
    const std::string raw = dir.file("sound.raw");
    testsupport::RunCommand("ffmpeg -v error -nostdin -y -i " + testsupport::Quote(avi) +
                            " -map 0:a -c copy -f data " + testsupport::Quote(raw));
    const std::string printed = testsupport::PythonOutput(R"(
import re, sys
data = open(sys.argv[1], "rb").read()
print(" ".join(str(len(m.group())) for m in re.finditer(rb"\x00{64,}", data)))
)",
                                                          {raw});
    std::vector<size_t> runs;
    std::istringstream in(printed);
    for (size_t n; in >> n;) runs.push_back(n);
    return runs;
}

// Pictures for the case's seconds; sound every 40 ms except where the case
// leaves it out or moves it. The silence put in: a pause as long as it is,
// but at most 10 s; sound that goes back in time puts none in and leaves the
// padding of later pauses as it was.
TEST_F(ExportTest, PausesOfTheSoundAreFilledWithSilence) {
    constexpr uint64_t S = 1000000;
    const struct {
        const char* what;
        uint64_t seconds;
        std::function<bool(uint64_t)> sounds;   // sound at this offset from T0?
        std::function<uint64_t(uint64_t)> moved; // the time it bears
        std::vector<size_t> runs;
    } cases[] = {
        {"a pause of 3 s", 20, [](uint64_t t) { return t < 4 * S || t >= 7 * S; }, [](uint64_t t) { return t; },
         {48000}},
        {"a pause of 30 s", 40, [](uint64_t t) { return t < 4 * S || t >= 34 * S; }, [](uint64_t t) { return t; },
         {160000}},
        {"sound that starts 15 s late", 20, [](uint64_t t) { return t >= 15 * S; }, [](uint64_t t) { return t; },
         {160000}},
        {"sound 5 s back in time, then a pause of 3 s", 20,
         [](uint64_t t) { return t < 10 * S || t >= 13 * S; },
         [](uint64_t t) { return t == 8 * S ? t - 5 * S : t; }, {48000}},
        // One sound long after the key picture, as a damaged time gives it:
        // 3.2 days once wrapped a 32-bit count of the pause past its 10 s
        // (at 16000 bytes a second) into 4 GiB of silence.
        {"one sound 3.2 days after the key picture", 1, [](uint64_t t) { return t == 0; },
         [](uint64_t t) { return t + 276480 * S; }, {160000}},
        {"one sound a millisecond before that count wrapped", 1, [](uint64_t t) { return t == 0; },
         [](uint64_t t) { return t + 268445455000ull; }, {160000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(out());
        CRecordManager manager;
        Start(manager, out(), "sound");
        std::vector<Frame> frames;
        for (uint64_t t = 0; t < c.seconds * S; t += kPeriodUs) {
            const int i = int(t / kPeriodUs);
            frames.push_back({FakeH264(200, i % 25 == 0), true, i % 25 == 0, T0 + t});
            if (c.sounds(t)) frames.push_back({PcmFrame(i), false, false, T0 + c.moved(t)});
        }
        for (int r : InputAll(manager, frames)) ASSERT_EQ(r, RECORD_INPUT_TAKEN);
        EXPECT_TRUE(manager.CloseFile());
        ASSERT_EQ(Exported().size(), 1u);
        const std::vector<size_t> runs = ZeroRuns(Exported()[0], dir);
        ASSERT_EQ(runs.size(), c.runs.size()) << testing::PrintToString(runs);
        for (size_t i = 0; i < runs.size(); ++i) EXPECT_NEAR(double(runs[i]), double(c.runs[i]), 640.0);
    }
}

// --- Frame rate ----------------------------------------------------------

// The rate declared at close: the pictures' intervals over the time they
// span, to the nearest whole rate, at least 1. Fewer than three pictures
// leave the rate the file was opened with.
TEST_F(ExportTest, TheFrameRateComesFromThePictureTimes) {
    const struct {
        const char* what;
        int count;
        std::vector<uint64_t> intervals;  // used in turn
        int pal;
        uint32_t rate, scale, microSecPerFrame;
    } cases[] = {
        {"25 pictures in 0.96 s", 25, {40000}, 1, 25, 1, 40000},
        {"250 pictures at 25 a second", 250, {40000}, 1, 25, 1, 40000},
        {"uneven intervals around 40 ms", 100, {37000, 43000, 41000, 39000}, 1, 25, 1, 40000},
        {"30 a second", 90, {33333, 33333, 33334}, 1, 30, 1, 33333},
        {"12.5 a second", 40, {80000}, 1, 13, 1, 76923},
        {"one picture in 5 s", 3, {5000000}, 1, 1, 1, 1000000},
        {"two pictures", 2, {40000}, 1, 25, 1, 40000},
        {"NTSC at 30 a second", 90, {33333, 33333, 33334}, 0, 30030, 1001, 33333},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(out());
        CRecordManager manager;
        Start(manager, out(), "rate", "", 25, c.pal);
        // The sound format comes first, so that the file opens at once.
        ASSERT_EQ(Input(manager, {PcmFrame(0), false, false, T0}, H264Format(), avitest::Pcm8k()),
                  RECORD_INPUT_IGNORED);
        uint64_t t = T0;
        for (int i = 0; i < c.count; ++i) {
            ASSERT_EQ(Input(manager, {FakeH264(300, i % 25 == 0), true, i % 25 == 0, t}, H264Format(),
                            avitest::Pcm8k()),
                      RECORD_INPUT_TAKEN);
            t += c.intervals[i % c.intervals.size()];
        }
        EXPECT_TRUE(manager.CloseFile());
        ASSERT_EQ(Exported().size(), 1u);
        auto v = ExpectSound(Exported()[0],
                             {"streams.0.strh.dwRate", "streams.0.strh.dwScale", "avih.dwMicroSecPerFrame"});
        EXPECT_EQ(v["streams.0.strh.dwRate"], std::to_string(c.rate));
        EXPECT_EQ(v["streams.0.strh.dwScale"], std::to_string(c.scale));
        EXPECT_EQ(v["avih.dwMicroSecPerFrame"], std::to_string(c.microSecPerFrame));
    }
}

// --- The sound format -------------------------------------------------------

// Without a sound format the first file waits five frames for one (each
// logged), then opens with the default format on the sixth and takes the
// frames kept meanwhile. A sound format that comes while waiting opens it
// at once. The count is one for the whole program and starts again with
// every file opened.
TEST_F(ExportTest, AMissingSoundFormatHoldsTheFirstFileBackForFiveFrames) {
    CRecordManager manager;
    const std::vector<Frame> frames = Recording(8, 25, 700, false);
    Start(manager, out(), "in time");
    EXPECT_EQ(Input(manager, frames[0], H264Format(), WAVEFORMATEX{}), RECORD_INPUT_TAKEN);
    EXPECT_EQ(Input(manager, {PcmFrame(0), false, false, T0}, H264Format(), avitest::Pcm8k()), RECORD_INPUT_TAKEN);
    ASSERT_EQ(Exported(), std::vector<std::string>{out() + "/video/in time.avi"});
    EXPECT_TRUE(manager.CloseFile());
    fs::remove_all(out());

    const int logged = LogCount("waiting for nSamplesPerSec change");
    Start(manager, out(), "late");
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Input(manager, frames[i], H264Format(), WAVEFORMATEX{}), RECORD_INPUT_TAKEN);
        EXPECT_TRUE(Exported().empty()) << "frame " << i;
    }
    EXPECT_EQ(LogCount("waiting for nSamplesPerSec change"), logged + 5);
    for (int i = 5; i < 8; ++i) EXPECT_EQ(Input(manager, frames[i], H264Format(), WAVEFORMATEX{}), RECORD_INPUT_TAKEN);
    EXPECT_EQ(LogCount("waiting for nSamplesPerSec change"), logged + 5);
    ASSERT_EQ(Exported().size(), 1u);
    EXPECT_TRUE(manager.CloseFile());
    auto v = ExpectSound(Exported()[0], {"counts.video_chunks", "streams.1.strf.nSamplesPerSec",
                                         "streams.1.strf.nChannels", "streams.1.strf.cbSize"});
    EXPECT_EQ(v["counts.video_chunks"], "8");
    EXPECT_EQ(v["streams.1.strf.nSamplesPerSec"], "8000");
    EXPECT_EQ(v["streams.1.strf.nChannels"], "1");
    EXPECT_EQ(v["streams.1.strf.cbSize"], "1") << "the writer's own default";
}

// --- Ending ----------------------------------------------------------------

// Deleting the manager, or starting the next export over an open file,
// finishes that file.
TEST_F(ExportTest, AnOpenFileIsFinishedWhenTheExportGoes) {
    {
        CRecordManager manager;
        Start(manager, out(), "deleted");
        InputAll(manager, Recording(50, 25, 400, true));
    }
    auto v = ExpectSound(out() + "/video/deleted.avi", {"counts.video_chunks", "streams.0.strh.dwRate"});
    EXPECT_EQ(v["counts.video_chunks"], "50");
    EXPECT_EQ(v["streams.0.strh.dwRate"], "25");

    CRecordManager manager;
    Start(manager, out(), "replaced");
    InputAll(manager, Recording(10, 25, 400, true));
    Start(manager, out(), "next");
    ExpectSound(out() + "/video/replaced.avi");
    manager.Quit();
    EXPECT_EQ(manager.GetRecordPath(), L"");
    EXPECT_EQ(InputAll(manager, Recording(3, 3, 400, true)), std::vector<int>(6, RECORD_INPUT_IGNORED));
}

// --- Write failures ---------------------------------------------------------

// What an export did in a child process whose files may not grow past
// `limit` bytes.
struct LimitedExport {
    std::vector<int> results;  // of InputData, in order
    int closed = -1;           // CloseFile's result at the end
};

LimitedExport RunLimited(const std::string& folder, uint64_t limit, const std::vector<Frame>& frames) {
    const std::vector<int32_t> report = avitest::InChildWithFileLimit(limit, [&] {
        std::vector<int32_t> r;
        CRecordManager manager;
        manager.Initial(Wide(folder).c_str(), L"", 25, 1);
        manager.SetFileName(L"export");
        manager.StartRecord();
        for (const Frame& f : frames) r.push_back(Input(manager, f, H264Format(), avitest::Pcm8k()));
        r.push_back(manager.CloseFile() ? 1 : 0);
        return r;
    });
    LimitedExport run;
    if (report.size() != frames.size() + 1) return run;
    run.results.assign(report.begin(), report.end() - 1);
    run.closed = report.back();
    return run;
}

// A write the disk refuses, at a frame or when a file is closed, ends the
// export as a file that cannot be opened does: InputData gives 2 for the
// frame, an error is logged, and nothing more is written: the later frames
// are only taken. A failure when the last file is closed is CloseFile's.
TEST_F(ExportTest, ARefusedWriteEndsTheExport) {
    const std::vector<Frame> frames = Recording(150, 10, 20000, true);  // 3 MiB
    // The sizes the files have when nothing is refused.
    const LimitedExport whole = RunLimited(out(), 1ull << 40, frames);
    ASSERT_EQ(whole.results, std::vector<int>(frames.size(), RECORD_INPUT_TAKEN));
    ASSERT_EQ(whole.closed, 1);
    const uint64_t wholeSize = fs::file_size(out() + "/video/export.avi");
    SetMaxFileSizeText("1");
    fs::remove_all(out());
    const LimitedExport split = RunLimited(out(), 1ull << 40, frames);
    ASSERT_EQ(split.closed, 1);
    const uint64_t firstPiece = fs::file_size(out() + "/video/export.avi");
    ASSERT_GT(Exported().size(), 1u);
    SetMaxFileSizeText("");

    const struct {
        const char* what;
        uint64_t limit;
        const char* maxSize;
        bool pathIsAFile;
        bool stopped;     // InputData gave 2 for one frame
        int closed;       // CloseFile at the end
        size_t files;
    } cases[] = {
        {"at a frame", 512 << 10, "", false, true, 1, 1},
        {"at the close of a split", firstPiece - 1, "1", false, true, 1, 1},
        {"at the last close", wholeSize - 1, "", false, false, 0, 1},
        {"a folder that cannot be made", 1ull << 40, "", true, true, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(out());
        if (c.pathIsAFile) testsupport::WriteFileText(out(), "a file where the folder should be");
        SetMaxFileSizeText(c.maxSize);
        const int errorsBefore = LogCount("ERROR");
        const LimitedExport run = RunLimited(out(), c.limit, frames);
        SetMaxFileSizeText("");
        const auto stop = std::find(run.results.begin(), run.results.end(), RECORD_INPUT_STOPPED);
        EXPECT_EQ(stop != run.results.end(), c.stopped);
        if (stop != run.results.end()) {
            EXPECT_TRUE(std::all_of(stop + 1, run.results.end(), [](int r) { return r == RECORD_INPUT_TAKEN; }))
                << "one end, the rest only taken";
        }
        EXPECT_TRUE(std::all_of(run.results.begin(), stop, [](int r) { return r == RECORD_INPUT_TAKEN; }));
        EXPECT_EQ(run.closed, c.closed);
        EXPECT_GT(LogCount("ERROR"), errorsBefore) << "the failure is logged";
        const std::vector<std::string> files = c.pathIsAFile ? std::vector<std::string>{} : Exported();
        EXPECT_EQ(files.size(), c.files) << "nothing follows the failure";
        for (const std::string& f : files)
            EXPECT_EQ(avitest::U32At(f, 2020), 0xFFFFFFFFu) << "the failed file is still marked unfinished";
    }
}

// --- The card ---------------------------------------------------------------

// A record path on the device of the card that was opened is refused, with
// a log line, and nothing is written there; another card's device is no
// reason. The fake /sys tree makes the card image the backing file of a
// loop device that holds the test's folder.
TEST_F(ExportTest, AFolderOnTheOpenedCardIsRefused) {
    const std::string sys = dir.file("sys/block");
    fs::create_directories(sys + "/loop7/loop");
    platform::drives::SetSysBlockRoot(sys);
    const std::string card = dir.file("card.img"), other = dir.file("other.img");
    ASSERT_TRUE(testsupport::MakeMbrImage(card, 16 << 20, 2048, 4096));
    ASSERT_TRUE(testsupport::MakeMbrImage(other, 16 << 20, 2048, 4096));
    const std::string drives = testsupport::WriteFileText(dir.file("drives"), "E image " + card + "\nF image " +
                                                                                  other + "\n");
    ::setenv("VELARO_DRIVES", drives.c_str(), 1);
    struct stat st;
    ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
    testsupport::WriteFileText(sys + "/loop7/dev",
                               std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)) + "\n");
    testsupport::WriteFileText(sys + "/loop7/loop/backing_file", fs::canonical(card).string() + "\n");

    SetOpenedCard("\\\\.\\E:");
    CRecordManager manager;
    Start(manager, out() + "/new folder");
    EXPECT_FALSE(manager.CheckDiskSpace());
    EXPECT_EQ(LogCount("lies on the card"), 1);
    EXPECT_EQ(InputAll(manager, Recording(2, 2, 400, true)), (std::vector<int>{RECORD_INPUT_STOPPED,
                                                                               RECORD_INPUT_TAKEN,
                                                                               RECORD_INPUT_TAKEN,
                                                                               RECORD_INPUT_TAKEN}));
    EXPECT_FALSE(fs::exists(out())) << "nothing made on the card";

    SetOpenedCard("\\\\.\\F:");
    Start(manager, out());
    EXPECT_TRUE(manager.CheckDiskSpace());
    EXPECT_EQ(InputAll(manager, Recording(2, 2, 400, true)), std::vector<int>(4, RECORD_INPUT_TAKEN));
    EXPECT_TRUE(manager.CloseFile());
    EXPECT_EQ(Exported().size(), 1u);

    ::unsetenv("VELARO_DRIVES");
    platform::drives::SetSysBlockRoot("/sys/block");
}

}  // namespace
