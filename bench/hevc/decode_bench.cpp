// Our H.265 decoder against ffmpeg's, in the same run: a 1080p stream of
// about 100 pictures with wavefront parallel processing (x265 --wpp,
// default preset, from a lavfi test source; made once and kept in
// $XDG_CACHE_HOME or ~/.cache), decoded from memory one access unit per
// call with eThreadType 0 and 1 (four row threads), and by
// "ffmpeg -benchmark -threads N -i s.265 -f null -" with N = 1 and 4 (its
// own "rtime", which leaves out its start-up). The four are run in turn,
// round after round, so that a busy machine slows each alike; the medians
// of the rounds give frames per second, each side's speed-up from one to
// four threads, and the ratios of our speed to ffmpeg's (above 1: faster),
// also without the time of our create and destroy. VELARO_HEVC_ISA picks
// the level; VELARO_BENCH_ROUNDS the number of rounds (default 5).
// Also the time of a create and destroy alone, for the bench's instance
// and for 4096x2160.
//
// "--once N" decodes the stream once with eThreadType N and exits, so that
// a whole process, start-up, create and destroy included, can be timed
// from outside against "ffmpeg -threads 1 -i <the stream> -f null -"; the
// stream's path is printed by "--stream".
#include "hevc/IH265D.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 100;

std::string Run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run " + command);
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    if (::pclose(pipe) != 0) throw std::runtime_error("failed: " + command);
    return out;
}

std::string StreamPath() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    const std::filesystem::path dir =
        cache ? std::filesystem::path(cache) / "velaro" : std::filesystem::path(home ? home : "/tmp") / ".cache/velaro";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "hevc-bench-1080p-100-wpp.265").string();
    if (!std::filesystem::exists(path)) {
        const std::string part = path + ".part";
        Run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=" + std::to_string(kWidth) + "x" +
            std::to_string(kHeight) + ":rate=25 -frames:v " + std::to_string(kFrames) +
            " -pix_fmt yuv420p -f rawvideo - | x265 --log-level error --no-progress --input - --input-res " +
            std::to_string(kWidth) + "x" + std::to_string(kHeight) + " --fps 25 --frames " +
            std::to_string(kFrames) + " --wpp --output '" + part + "'");
        std::filesystem::rename(part, path);
    }
    return path;
}

const std::string& Stream() {
    static const std::string bytes = [] {
        std::ifstream in(StreamPath(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    return bytes;
}

// Access units: a new one starts at a parameter set, access unit
// delimiter or prefix SEI, or at a first slice segment, once the current
// one holds a picture's slice.
std::vector<std::pair<size_t, size_t>> AccessUnits(const std::string& s) {
    std::vector<size_t> starts;  // of each start code
    for (size_t i = 0; i + 3 <= s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    std::vector<std::pair<size_t, size_t>> units;
    size_t begin = 0;
    bool vcl = false;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t header = starts[k] + (s[starts[k] + 2] == 1 ? 3 : 4);
        if (header + 2 >= s.size()) break;
        const int type = (static_cast<uint8_t>(s[header]) >> 1) & 0x3f;
        const bool isVcl = type < 32;
        const bool opener = (type >= 32 && type <= 35) || type == 39 || (type >= 41 && type <= 44);
        const bool first = isVcl && (static_cast<uint8_t>(s[header + 2]) & 0x80);
        if (vcl && (opener || first)) {
            units.emplace_back(begin, starts[k] - begin);
            begin = starts[k];
            vcl = false;
        }
        vcl = vcl || isVcl;
    }
    units.emplace_back(begin, s.size() - begin);
    return units;
}

void* Allocate(uint32_t, uint32_t size) { return std::malloc(size); }
void Release(uint32_t, void* p) { std::free(p); }
void Quiet(uint32_t, int32_t, const char*, ...) {}

// Seconds of each round, per variant.
std::map<std::string, std::vector<double>> g_rounds;

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The bench's instance: room for the stream's size and a generous
// reference count, as a player sizes it before it knows the stream.
IH265D_InitParam Params(int32_t threadType, int32_t width = kWidth, int32_t height = kHeight) {
    IH265D_InitParam p{};
    p.iMaxWidth = width;
    p.iMaxHeight = height;
    p.iMaxRefNum = 15;
    p.iMaxVPSNum = 16;
    p.iMaxSPSNum = 16;
    p.iMaxPPSNum = 64;
    p.iBitDepth = 8;
    p.eThreadType = threadType;
    p.eOutputOrder = IH265D_DISPLAY_ORDER;
    p.MallocFxn = Allocate;
    p.FreeFxn = Release;
    p.LogFxn = Quiet;
    return p;
}

// Decodes the whole stream on a new instance; *setupSeconds receives the
// time of IH265D_Create and IH265D_Destroy (tens of megabytes of planes
// and tables for this instance, taken once per playback).
int DecodeAll(int32_t threadType, double* setupSeconds) {
    const std::string& s = Stream();
    static const auto units = AccessUnits(s);
    IH265D_InitParam p = Params(threadType);
    IH265D_HANDLE h = nullptr;
    const auto t0 = std::chrono::steady_clock::now();
    if (IH265D_Create(&h, &p) != IH265D_OK) throw std::runtime_error("IH265D_Create failed");
    *setupSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    int pictures = 0;
    uint32_t stamp = 0;
    for (const auto& u : units) {
        IH265D_InArgs in{};
        in.pStream = reinterpret_cast<const uint8_t*>(s.data() + u.first);
        in.iStreamLen = static_cast<int32_t>(u.second);
        in.uiTimeStampLow = stamp++;
        in.eDecodeMode = IH265D_DECODE_NORMAL;
        IH265D_OutArgs out{};
        if (IH265D_DecodeFrame(h, &in, &out) == IH265D_OK && out.eDecodeStatus == IH265D_PICTURE_OUTPUT) ++pictures;
    }
    for (int guard = 0; guard < 64; ++guard) {
        IH265D_InArgs in{};
        in.eDecodeMode = IH265D_DECODE_FLUSH;
        IH265D_OutArgs out{};
        const int32_t rc = IH265D_DecodeFrame(h, &in, &out);
        if (rc == IH265D_OK && out.eDecodeStatus == IH265D_NO_PICTURE) break;
        if (rc == IH265D_OK) ++pictures;
    }
    const auto t1 = std::chrono::steady_clock::now();
    IH265D_Destroy(h);
    *setupSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    return pictures;
}

// One of our runs: its whole time and its time without create and destroy.
void RunOurs(int32_t threadType) {
    const auto t0 = std::chrono::steady_clock::now();
    double setup = 0;
    const int pictures = DecodeAll(threadType, &setup);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (pictures != kFrames) throw std::runtime_error("not every picture came out");
    g_rounds["ours" + std::to_string(threadType)].push_back(seconds);
    g_rounds["decode" + std::to_string(threadType)].push_back(seconds - setup);
}

void RunFfmpeg(int threads) {
    const std::string text = Run("ffmpeg -nostdin -hide_banner -benchmark -threads " + std::to_string(threads) +
                                 " -i '" + StreamPath() + "' -f null - 2>&1");
    const size_t at = text.find("rtime=");
    if (at == std::string::npos) throw std::runtime_error("no rtime in ffmpeg's output");
    g_rounds["ffmpeg" + std::to_string(threads)].push_back(std::strtod(text.c_str() + at + 6, nullptr));
}

// A round: ours and ffmpeg's with one thread and with four, in turn.
void Rounds(benchmark::State& state) {
    Stream();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        RunOurs(0);
        RunFfmpeg(1);
        RunOurs(1);
        RunFfmpeg(4);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
}

int RoundCount() {
    const char* text = std::getenv("VELARO_BENCH_ROUNDS");
    const int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : 5;
}

// Create and destroy alone, for the bench's instance and for 4096x2160.
void CreateDestroy(benchmark::State& state) {
    IH265D_InitParam p = Params(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)),
                                static_cast<int32_t>(state.range(2)));
    for (auto _ : state) {
        IH265D_HANDLE h = nullptr;
        if (IH265D_Create(&h, &p) != IH265D_OK) throw std::runtime_error("IH265D_Create failed");
        IH265D_Destroy(h);
    }
}

BENCHMARK(CreateDestroy)
    ->ArgNames({"threads", "w", "h"})
    ->Args({0, kWidth, kHeight})
    ->Args({1, kWidth, kHeight})
    ->Args({0, 4096, 2160})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--stream") {
        std::printf("%s\n", StreamPath().c_str());
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "--once") {
        double setup = 0;
        const int pictures = DecodeAll(std::atoi(argv[2]), &setup);
        std::printf("%d pictures, create and destroy %.2f ms\n", pictures, setup * 1e3);
        return pictures == kFrames ? 0 : 1;
    }
    benchmark::RegisterBenchmark("Rounds", Rounds)->UseManualTime()->Iterations(RoundCount())->Unit(benchmark::kSecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::map<std::string, double> fps;
    for (const auto& [key, seconds] : g_rounds) fps[key] = kFrames / Median(seconds);
    if (fps.size() < 6) return 1;
    std::printf("frames per second (median of %zu rounds): ours %.1f with one thread, %.1f with four "
                "(without create and destroy %.1f, %.1f); ffmpeg %.1f with one thread, %.1f with four\n",
                g_rounds["ours0"].size(), fps["ours0"], fps["ours1"], fps["decode0"], fps["decode1"], fps["ffmpeg1"],
                fps["ffmpeg4"]);
    std::printf("speed-up from one thread to four: ours %.2f (without create and destroy %.2f), ffmpeg %.2f\n",
                fps["ours1"] / fps["ours0"], fps["decode1"] / fps["decode0"], fps["ffmpeg4"] / fps["ffmpeg1"]);
    std::printf("ratio ours / ffmpeg: one thread %.2f, four threads %.2f\n", fps["ours0"] / fps["ffmpeg1"],
                fps["ours1"] / fps["ffmpeg4"]);
    std::printf("ratio without our create and destroy: one thread %.2f, four threads %.2f\n",
                fps["decode0"] / fps["ffmpeg1"], fps["decode1"] / fps["ffmpeg4"]);
    return 0;
}
