/*
 * Holds the replaceable sources for time, ids and system figures, and decides which file calls are
 * made to fail. The callbacks and fault records are file-level globals guarded by g_lock. A setter
 * swaps its callback in under that lock, and most also mirror its presence into an atomic flag, so
 * that a call with nothing set returns without touching the mutex. The callers copy the callback
 * under the lock and run it after letting go, since the mutex is not recursive and a callback may
 * call back into these functions.
 */
#include "platform/win/testhooks.h"

#include <atomic>
#include <mutex>
#include <random>
#include <time.h>
#include <vector>

namespace platform {
namespace testhooks {
namespace {

constexpr uint64_t kEpochDiff = 116444736000000000ULL;  // 1601 -> 1970 in 100 ns

std::mutex g_lock;
std::function<uint64_t()> g_clock;
std::function<void(GUID*)> g_guid;
SystemTimesSource g_times;
FreeSpaceSource g_freeSpace;
std::function<int64_t()> g_counter;
int64_t g_counterFrequency = 0;
std::atomic<bool> g_haveCounter{false};
std::function<uint64_t()> g_ticks;
std::atomic<bool> g_haveTicks{false};
std::function<uint64_t()> g_monotonic;
std::atomic<bool> g_haveMonotonic{false};
std::atomic<bool> g_haveClock{false};
// Covers the fault list, the refusal callback and the drop-out together. Only ClearFileFaults
// lowers it, because ending one kind of fault says nothing about the others.
std::atomic<bool> g_haveFaults{false};

// One armed fault, of one of two kinds. A counted fault uses `remaining`, `sticky`, `fired` and
// `landed`; one with `atOffset` set is judged by `offset` alone and never reaches the counting.
struct Fault {
    FileOp op;
    // Matching calls still to come, the failing one included; it is not decremented again once
    // `fired` is set.
    uint32_t remaining;
    DWORD error;
    std::string pathPart;
    bool sticky;
    bool fired;
    uint32_t landed;
    bool atOffset;     // every write over `offset` fails
    uint64_t offset;
    bool flushToo;     // and the next flush of the path after each
};
std::vector<Fault> g_faults;
WriteRefusal g_refusal;
DWORD g_refusalError = 0;
bool g_refusalFlushToo = false;
// Flushes owed a refusal by writes refused with `flushToo`: the path part
// they cover, and the error.
struct OwedFlushRefusal {
    std::string pathPart;
    DWORD error;
};
std::vector<OwedFlushRefusal> g_owedFlushRefusals;
// The drop-out: its error (0 when none) and the paths it covers.
DWORD g_dropOutError = 0;
std::string g_dropOutPath;
bool g_dropOutReads = false;
// Indexed by the FileOp value, so the size must grow with that enum.
std::atomic<uint64_t> g_counts[4];
std::atomic<bool> g_haveTrace{false};
FileTrace g_trace;
std::atomic<bool> g_haveWatch{false};
FileWatch g_watch;
std::atomic<bool> g_haveOutputTrace{false};
OutputTrace g_outputTrace;
std::atomic<bool> g_haveGapHook{false};
GapHook g_gapHook;

}  // namespace

void SetClock(std::function<uint64_t()> fileTimeNow) {
    std::lock_guard<std::mutex> g(g_lock);
    g_clock = std::move(fileTimeNow);
    // The flag is derived from the stored function, so passing an empty one switches back to the
    // real clock.
    g_haveClock = static_cast<bool>(g_clock);
}

uint64_t NowFileTime() {
    if (g_haveClock.load(std::memory_order_acquire)) {
        std::function<uint64_t()> f;
        {
            std::lock_guard<std::mutex> g(g_lock);
            f = g_clock;
        }
        // Checked again because another thread may have emptied the source between the flag test
        // and the copy. The copy also keeps the callable alive if it is replaced while it runs.
        if (f) return f();
    }
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // Counts in 100-ns units: 1 s and 500 ns past 1970 gives kEpochDiff + 10000000 + 5.
    return kEpochDiff + uint64_t(ts.tv_sec) * 10000000ULL + uint64_t(ts.tv_nsec) / 100;
}

int64_t NowUnixSeconds() {
    uint64_t ft = NowFileTime();
    // The subtraction is unsigned, so a test clock set before 1970 would wrap to a huge value; it
    // reads as 0 instead.
    if (ft < kEpochDiff) return 0;
    return static_cast<int64_t>((ft - kEpochDiff) / 10000000ULL);
}

void SetMonotonicSource(std::function<uint64_t()> milliseconds) {
    std::lock_guard<std::mutex> g(g_lock);
    g_monotonic = std::move(milliseconds);
    g_haveMonotonic = static_cast<bool>(g_monotonic);
}

// Tries its own source first, then a clock set through SetClock, and returns false only when
// neither is there. In the second case 10000 units make a millisecond, so kEpochDiff + 25000 gives
// 2, and a time before 1970 gives 0.
bool MonotonicFromSource(uint64_t* milliseconds) {
    if (g_haveMonotonic.load(std::memory_order_acquire)) {
        std::function<uint64_t()> f;
        {
            std::lock_guard<std::mutex> g(g_lock);
            f = g_monotonic;
        }
        if (f) {
            *milliseconds = f();
            return true;
        }
    }
    if (!g_haveClock.load(std::memory_order_acquire)) return false;
    const uint64_t ft = NowFileTime();
    *milliseconds = ft < kEpochDiff ? 0 : (ft - kEpochDiff) / 10000ULL;
    return true;
}

void SetTickSource(std::function<uint64_t()> milliseconds) {
    std::lock_guard<std::mutex> g(g_lock);
    g_ticks = std::move(milliseconds);
    g_haveTicks = static_cast<bool>(g_ticks);
}

bool TickFromSource(uint64_t* milliseconds) {
    if (!g_haveTicks.load(std::memory_order_acquire)) return false;
    std::function<uint64_t()> f;
    {
        std::lock_guard<std::mutex> g(g_lock);
        f = g_ticks;
    }
    if (!f) return false;
    *milliseconds = f();
    return true;
}

void SetPerformanceCounter(std::function<int64_t()> counter, int64_t frequency) {
    std::lock_guard<std::mutex> g(g_lock);
    g_counter = std::move(counter);
    // A frequency of zero or below is stored as 1, so that callers can divide by it.
    g_counterFrequency = frequency > 0 ? frequency : 1;
    g_haveCounter = static_cast<bool>(g_counter);
}

bool PerformanceCounterFromSource(int64_t* counter) {
    if (!g_haveCounter.load(std::memory_order_acquire)) return false;
    std::function<int64_t()> f;
    {
        std::lock_guard<std::mutex> g(g_lock);
        f = g_counter;
    }
    if (!f) return false;
    *counter = f();
    return true;
}

// Answers only while a counter is set, so count and frequency always switch between test and real
// values together. No callback runs here, so the value is read under the lock itself.
bool PerformanceFrequencyFromSource(int64_t* frequency) {
    if (!g_haveCounter.load(std::memory_order_acquire)) return false;
    std::lock_guard<std::mutex> g(g_lock);
    if (!g_counter) return false;
    *frequency = g_counterFrequency;
    return true;
}

void SetGuidSource(std::function<void(GUID*)> source) {
    std::lock_guard<std::mutex> g(g_lock);
    g_guid = std::move(source);
}

// Declared in system.h; lives here beside its hook.
bool FillGuid(GUID* out) {
    std::function<void(GUID*)> f;
    {
        std::lock_guard<std::mutex> g(g_lock);
        f = g_guid;
    }
    if (f) {
        f(out);
        return true;
    }
    // Each thread seeds its own generator on first use, so drawing numbers needs no lock.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    uint64_t a = rng(), b = rng();
    unsigned char bytes[16];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<unsigned char>(a >> (8 * i));
        bytes[8 + i] = static_cast<unsigned char>(b >> (8 * i));
    }
    // The fields are put together from single bytes by shifts, which gives the same result on a
    // host of either byte order.
    out->Data1 = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    out->Data2 = static_cast<uint16_t>(bytes[4] | bytes[5] << 8);
    // Version 4 (random) in the high nibble of Data3, variant 10xx in Data4[0].
    out->Data3 = static_cast<uint16_t>(((bytes[6] | bytes[7] << 8) & 0x0FFF) | 0x4000);
    for (int i = 0; i < 8; ++i) out->Data4[i] = bytes[8 + i];
    // Keeps the low six random bits and forces the top two to 10: 0xFF becomes 0xBF.
    out->Data4[0] = static_cast<uint8_t>((out->Data4[0] & 0x3F) | 0x80);
    return true;
}

void SetSystemTimesSource(SystemTimesSource source) {
    std::lock_guard<std::mutex> g(g_lock);
    g_times = std::move(source);
}

// Two results are kept apart: the return value says whether a source is set, *ok whether that
// source succeeded. A source that fails therefore does not fall back to the real figures.
bool SystemTimesFromSource(uint64_t* idle, uint64_t* kernel, uint64_t* user, bool* ok) {
    SystemTimesSource f;
    {
        std::lock_guard<std::mutex> g(g_lock);
        f = g_times;
    }
    if (!f) return false;
    *ok = f(idle, kernel, user);
    return true;
}

void SetFreeSpaceSource(FreeSpaceSource source) {
    std::lock_guard<std::mutex> g(g_lock);
    g_freeSpace = std::move(source);
}

bool FreeSpaceFromSource(const std::string& folder, uint64_t* freeBytes) {
    FreeSpaceSource f;
    {
        std::lock_guard<std::mutex> g(g_lock);
        f = g_freeSpace;
    }
    // Here a source that answers false counts the same as no source, so a test can override one
    // folder and leave the rest alone.
    return f && f(folder, freeBytes);
}

void InjectFileFault(FileOp op, uint32_t nth, DWORD error, const std::string& pathPart, bool sticky,
                     uint32_t landed) {
    std::lock_guard<std::mutex> g(g_lock);
    // An nth of 0 is taken as 1. Left at 0, the decrement in ShouldFail would wrap and the fault
    // would not fire for about four billion calls.
    g_faults.push_back(Fault{op, nth == 0 ? 1 : nth, error, pathPart, sticky, false, landed, false, 0, false});
    g_haveFaults = true;
}

namespace {
// Shared by the read and write forms. Only `op`, the path part, `offset`, `error` and `flushToo`
// matter for such a fault; the counting fields are just filled in.
void injectFaultAt(FileOp op, uint64_t offset, DWORD error, const std::string& pathPart, bool flushToo) {
    std::lock_guard<std::mutex> g(g_lock);
    g_faults.push_back(Fault{op, 0, error, pathPart, true, true, 0, true, offset, flushToo});
    g_haveFaults = true;
}

// Under g_lock: the next flush of a path containing `pathPart` fails too.
void oweFlushRefusal(const std::string& pathPart, DWORD error) {
    g_owedFlushRefusals.push_back(OwedFlushRefusal{pathPart, error});
}
}  // namespace

void InjectWriteFaultAt(uint64_t offset, DWORD error, const std::string& pathPart, bool flushToo) {
    injectFaultAt(FileOp::Write, offset, error, pathPart, flushToo);
}

void InjectReadFaultAt(uint64_t offset, DWORD error, const std::string& pathPart) {
    injectFaultAt(FileOp::Read, offset, error, pathPart, false);
}

void InjectWriteFaultWhere(WriteRefusal refuse, DWORD error, bool flushToo) {
    std::lock_guard<std::mutex> g(g_lock);
    g_refusal = std::move(refuse);
    g_refusalError = error;
    g_refusalFlushToo = flushToo;
    g_haveFaults = true;
}

// An error of 0 means no drop-out, so `error` must be nonzero to have an effect. A second call
// replaces the first.
void BeginDropOut(DWORD error, const std::string& pathPart, bool readsToo) {
    std::lock_guard<std::mutex> g(g_lock);
    g_dropOutError = error;
    g_dropOutPath = pathPart;
    g_dropOutReads = readsToo;
    g_haveFaults = true;
}

void EndDropOut() {
    std::lock_guard<std::mutex> g(g_lock);
    g_dropOutError = 0;
}

// Leaves the file watch, the trace and the call counts as they are.
void ClearFileFaults() {
    std::lock_guard<std::mutex> g(g_lock);
    g_faults.clear();
    g_refusal = {};
    g_refusalFlushToo = false;
    g_owedFlushRefusals.clear();
    g_dropOutError = 0;
    g_haveFaults = false;
}

// The counts are never reset, so a test measures a step by the difference between two readings.
uint64_t FileCallCount(FileOp op) { return g_counts[static_cast<int>(op)].load(); }

void SetFileWatch(FileWatch watch) {
    std::lock_guard<std::mutex> g(g_lock);
    g_watch = std::move(watch);
    g_haveWatch = static_cast<bool>(g_watch);
}

// Judges one call in a fixed order: count it, show it to the watch, ask the refusal callback,
// settle owed flush failures, apply the drop-out, then walk the fault list. The first match wins,
// and a call refused early does not count towards the nth call of a later fault.
bool ShouldFail(FileOp op, const std::string& path, DWORD* error, uint32_t* landed, uint64_t offset,
                uint64_t size) {
    if (landed) *landed = 0;
    g_counts[static_cast<int>(op)].fetch_add(1, std::memory_order_relaxed);
    if (g_haveWatch.load(std::memory_order_acquire)) {
        FileWatch watch;
        {
            std::lock_guard<std::mutex> g(g_lock);
            watch = g_watch;
        }
        if (watch) watch(op, path, offset, size);
    }
    // Tested after the watch has run, since the watch may have just armed a fault meant for this
    // call.
    if (!g_haveFaults.load(std::memory_order_acquire)) return false;
    if (op == FileOp::Write) {
        WriteRefusal refuse;
        DWORD refusalError = 0;
        {
            std::lock_guard<std::mutex> g(g_lock);
            refuse = g_refusal;
            refusalError = g_refusalError;
        }
        // Runs without the lock, which is taken again below only to record the owed flush.
        if (refuse && refuse(path, offset, size)) {
            *error = refusalError;
            std::lock_guard<std::mutex> g(g_lock);
            if (g_refusalFlushToo) oweFlushRefusal(path, refusalError);
            return true;
        }
    }
    std::lock_guard<std::mutex> g(g_lock);
    if (op == FileOp::Flush) {
        for (auto owed = g_owedFlushRefusals.begin(); owed != g_owedFlushRefusals.end(); ++owed) {
            // An empty path part is found at position 0 of any path, so it covers every flush.
            if (path.find(owed->pathPart) == std::string::npos) continue;
            *error = owed->error;
            // The erase invalidates the iterator, which is why the function returns right after
            // it.
            g_owedFlushRefusals.erase(owed);
            return true;
        }
    }
    // Writes and flushes fail in any case; opens and reads only when the drop-out covers them too.
    if (g_dropOutError != 0 && (op == FileOp::Write || op == FileOp::Flush || g_dropOutReads) &&
        (g_dropOutPath.empty() || path.find(g_dropOutPath) != std::string::npos)) {
        *error = g_dropOutError;
        return true;
    }
    for (auto& f : g_faults) {
        if (f.op != op) continue;
        if (!f.pathPart.empty() && path.find(f.pathPart) == std::string::npos) continue;
        if (f.atOffset) {
            // True when the offset lies outside [offset, offset + size), written without a sum
            // that could overflow. For a fault at 5000, a write of 4096 bytes at 4096 is hit (904
            // < 4096) and one at 0 is not (5000 >= 4096). A size of 0 never matches.
            if (f.offset < offset || f.offset - offset >= size) continue;
            *error = f.error;
            if (f.flushToo) oweFlushRefusal(f.pathPart, f.error);
            return true;
        }
        // A fault that has fired either goes on failing calls or, if not sticky, stays in the list
        // without effect.
        if (f.fired) {
            if (f.sticky) {
                *error = f.error;
                return true;
            }
            continue;
        }
        // With nth = 3 the first two matching calls leave 2 and 1 and go on to the next fault; the
        // third reaches 0 and fails.
        if (--f.remaining == 0) {
            f.fired = true;
            *error = f.error;
            // Set on the first failure only; later failures of a sticky fault leave the 0 stored
            // at the top.
            if (landed) *landed = f.landed;
            return true;
        }
    }
    return false;
}

void SetFileTrace(FileTrace trace) {
    std::lock_guard<std::mutex> g(g_lock);
    g_trace = std::move(trace);
    g_haveTrace = static_cast<bool>(g_trace);
}

void TraceFileCall(FileOp op, const std::string& path, uint64_t offset, uint32_t size) {
    if (!g_haveTrace.load(std::memory_order_acquire)) return;
    FileTrace trace;
    {
        std::lock_guard<std::mutex> g(g_lock);
        trace = g_trace;
    }
    if (trace) trace(op, path, offset, size);
}

void SetOutputTrace(OutputTrace trace) {
    std::lock_guard<std::mutex> g(g_lock);
    g_outputTrace = std::move(trace);
    g_haveOutputTrace = static_cast<bool>(g_outputTrace);
}

void TraceOutput(const char* text) {
    if (!g_haveOutputTrace.load(std::memory_order_acquire)) return;
    OutputTrace trace;
    {
        std::lock_guard<std::mutex> g(g_lock);
        trace = g_outputTrace;
    }
    if (trace) trace(text);
}

void SetGapHook(GapHook hook) {
    std::lock_guard<std::mutex> g(g_lock);
    g_gapHook = std::move(hook);
    g_haveGapHook = static_cast<bool>(g_gapHook);
}

void AtGap(const char* spot) {
    if (!g_haveGapHook.load(std::memory_order_acquire)) return;
    GapHook hook;
    {
        std::lock_guard<std::mutex> g(g_lock);
        hook = g_gapHook;
    }
    if (hook) hook(spot);
}

}  // namespace testhooks
}  // namespace platform
