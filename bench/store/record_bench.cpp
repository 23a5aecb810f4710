// Recording against dd, in the same run: a high-bitrate stream (25 pictures
// a second, about 8 Mbit/s, a key picture each second) handed to the
// live-stream input as fast as it takes it, made into 256 KiB blocks and
// written unbuffered into the record files of a region in an image on disk,
// up to the closing of the files; and dd writing the same number of bytes
// in 256 KiB blocks, unbuffered and synced, into a file beside it.
// "ratio" is dd's time over the recording's (the recording's throughput as
// a share of dd's; 1 is as fast). "peak_MiB" is the growth of the process's
// peak memory over the recording, which the configured pools bound
// ("pools_MiB": the write blocks and the stream queues' limit) however long
// it records: it is measured for a short and a four times longer recording.
// The write-block pool is the channel's `blocks` of 256 KiB: 8 as the
// player's settings have it, and 64.
#include "platform/win/wintypes.h"
#include "store/AVPReadWrite/FrameHead.h"
#include "store/PathManager/PathManager.h"
#include "store/StoragePath/StoragePathRegistry.h"
#include "store/StoreManager/AVPParameter.h"
#include "store/StoreManager/AVPStateNotify.h"
#include "store/StoreManager/RWControlManager.h"
#include "store/StoreManager/RecordGroupRegistry.h"

#include "bench/store/storebench.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace storebench;

constexpr uint32_t kBlock = 256u << 10;

std::string g_folder;  // removed at the end


// One recording of `bytes` into a fresh region; its time in seconds and
// in *peak the growth of the peak memory from before the store was made
// (its pools included).
double Record(uint64_t bytes, uint64_t* peak) {
    const std::string image = g_folder + "/rec.img";
    std::filesystem::remove(image);
    const GUID path = ParseGuid(Run("python3 " + Quote(std::string(VELARO_TEST_TOOLS) + "/cardbuild.py") +
                                    " region " + Quote(image) + " --capacity 8G --settings player --get path_guid"));
    // What the builder wrote is still in the page cache: on the disk before
    // the clock starts, or the recording's first flush would write it.
    Run("sync --data " + Quote(image));
    const GUID group{0x7800u, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}, channel{0xAu, 1, 2, {3, 4, 5, 6, 7, 8, 9, 11}};
    const uint64_t start = 0;
    if (!AddStoragePathInfo(&group, &path, image.c_str(), &start, &kCapacity, 512, 0))
        throw std::runtime_error("the region was not taken");
    std::vector<uint8_t> noise(kKeyPicture);
    std::mt19937 random(1);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
    const std::vector<uint8_t> key = MakeFrame(kKeyPicture, true, 0, noise), picture = MakeFrame(kPicture, false, 0, noise);
    double seconds;
    ResetPeakMemory();
    const uint64_t before = PeakMemory();
    {
        struct Store {
            CRecordGroupRegistry registry{&pm};
            CAVPStateNotify hub{&registry};
            CPathManager pm{nullptr, &hub};
            CRWControlManager input{&registry, &pm, &hub, nullptr};
        } store;
        store.input.Initial();
        store.registry.Bind(group, channel);
        store.input.AddStoragePath(group, path, false);
        store.input.AddLiveStream(1, &channel, REC_STREAM_SINGLE, false, 0);
        const auto begin = std::chrono::steady_clock::now();
        store.input.Start();
        uint64_t fed = 0;
        for (uint32_t i = 0; fed < bytes; ++i) {
            const std::vector<uint8_t>& f = i % 25 == 0 ? key : picture;
            // As fast as the input takes it: the host waits while the
            // queue is well filled instead of losing frames.
            while (store.input.GetBufferedLen() > (4u << 20)) std::this_thread::sleep_for(std::chrono::microseconds(200));
            store.input.LiveStreamInput(1, f.data(), static_cast<uint32_t>(f.size()));
            fed += f.size();
        }
        while (store.input.GetBufferedLen() != 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        store.input.RemoveLiveStream(1);
        store.input.Stop();  // every block written, the files closed
        seconds = Seconds(std::chrono::steady_clock::now() - begin);
        *peak = PeakMemory() - before;
        store.pm.Stop();
    }
    DelStoragePathInfo(&path);
    return seconds;
}

double Dd(uint64_t bytes) {
    const std::string out = g_folder + "/dd.bin";
    const auto begin = std::chrono::steady_clock::now();
    Run("dd if=/dev/zero of=" + Quote(out) + " bs=256K count=" + std::to_string((bytes + kBlock - 1) / kBlock) +
        " oflag=direct conv=fdatasync status=none");
    const double seconds = Seconds(std::chrono::steady_clock::now() - begin);
    std::filesystem::remove(out);
    return seconds;
}

void RecordAgainstDd(benchmark::State& state) {
    const uint64_t bytes = uint64_t(state.range(0)) << 20;
    const std::string blocks = "<CorvaneConfig><AVPParamer><ChBlockNumber>" + std::to_string(state.range(1)) +
                               "</ChBlockNumber></AVPParamer></CorvaneConfig>";
    CAVPParameter::GetInstance().Parse(blocks.data(), static_cast<uint32_t>(blocks.size()));
    double ours = 0, reference = 0;
    uint64_t peak = 0;
    for (auto _ : state) {
        uint64_t grown = 0;
        const double recorded = Record(bytes, &grown);
        const double dd = Dd(bytes);
        state.SetIterationTime(recorded);
        ours += recorded;
        reference += dd;
        peak = std::max(peak, grown);
    }
    const double n = double(state.iterations());
    state.counters["record_s"] = ours / n;
    state.counters["dd_s"] = reference / n;
    state.counters["ratio"] = ours > 0 ? reference / ours : 0;
    state.counters["peak_MiB"] = double(peak) / (1 << 20);
    const CAVPParameter& p = CAVPParameter::GetInstance();
    state.counters["pools_MiB"] =
        double(uint64_t(p.GetChBlockNumber()) * p.GetBlockSize() + p.GetMaxStreamBufLen()) / (1 << 20);
    state.SetBytesProcessed(int64_t(bytes) * state.iterations());
}
BENCHMARK(RecordAgainstDd)
    ->ArgNames({"MiB", "blocks"})
    ->Args({256, 8})
    ->Args({256, 64})
    ->Args({1024, 64})
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return storebench::RunBenchmarks(argc, argv, kSettings, "record", &g_folder); }
