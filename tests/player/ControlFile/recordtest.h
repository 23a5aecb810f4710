// Helpers of the export manager's tests: a home, configuration and log of
// the test's own, frames as the main window hands them over, and the files
// an export leaves.
#pragma once

#include "common/env/inifile.h"
#include "platform/log/ILog.h"
#include "platform/win/widetext.h"
#include "player/ControlFile/recordmanager.h"
#include "tests/player/ControlFile/avitest.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace recordtest {

using avitest::Frame;

// 2024-03-01 10:00:00.123 UTC; 18:00 in Shanghai, where the tests run.
constexpr uint64_t T0 = 1709287200123000ull;
constexpr uint64_t kPeriodUs = 40000;

inline std::wstring Wide(const std::string& text) { return platform::Utf8ToWide(text); }

// A home of the process's own, made before anything reads the
// configuration: the per-user configuration lies under it, the main one
// is a file of its own, and no documents folder is set.
inline const std::string& Home() {
    static testsupport::TempDir dir("velaro-export-home");
    static bool ready = [] {
        ::setenv("HOME", dir.path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", dir.file("data").c_str(), 1);
        ::unsetenv("XDG_DOCUMENTS_DIR");
        ::unsetenv("LOCALAPPDATA");
        kyr::IniFile::mainIni(Wide(dir.file("velaro-test.ini")).c_str());
        return true;
    }();
    (void)ready;
    return dir.path();
}

// "RecordMaxFileSize" of the main configuration; empty: not set.
inline void SetMaxFileSizeText(const std::string& text) {
    Home();
    kyr::IniFile::mainIni().setString(L"RecordMaxFileSize", Wide(text), L"CONFIG");
}

// The card the card reader opened last; empty: none.
inline void SetOpenedCard(const std::string& devicePath) {
    Home();
    kyr::IniFile::userIni().setString("LastSDCardPath", devicePath, "CONFIG");
}

// A folder of its own for each test, with the log written into it.
class ExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        Home();
        SetMaxFileSizeText("");
        SetOpenedCard("");
        ASSERT_TRUE(GetLogInstance()->SetLogPath(Wide(dir.file("logs")).c_str()));
    }
    void TearDown() override {
        SetMaxFileSizeText("");
        SetOpenedCard("");
    }

    // Everything logged since the test began.
    std::string LogText() const {
        std::string all;
        for (const std::string& f : testsupport::FilesIn(dir.file("logs"))) all += testsupport::ReadFileText(f);
        return all;
    }
    // Lines of the log that hold `text`.
    int LogCount(const std::string& text) const {
        int n = 0;
        for (const std::string& line : testsupport::Lines(LogText())) n += line.find(text) != std::string::npos;
        return n;
    }
    std::string out() const { return dir.file("out"); }
    // The files of an export into out() without a sub-folder.
    std::vector<std::string> Exported(const std::string& sub = "") const {
        return testsupport::FilesIn(out() + "/video" + (sub.empty() ? "" : "/" + sub), ".avi");
    }

    testsupport::TempDir dir{"velaro-export"};
};

inline BITMAPINFOHEADER H264Format() { return avitest::VideoFormat(avitest::kH264, 160, 120); }

// A manager set up as the main window does for an export into `folder`,
// running; `name` (when not empty) names its first file.
inline void Start(CRecordManager& manager, const std::string& folder, const std::string& name = "",
                  const std::string& sub = "", int maxFrameRate = 25, int pal = 1) {
    EXPECT_EQ(manager.Initial(Wide(folder).c_str(), Wide(sub).c_str(), maxFrameRate, pal), 1);
    if (!name.empty()) manager.SetFileName(Wide(name));
    EXPECT_EQ(manager.StartRecord(), 0);
}

// One frame as the main window hands it over: video with its format and a
// zero sound format, sound with its format and a zero video format.
inline int Input(CRecordManager& manager, const Frame& f, const BITMAPINFOHEADER& video,
                 const WAVEFORMATEX& audio) {
    static const BITMAPINFOHEADER noVideo{};
    static const WAVEFORMATEX noAudio{};
    return manager.InputData(f.key ? 1 : 0, f.data.data(), f.video ? RECORD_KIND_VIDEO : RECORD_KIND_AUDIO,
                             static_cast<int>(f.data.size()), f.time, f.video ? &video : &noVideo,
                             f.video ? &noAudio : &audio);
}

inline std::vector<int> InputAll(CRecordManager& manager, const std::vector<Frame>& frames,
                                 const BITMAPINFOHEADER& video = H264Format(),
                                 const WAVEFORMATEX& audio = avitest::Pcm8k()) {
    std::vector<int> results;
    for (const Frame& f : frames) results.push_back(Input(manager, f, video, audio));
    return results;
}

// `count` pictures kPeriodUs apart from `start` (a key picture every `gop`,
// the first one included) of `bytes` each, each followed by 40 ms of sound
// of the same time when `sound`.
inline std::vector<Frame> Recording(int count, int gop, size_t bytes, bool sound, uint64_t start = T0) {
    std::vector<Frame> frames;
    for (int i = 0; i < count; ++i) {
        const uint64_t t = start + uint64_t(i) * kPeriodUs;
        frames.push_back({avitest::FakeH264(bytes, i % gop == 0, uint8_t(0x10 + i % 200)), true, i % gop == 0, t});
        if (sound) frames.push_back({avitest::PcmFrame(i), false, false, t});
    }
    return frames;
}

}  // namespace recordtest
