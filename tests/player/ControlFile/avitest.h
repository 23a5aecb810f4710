// Helpers of the AVI writer's tests: formats and frames, the AVI checker of
// tests/tools and ffprobe/ffmpeg as oracles.
#pragma once

#include "platform/win/mediatypes.h"
#include "player/ControlFile/AVIWriter.h"
#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/md5.h"
#include "tests/support/tempdir.h"

#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace avitest {

using testsupport::Quote;
using testsupport::RunCommand;

constexpr DWORD kH264 = MAKEFOURCC('H', '2', '6', '4');
constexpr DWORD kH265 = MAKEFOURCC('H', '2', '6', '5');
constexpr DWORD kIJPG = MAKEFOURCC('I', 'J', 'P', 'G');

inline BITMAPINFOHEADER VideoFormat(DWORD fourcc, int width, int height) {
    return BITMAPINFOHEADER{40, width, height, 1, 24, fourcc, DWORD(width * height * 3), 0, 0, 0, 0};
}

inline WAVEFORMATEX Pcm8k() { return WAVEFORMATEX{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0}; }

// What the writer puts in place of a format it cannot use.
inline WAVEFORMATEX DefaultPcm() { return WAVEFORMATEX{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 1}; }

inline bool SameFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// An Annex B payload of `length` bytes (at least 5) that a checker reads as
// one H.264 picture: an IDR slice for a key frame, else a non-IDR slice.
inline std::vector<uint8_t> FakeH264(size_t length, bool key, uint8_t fill = 0xAB) {
    std::vector<uint8_t> v(length, fill);
    v[0] = v[1] = v[2] = 0;
    v[3] = 1;
    v[4] = key ? 0x65 : 0x41;
    return v;
}

// One frame to feed the writer.
struct Frame {
    std::vector<uint8_t> data;
    bool video;
    bool key;
    uint64_t time;
};

inline int Write(CAVIWriter& writer, const Frame& f) {
    return writer.WriteFrame(f.data.data(), static_cast<int>(f.data.size()), f.time, f.video, f.key);
}

// 40 ms of a 16-bit mono sine at 8000 Hz (640 bytes), the n-th of a run.
inline std::vector<uint8_t> PcmFrame(int n) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 320; ++i) {
        const int sample = ((n * 320 + i) % 20) * 1000 - 10000;  // a 400 Hz saw
        bytes.push_back(static_cast<uint8_t>(sample & 0xFF));
        bytes.push_back(static_cast<uint8_t>((sample >> 8) & 0xFF));
    }
    return bytes;
}

// The values avicheck.py gives for `paths` ("--get"), one per path, and
// its exit status (0: no problems).
inline std::map<std::string, std::string> AviCheck(const std::string& file, const std::vector<std::string>& paths,
                                                   int* status = nullptr) {
    std::vector<std::string> args{testsupport::TestTool("avicheck.py"), file};
    for (const std::string& p : paths) {
        args.push_back("--get");
        args.push_back(p);
    }
    int exitCode = -1;
    std::vector<std::string> lines = testsupport::Lines(testsupport::RunPython(args, &exitCode));
    if (status) *status = exitCode;
    std::map<std::string, std::string> values;
    for (size_t i = 0; i < paths.size(); ++i) values[paths[i]] = i < lines.size() ? lines[i] : "<missing>";
    return values;
}

// Every value avicheck.py gives for `path` ("chunks.*.id"), one per line.
inline std::string AviList(const std::string& file, const std::string& path) {
    std::string out = testsupport::RunPython({testsupport::TestTool("avicheck.py"), file, "--get", path});
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// The checker finds no problem (a missing pad byte after an odd chunk is
// one), and no deviation from RIFF but the closing '0' bytes the writer
// keeps on purpose. Returns the values of `paths` as AviCheck does.
inline std::map<std::string, std::string> ExpectSound(const std::string& file,
                                                      std::vector<std::string> paths = {}) {
    int status = -1;
    paths.insert(paths.begin(), {"problems", "deviations"});
    auto v = AviCheck(file, paths, &status);
    EXPECT_EQ(status, 0) << file << ": " << v["problems"];
    EXPECT_EQ(v["problems"], "[]");
    EXPECT_TRUE(v["deviations"] == "[]" || v["deviations"] == "[\"movi-closing-zeros\"]") << v["deviations"];
    return v;
}

// The stream's fields from ffprobe (`stream` "v:0" or "a:0").
inline std::map<std::string, std::string> Probe(const std::string& file, const std::string& stream,
                                                const std::string& entries, const std::string& options = "") {
    return testsupport::ParseKeyValues(RunCommand("ffprobe -v error " + options + " -select_streams " + stream +
                                                  " -show_entries stream=" + entries + " -of default=nw=1 " +
                                                  Quote(file)));
}

// The packets of one stream, as ffmpeg reads them, joined.
inline std::string StreamBytes(const std::string& file, const std::string& stream, const std::string& options = "") {
    // Quiet: ffmpeg's look at the first frames may not decode test payloads.
    return RunCommand("ffmpeg -v fatal -nostdin " + options + " -i " + Quote(file) + " -map 0:" + stream +
                      " -c copy -f data -");
}

// The hashes of the lines ffmpeg's framemd5 muxer prints for `command`.
inline std::vector<std::string> FrameMd5Hashes(const std::string& command) {
    std::vector<std::string> hashes;
    for (const std::string& line : testsupport::Lines(RunCommand(command)))
        if (!line.empty() && line[0] != '#') hashes.push_back(line.substr(line.rfind(' ') + 1));
    return hashes;
}

// The MD5 of every video chunk's data as ffmpeg reads it from `file`, in
// order, through the index or (`withIndex` false) by walking movi: a byte
// that a chunk gains or loses against its frame shows here, where the
// stream's bytes joined or its decoded pictures may hide it. ffmpeg's
// parsers are off: its H.265 parser (which AVI streams tagged H265 go
// through) cuts the joined chunks into packets anew, handing the first zero
// of a four-byte start code to the packet before.
inline std::vector<std::string> PacketHashes(const std::string& file, bool withIndex = true) {
    return FrameMd5Hashes(std::string("ffmpeg -v fatal -nostdin -fflags +noparse+nofillin") +
                          (withIndex ? "" : "+ignidx") + " -i " + Quote(file) + " -map 0:v:0 -c copy -f framemd5 -");
}

// The MD5 of every video frame of `frames`, in order.
inline std::vector<std::string> PacketHashes(const std::vector<Frame>& frames) {
    std::vector<std::string> hashes;
    for (const Frame& f : frames)
        if (f.video) hashes.push_back(testsupport::Md5::of(std::string(f.data.begin(), f.data.end())));
    return hashes;
}

inline std::string Joined(const std::vector<Frame>& frames, bool video) {
    std::string all;
    for (const Frame& f : frames)
        if (f.video == video) all.append(f.data.begin(), f.data.end());
    return all;
}

inline uint32_t U32At(const std::string& file, size_t offset) {
    const std::vector<uint8_t> b = testsupport::ReadFileBytes(file);
    if (b.size() < offset + 4) return 0xDEADBEEF;
    return uint32_t(b[offset]) | uint32_t(b[offset + 1]) << 8 | uint32_t(b[offset + 2]) << 16 |
           uint32_t(b[offset + 3]) << 24;
}

// Runs `body` in a child process whose files may not grow past `limit`
// bytes (SIGXFSZ ignored, so that a write past it fails with EFBIG instead)
// and returns the numbers it gave; empty, with a failure, when the child did
// not report them all.
inline std::vector<int32_t> InChildWithFileLimit(uint64_t limit, const std::function<std::vector<int32_t>()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        struct rlimit rl {limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &rl);
        ::signal(SIGXFSZ, SIG_IGN);
        std::vector<int32_t> report = body();
        report.insert(report.begin(), int32_t(report.size()));
        const size_t bytes = report.size() * sizeof(int32_t);
        ::_exit(::write(fds[1], report.data(), bytes) == ssize_t(bytes) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::vector<int32_t> report(got.size() / sizeof(int32_t));
    if (!report.empty()) std::memcpy(report.data(), got.data(), report.size() * sizeof(int32_t));
    const bool whole = !report.empty() && report[0] == int32_t(report.size() - 1);
    EXPECT_TRUE(whole && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not report";
    if (!whole) return {};
    report.erase(report.begin());
    return report;
}

}  // namespace avitest
