// The AVI export of a recording against ffmpeg, in the same run: the export
// manager fed with ten minutes of H.264 pictures and G.711 sound decoded to
// PCM (from memory, as the export thread hands frames over), and ffmpeg
// copying the same pictures and PCM from files into an AVI ("-c copy").
// "ratio" is the export's time over ffmpeg's (below 1: faster). ffmpeg
// takes a good part of a second to start, so "work_ratio" sets the export
// against ffmpeg's time less that of copying one second of the recording,
// measured in the same iteration.
#include "platform/log/ILog.h"
#include "platform/win/widetext.h"
#include "player/ControlFile/recordmanager.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr uint64_t T0 = 1709287200000000ull;
constexpr uint64_t kPeriodUs = 40000;
constexpr int kSeconds = 60;
constexpr int kRepeats = 10;  // the minute encoded once, fed ten times over

// Removed at the end.
std::string g_folder;

std::string Quote(const std::string& text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The command's standard output; throws when it fails.
std::string Run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run " + command);
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    if (::pclose(pipe) != 0) throw std::runtime_error("failed: " + command);
    return out;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Frame {
    std::string data;
    bool video;
    bool key;
    uint64_t time;
};

// The recording, made once: its frames as the export is fed them, and the
// files ffmpeg reads.
struct Recording {
    std::string folder;
    std::string pictures, sound;          // H.264 elementary stream; PCM, 8000 Hz, mono, 16 bits
    std::string headPictures, headSound;  // their first second
    std::vector<Frame> frames;
    uint64_t bytes = 0;
};

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

const Recording& TheRecording() {
    static const Recording r = [] {
        Recording rec;
        char pattern[] = "/tmp/velaro-export-bench-XXXXXX";
        if (!::mkdtemp(pattern)) throw std::runtime_error("no temporary folder");
        rec.folder = pattern;
        g_folder = rec.folder;
        // The per-user configuration of a run of its own.
        ::setenv("XDG_DATA_HOME", rec.folder.c_str(), 1);
        const std::string tool = Quote(std::string(VELARO_TEST_TOOLS) + "/streams.py");
        const std::string minute = rec.folder + "/minute.264", alaw = rec.folder + "/minute.alaw";
        const std::string seconds = std::to_string(kSeconds);
        Run("python3 " + tool + " video --codec H264 --seconds " + seconds + " --size 640x360 --gop 25 -o " +
            Quote(minute));
        Run("python3 " + tool + " audio --seconds " + seconds + " -o " + Quote(alaw));
        const std::string pcm = Run("ffmpeg -v error -nostdin -f alaw -ar 8000 -ac 1 -i " + Quote(alaw) +
                                    " -f s16le -acodec pcm_s16le -");
        const std::string stream = ReadFile(minute);
        std::vector<std::pair<size_t, bool>> units;  // size, key
        std::istringstream listing(Run("python3 " + tool + " units " + Quote(minute) + " --codec H264"));
        for (std::string line; std::getline(listing, line);)  // {"size": 1234, "key": true}
            units.push_back({std::stoul(line.substr(line.find(':') + 1)), line.find("true") != std::string::npos});
        // Every group of pictures starts with its parameter sets, so the
        // minute repeated is one stream.
        uint64_t t = T0;
        for (int round = 0; round < kRepeats; ++round) {
            size_t at = 0;
            for (size_t i = 0; i < units.size(); ++i, t += kPeriodUs) {
                rec.frames.push_back({stream.substr(at, units[i].first), true, units[i].second, t});
                at += units[i].first;
                if ((i + 1) * 640 <= pcm.size()) rec.frames.push_back({pcm.substr(i * 640, 640), false, false, t});
                if (round == 0 && i + 1 == 25) rec.headPictures = stream.substr(0, at);
            }
        }
        rec.pictures = rec.folder + "/pictures.264";
        rec.sound = rec.folder + "/sound.pcm";
        std::string allPictures, allSound;
        for (int round = 0; round < kRepeats; ++round) {
            allPictures += stream;
            allSound += pcm;
        }
        WriteFile(rec.pictures, allPictures);
        WriteFile(rec.sound, allSound);
        WriteFile(rec.folder + "/head.264", rec.headPictures);
        WriteFile(rec.folder + "/head.pcm", pcm.substr(0, 16000));
        rec.headPictures = rec.folder + "/head.264";
        rec.headSound = rec.folder + "/head.pcm";
        rec.bytes = allPictures.size() + allSound.size();
        return rec;
    }();
    return r;
}

// ffmpeg's copy of pictures and sound into an AVI.
std::string CopyCommand(const std::string& pictures, const std::string& sound, const std::string& out) {
    return "ffmpeg -v error -nostdin -y -f h264 -framerate 25 -i " + Quote(pictures) + " -f s16le -ar 8000 -ac 1 -i " +
           Quote(sound) + " -map 0:v -map 1:a -c copy " + Quote(out);
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void ExportAgainstFfmpegCopy(benchmark::State& state) {
    const Recording& rec = TheRecording();
    const std::string ffmpeg = CopyCommand(rec.pictures, rec.sound, rec.folder + "/ffmpeg.avi");
    const std::string ffmpegHead = CopyCommand(rec.headPictures, rec.headSound, rec.folder + "/head.avi");
    const BITMAPINFOHEADER video{40, 640, 360, 1, 24, MAKEFOURCC('H', '2', '6', '4'), 640 * 360 * 3, 0, 0, 0, 0};
    const WAVEFORMATEX audio{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    const BITMAPINFOHEADER noVideo{};
    const WAVEFORMATEX noAudio{};
    double ours = 0, reference = 0, start = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        {
            CRecordManager manager;
            manager.Initial(platform::Utf8ToWide(rec.folder).c_str(), L"", 25, 1);
            manager.SetFileName(L"export");
            manager.StartRecord();
            for (const Frame& f : rec.frames)
                manager.InputData(f.key, reinterpret_cast<const BYTE*>(f.data.data()),
                                  f.video ? RECORD_KIND_VIDEO : RECORD_KIND_AUDIO, int(f.data.size()), f.time,
                                  f.video ? &video : &noVideo, f.video ? &noAudio : &audio);
            if (!manager.CloseFile()) state.SkipWithError("the export failed");
        }
        const auto exported = std::chrono::steady_clock::now();
        if (std::system(ffmpeg.c_str()) != 0) state.SkipWithError("ffmpeg failed");
        const auto copied = std::chrono::steady_clock::now();
        if (std::system(ffmpegHead.c_str()) != 0) state.SkipWithError("ffmpeg failed");
        const auto started = std::chrono::steady_clock::now();
        state.SetIterationTime(Seconds(exported - begin));
        ours += Seconds(exported - begin);
        reference += Seconds(copied - exported);
        start += Seconds(started - copied);
    }
    const double n = double(state.iterations());
    state.counters["export_s"] = ours / n;
    state.counters["ffmpeg_copy_s"] = reference / n;
    state.counters["ffmpeg_start_s"] = start / n;
    state.counters["ratio"] = reference > 0 ? ours / reference : 0;
    state.counters["work_ratio"] = reference > start ? ours / (reference - start) : 0;
    state.SetBytesProcessed(int64_t(rec.bytes) * state.iterations());
}
BENCHMARK(ExportAgainstFfmpegCopy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    // The export's log lines would fill the output.
    GetLogInstance()->SetLevel(3);
    benchmark::Initialize(&argc, argv);
    int status = 0;
    try {
        benchmark::RunSpecifiedBenchmarks();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        status = 1;
    }
    benchmark::Shutdown();
    if (!g_folder.empty()) std::filesystem::remove_all(g_folder);
    return status;
}
