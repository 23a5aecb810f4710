// The opening of a region by a host that only reads (the player, each time
// a card is plugged in), with a record-log and a detail-log item of one
// channel left open (end 0) while the files holding its data are closed,
// against the opening of the same region with those items closed, in the
// same run. The channel was recorded for 10 s into the first file; another
// channel afterwards into many more ("MiB" of them, 128 MiB files of 256
// KiB blocks): the opening looks through every file that may hold a later
// frame of the open channel. "read_ratio" is the bytes the open card's
// opening reads over the closed card's, "time_ratio" the same for the
// times; "read_KiB_per_file" is what each record file of the region adds.
#include "bench/store/storebench.h"
#include "platform/win/testhooks.h"
#include "store/PathManager/PathManager.h"
#include "store/StoragePath/StoragePathRegistry.h"
#include "store/StoreManager/AVPStateNotify.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <fstream>
#include <sstream>

namespace {

using namespace storebench;

constexpr const char* kReadOnlySettings =
    "<CorvaneConfig><AVPParamer><BlockSize unit=\"KB\">256</BlockSize>"
    "<FileSectionLen unit=\"MB\">128</FileSectionLen><MaxHDRemainderLen unit=\"MB\">64</MaxHDRemainderLen>"
    "<MinHDLen unit=\"MB\">1024</MinHDLen><KeyframeDensity>16</KeyframeDensity></AVPParamer>"
    "<ReadOnly>1</ReadOnly></CorvaneConfig>";
const GUID kGroup{0x7A00u, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
const char* const kOpen = "{0000000A-1234-4567-89AB-010203040501}";
const char* const kOther = "{0000000B-1234-4567-89AB-010203040501}";
constexpr uint32_t kStart = 1709287200;  // 2024-03-01

std::string g_folder;  // removed at the end

// Builds the region; *files gets the number of record files it used.
GUID Build(const std::string& image, uint64_t otherMiB, bool open, size_t* files) {
    // 150000-byte pictures, 25 a second: about 3.6 MiB a second.
    const uint64_t otherSeconds = otherMiB * (1u << 20) / (150000u * 25u) + 1;
    const std::string start = std::to_string(kStart), end = std::to_string(open ? 0 : kStart + 9);
    std::string items;
    for (const char* file : {"record_log", "detail_log"})
        items += std::string(items.empty() ? "" : ",") + "{\"file\":\"" + file + "\",\"channel\":\"" + kOpen +
                 "\",\"record_type\":1,\"start\":" + start + ",\"end\":" + end + "}";
    const std::string plan =
        "{\"capacity\":\"4G\",\"block_size\":\"256K\",\"file_section_len\":\"128M\",\"keyframe_density\":\"16K\","
        "\"recordings\":["
        "{\"start\":" + start + ",\"stream_type\":1,\"seconds\":10,\"fps\":25,\"channels\":[\"" + kOpen +
        "\"],\"size\":36000,\"logs\":false},"
        "{\"start\":" + std::to_string(kStart + 100) + ",\"stream_type\":1,\"seconds\":" +
        std::to_string(otherSeconds) + ",\"fps\":25,\"channels\":[\"" + kOther + "\"],\"size\":150000}],"
        "\"items\":[" + items + "]}";
    std::ofstream(image + ".json") << plan;
    std::istringstream out(Run("python3 " + Quote(std::string(VELARO_TEST_TOOLS) + "/../store/PathManager/pathcard.py") +
                               " make " + Quote(image) + " " + Quote(image + ".json")));
    GUID path{};
    *files = 0;
    for (std::string word; out >> word;) {
        if (word == "path") {
            out >> word;
            path = ParseGuid(word);
        } else if (word == "file") {
            ++*files;
        }
    }
    return path;
}

// Opens the region read-only as the player does; the bytes read in *bytes.
double Open(const GUID& path, const std::string& image, uint64_t* bytes) {
    const uint64_t start = 0, capacity = 4ull << 30;
    if (!AddStoragePathInfo(&kGroup, &path, image.c_str(), &start, &capacity, 512, 0))
        throw std::runtime_error("the region was not taken");
    std::atomic<uint64_t> read{0};
    platform::testhooks::SetFileTrace([&](platform::testhooks::FileOp op, const std::string&, uint64_t, uint32_t size) {
        if (op == platform::testhooks::FileOp::Read) read += size;
    });
    const auto begin = std::chrono::steady_clock::now();
    {
        CAVPStateNotify hub;
        CPathManager pm(nullptr, &hub);
        if (pm.AddStoragePath(kGroup, path) != 1) throw std::runtime_error("the region did not open");
        pm.Stop();
    }
    const double seconds = Seconds(std::chrono::steady_clock::now() - begin);
    platform::testhooks::SetFileTrace(nullptr);
    DelStoragePathInfo(&path);
    *bytes = read;
    return seconds;
}

void OpeningWithAnItemLeftOpen(benchmark::State& state) {
    const std::string closedImage = g_folder + "/closed.img", openImage = g_folder + "/open.img";
    size_t files = 0;
    const GUID closed = Build(closedImage, uint64_t(state.range(0)), false, &files);
    const GUID open = Build(openImage, uint64_t(state.range(0)), true, &files);
    double openTime = 0, closedTime = 0;
    uint64_t openBytes = 0, closedBytes = 0;
    for (auto _ : state) {
        closedTime += Open(closed, closedImage, &closedBytes);
        const double t = Open(open, openImage, &openBytes);
        openTime += t;
        state.SetIterationTime(t);
    }
    state.counters["files"] = double(files);
    state.counters["open_MiB_read"] = double(openBytes) / (1 << 20);
    state.counters["closed_MiB_read"] = double(closedBytes) / (1 << 20);
    state.counters["read_ratio"] = double(openBytes) / double(closedBytes);
    state.counters["time_ratio"] = openTime / closedTime;
    state.counters["read_KiB_per_file"] = (double(openBytes) - double(closedBytes)) / 1024 / double(files);
}
BENCHMARK(OpeningWithAnItemLeftOpen)
    ->ArgNames({"MiB"})
    ->Args({256})
    ->Args({1024})
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    return storebench::RunBenchmarks(argc, argv, kReadOnlySettings, "opening", &g_folder);
}
