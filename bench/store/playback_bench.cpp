// Playback against dd, in the same run: a high-bitrate stream (25 pictures a
// second, about 8 Mbit/s, a key picture each second) is recorded through
// the live-stream input into 256 KiB blocks of the record files of a region
// in an image on disk; then the playback task plays the whole recording
// through the task manager, frame by frame, while the record group's
// read/write control thread reads the blocks unbuffered; and dd reads the
// same number of bytes in 256 KiB blocks, unbuffered, from where the
// record files begin (the recording fills them from the first on), so
// that both read the same part of the disk.
// "ratio" is dd's time over the playback's (the playback's read throughput
// as a share of dd's; 1 is as fast). "peak_MiB" is the growth of the
// process's peak memory over the playback, which the read-block pool and
// its frame-cutting buffer bound ("pools_MiB") however long the recording:
// it is measured for a recording and one four times longer.
#include "bench/store/storebench.h"
#include "store/AVPReadWrite/ReadBlockPool.h"
#include "store/PathManager/PathManager.h"
#include "store/StoragePath/StoragePathRegistry.h"
#include "store/StoreManager/AVPParameter.h"
#include "store/StoreManager/AVPStateNotify.h"
#include "store/StoreManager/RWControlManager.h"
#include "store/StoreManager/RWTaskReadControl.h"
#include "store/StoreManager/RecordGroupRegistry.h"
#include "store/TaskManager/TaskManager.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <thread>

namespace {

using namespace storebench;

const GUID kGroup{0x7900u, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}, kChannel{0xBu, 1, 2, {3, 4, 5, 6, 7, 8, 9, 11}};

std::string g_folder;  // removed at the end

struct Store {
    CRecordGroupRegistry registry{&pm};
    CAVPStateNotify hub{&registry};
    CPathManager pm{nullptr, &hub};
    CRWControlManager input{&registry, &pm, &hub, nullptr};
};

// Records `bytes` of stream from 2024-03-01 on into the region; the
// frames carry their own times, one picture each 40 ms.
void Record(Store& store, const GUID& path, uint64_t bytes) {
    std::vector<uint8_t> noise(kKeyPicture);
    std::mt19937 random(1);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
    store.input.Initial();
    store.registry.Bind(kGroup, kChannel);
    store.input.AddStoragePath(kGroup, path, true);
    store.input.AddLiveStream(1, &kChannel, REC_STREAM_MAIN, false, 0);
    store.input.Start();
    uint64_t fed = 0;
    for (uint32_t i = 0; fed < bytes; ++i) {
        const std::vector<uint8_t> f = MakeFrame(i % 25 == 0 ? kKeyPicture : kPicture, i % 25 == 0, 0, noise);
        while (store.input.GetBufferedLen() > (4u << 20)) std::this_thread::sleep_for(std::chrono::microseconds(200));
        store.input.LiveStreamInput(1, f.data(), static_cast<uint32_t>(f.size()));
        fed += f.size();
    }
    while (store.input.GetBufferedLen() != 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    store.input.RemoveLiveStream(1);
    store.input.Stop();  // every block written, the files closed
    // The path comes back with a control that serves readers.
    store.input.AddStoragePath(kGroup, path, true);
}

// Plays the whole recording; its time, the bytes handed out, and in *peak
// the growth of the peak memory.
double Play(Store& store, uint64_t* handed, uint64_t* peak) {
    CTaskManager tm(&store.pm, nullptr);
    tm.Initial();
    CRWTaskReadControl control(&store.input);
    tm.SetReadControl(&control);
    ResetPeakMemory();
    const uint64_t before = PeakMemory();
    const auto begin = std::chrono::steady_clock::now();
    const int handle = tm.CreatePlayback(&kChannel, 1, 0, 0xFFFFFFFEu);
    if (handle == 0) throw std::runtime_error("nothing to play");
    *handed = 0;
    for (;;) {
        void* data = nullptr;
        const int r = tm.GetTaskNext(handle, &data);
        if (r < 0) break;
        if (r == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
        else *handed += uint32_t(r);
    }
    const double seconds = Seconds(std::chrono::steady_clock::now() - begin);
    *peak = PeakMemory() - before;
    tm.DestroyTask(handle);
    tm.SetReadControl(nullptr);
    return seconds;
}

double Dd(const std::string& image, uint64_t from, uint64_t bytes) {
    const auto begin = std::chrono::steady_clock::now();
    Run("dd if=" + Quote(image) + " of=/dev/null bs=256K skip=" + std::to_string(from) + " count=" +
        std::to_string((bytes + (256u << 10) - 1) >> 18) + " iflag=direct,skip_bytes status=none");
    return Seconds(std::chrono::steady_clock::now() - begin);
}

void PlaybackAgainstDd(benchmark::State& state) {
    const uint64_t bytes = uint64_t(state.range(0)) << 20;
    const std::string image = g_folder + "/rec.img";
    std::filesystem::remove(image);
    std::istringstream built(Run("python3 " + Quote(std::string(VELARO_TEST_TOOLS) + "/cardbuild.py") + " region " +
                                 Quote(image) +
                                 " --capacity 8G --settings player --get path_guid --get layout.disk.first_file_offset"));
    std::string guidText;
    uint64_t firstFile = 0;
    built >> guidText >> firstFile;
    const GUID path = ParseGuid(guidText);
    const uint64_t start = 0;
    if (!AddStoragePathInfo(&kGroup, &path, image.c_str(), &start, &kCapacity, 512, 0))
        throw std::runtime_error("the region was not taken");
    double ours = 0, reference = 0;
    uint64_t peak = 0, handed = 0;
    {
        Store store;
        Record(store, path, bytes);
        for (auto _ : state) {
            uint64_t grown = 0;
            const double played = Play(store, &handed, &grown);
            const double dd = Dd(image, firstFile, handed);
            state.SetIterationTime(played);
            ours += played;
            reference += dd;
            peak = std::max(peak, grown);
        }
        store.input.Stop();
        store.pm.Stop();
    }
    DelStoragePathInfo(&path);
    const double n = double(state.iterations());
    state.counters["play_s"] = ours / n;
    state.counters["dd_s"] = reference / n;
    state.counters["ratio"] = ours > 0 ? reference / ours : 0;
    state.counters["peak_MiB"] = double(peak) / (1 << 20);
    const CAVPParameter& p = CAVPParameter::GetInstance();
    state.counters["pools_MiB"] =
        double(uint64_t(p.GetTaskBlockNumber()) * p.GetBlockSize() + READ_SCRATCH_SIZE) / (1 << 20);
    state.counters["handed_MiB"] = double(handed) / (1 << 20);
    state.SetBytesProcessed(int64_t(handed) * state.iterations());
}
BENCHMARK(PlaybackAgainstDd)
    ->ArgNames({"MiB"})
    ->Args({256})
    ->Args({1024})
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return storebench::RunBenchmarks(argc, argv, kSettings, "playback", &g_folder); }
