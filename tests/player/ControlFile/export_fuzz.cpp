// Frames with any times through the export, as the main window hands them
// over: the files it leaves hold the frames and at most the gap rule's
// silence (10 s of sound a sound frame), whatever the times. Each frame is
// a flags byte (1: picture, 2: key), its time (8 bytes, little-endian
// microseconds), a length byte and that many bytes of data; pictures bring
// an H.264 format, sound 8 kHz 16-bit PCM.
#include "common/env/inifile.h"
#include "platform/log/ILog.h"
#include "platform/win/mediatypes.h"
#include "platform/win/widetext.h"
#include "player/ControlFile/recordmanager.h"
#include "tests/support/tempdir.h"

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <system_error>

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kBytesPerSecond = 16000;
// A fault's output is stopped here (a write past it fails) rather than
// filling the disk.
constexpr rlim_t kFileLimit = 256ull << 20;

// A home and configuration of the process's own, made before anything reads
// the configuration; the export goes to its "out" folder.
const std::string& Home() {
    static const testsupport::TempDir home("velaro-export-fuzz");
    static const bool ready = [] {
        const std::string& p = home.path();
        ::setenv("HOME", p.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (p + "/data").c_str(), 1);
        ::unsetenv("XDG_DOCUMENTS_DIR");
        ::unsetenv("LOCALAPPDATA");
        kyr::IniFile::mainIni(platform::Utf8ToWide(p + "/velaro-fuzz.ini").c_str());
        GetLogInstance()->SetLogPath(platform::Utf8ToWide(p + "/logs").c_str());
        struct rlimit rl {kFileLimit, kFileLimit};
        ::setrlimit(RLIMIT_FSIZE, &rl);
        ::signal(SIGXFSZ, SIG_IGN);
        return true;
    }();
    (void)ready;
    return home.path();
}

uint64_t ExportedBytes(const std::string& folder) {
    uint64_t total = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file(ec)) total += it->file_size(ec);
    return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string out = Home() + "/out";
    static const BITMAPINFOHEADER video{40, 160, 120, 1, 24, MAKEFOURCC('H', '2', '6', '4'), 160 * 120 * 3, 0, 0, 0, 0};
    static const WAVEFORMATEX audio{WAVE_FORMAT_PCM, 1, 8000, uint32_t(kBytesPerSecond), 2, 16, 0};
    static const BITMAPINFOHEADER noVideo{};
    static const WAVEFORMATEX noAudio{};
    uint64_t allowed = 1 << 20;  // heads, indexes and chunk headers
    {
        CRecordManager manager;
        if (manager.Initial(platform::Utf8ToWide(out).c_str(), L"", 25, 1) != 1 || manager.StartRecord() != 0)
            std::abort();
        for (size_t at = 0; at + 10 <= size;) {
            const bool isVideo = data[at] & 1, isKey = data[at] & 2;
            uint64_t time = 0;
            for (int i = 0; i < 8; ++i) time |= uint64_t(data[at + 1 + i]) << (8 * i);
            const size_t length = std::min<size_t>(data[at + 9], size - at - 10);
            const uint8_t* frame = data + at + 10;
            at += 10 + length;
            allowed += 64 + length + (isVideo ? 0 : 10 * kBytesPerSecond + kBytesPerSecond / 1000);
            manager.InputData(isKey ? 1 : 0, length ? frame : nullptr, isVideo ? RECORD_KIND_VIDEO : RECORD_KIND_AUDIO,
                              int(length), time, isVideo ? &video : &noVideo, isVideo ? &noAudio : &audio);
        }
        manager.CloseFile();
    }
    const uint64_t written = ExportedBytes(out);
    std::error_code ec;
    fs::remove_all(out, ec);
    if (written > allowed) __builtin_trap();
    return 0;
}
