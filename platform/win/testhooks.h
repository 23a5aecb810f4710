// Seams that let tests make the store and the player deterministic: the
// clock, the performance counter, the GUID source, the free space of file
// systems and failures of file reads and writes. In normal use none is set
// and the real clock, random GUIDs and the real file system answer.
#pragma once

#include "platform/win/wintypes.h"

#include <cstdint>
#include <functional>
#include <string>

namespace platform {
namespace testhooks {

// The clock as a FILETIME value (100-ns units since 1601-01-01 UTC). An empty
// function restores the real clock.
void SetClock(std::function<uint64_t()> fileTimeNow);
uint64_t NowFileTime();
// Seconds since 1970-01-01 UTC from the same clock.
int64_t NowUnixSeconds();

// Stands in for the tick count: GetTickCount64 (and GetTickCount, its low
// 32 bits) report what `milliseconds` returns. Sleep still sleeps. An empty
// function restores the real tick count.
void SetTickSource(std::function<uint64_t()> milliseconds);
// Used by the tick calls: true when a source is set, with its answer.
bool TickFromSource(uint64_t* milliseconds);

// Stands in for the monotonic clock (GetMonotonicMilliseconds): an empty
// function restores it. Without a source, a test that set the clock
// (SetClock) drives the monotonic clock with it, in milliseconds, so that
// what is paced by it moves as that test's time moves.
void SetMonotonicSource(std::function<uint64_t()> milliseconds);
// Used by GetMonotonicMilliseconds: true when a source is set, or the
// clock, with the milliseconds it gives.
bool MonotonicFromSource(uint64_t* milliseconds);

// Stands in for the performance counter: QueryPerformanceCounter reports
// what `counter` returns and QueryPerformanceFrequency reports `frequency`
// (counts per second, above 0). An empty function restores the monotonic
// clock in nanoseconds.
void SetPerformanceCounter(std::function<int64_t()> counter, int64_t frequency);
// Used by the counter calls: true when a source is set, with its answer.
bool PerformanceCounterFromSource(int64_t* counter);
bool PerformanceFrequencyFromSource(int64_t* frequency);

// Fills new GUIDs; an empty function restores random version-4 GUIDs.
void SetGuidSource(std::function<void(GUID*)> source);

// Stands in for the processor times GetSystemTimes reports (idle, kernel with
// the idle time included, user; 100-ns units); a source that returns false
// makes the query fail. An empty function restores the system's figures.
using SystemTimesSource = std::function<bool(uint64_t* idle, uint64_t* kernel, uint64_t* user)>;
void SetSystemTimesSource(SystemTimesSource source);
// Used by GetSystemTimes: true when a source is set, with its answer in *ok.
bool SystemTimesFromSource(uint64_t* idle, uint64_t* kernel, uint64_t* user, bool* ok);

// Stands in for the free space of file systems: when `source` answers true
// for the folder asked about (its path as the caller gave it),
// GetDiskFreeSpaceExW reports the bytes it gives as free, for the caller and
// in all; otherwise the file system's own figures. An empty function
// restores them.
using FreeSpaceSource = std::function<bool(const std::string& folder, uint64_t* freeBytes)>;
void SetFreeSpaceSource(FreeSpaceSource source);
// Used by GetDiskFreeSpaceExW: true when a source answers for the folder.
bool FreeSpaceFromSource(const std::string& folder, uint64_t* freeBytes);

// Flush is FlushFileBuffers: what was written reaches the medium.
enum class FileOp { Open, Read, Write, Flush };

// Makes the `nth` matching call (1 = the next one) of `op` on a path that
// contains `pathPart` (empty = any path) fail with `error`; with `sticky`
// every matching call from then on fails too (a card that has gone). The
// failed call does nothing to the file, except that the first failing
// write puts its first `landed` bytes on the file before it fails (a write
// cut short part-way, as power lost in the middle of it leaves it).
void InjectFileFault(FileOp op, uint32_t nth, DWORD error, const std::string& pathPart = std::string(),
                     bool sticky = false, uint32_t landed = 0);
// Makes every write on a path that contains `pathPart` (empty = any path)
// whose bytes cover the file or device offset `offset` fail with `error`,
// until ClearFileFaults: a sector that cannot be written. With `flushToo`
// the next flush of such a path after each refused write fails too, as
// Linux reports a write's error again at the next flush, while every other
// write and flush goes on (a worn sector, not a card gone).
void InjectWriteFaultAt(uint64_t offset, DWORD error, const std::string& pathPart = std::string(),
                        bool flushToo = false);
// The same for reads: every read whose bytes cover `offset` fails, until
// ClearFileFaults (a sector that cannot be read).
void InjectReadFaultAt(uint64_t offset, DWORD error, const std::string& pathPart = std::string());
// Makes every write for which `refuse` answers true fail with `error`,
// until ClearFileFaults: a fault that depends on what was written before
// (the nth write of some kind). `refuse` gets the path as the caller gave
// it, the file or device offset and the size; it runs on the writing
// thread without the hooks' lock, so it may inject further faults.
using WriteRefusal = std::function<bool(const std::string& path, uint64_t offset, uint64_t size)>;
void InjectWriteFaultWhere(WriteRefusal refuse, DWORD error, bool flushToo = false);
// A card that goes away for a time (a loose contact, a bus reset): every
// write and flush on a path that contains `pathPart` (empty = any path)
// fails with `error` (ERROR_IO_DEVICE as EIO reports it, ERROR_NOT_READY for
// the medium gone) from now until EndDropOut or ClearFileFaults. With
// `readsToo` opens and reads of it fail the same way (a card that answers
// nothing at all); otherwise they go on as before.
void BeginDropOut(DWORD error, const std::string& pathPart = std::string(), bool readsToo = false);
void EndDropOut();
// Sees every open, read, write and flush before the faults above judge it
// (those they refuse too): the path as the caller gave it, and the offset
// and size of a read or write (0 for an open or a flush). It runs on the
// calling thread without the hooks' lock, so it may begin or end a
// drop-out for the very call it sees. ClearFileFaults leaves it; an empty
// function stops it.
using FileWatch = std::function<void(FileOp op, const std::string& path, uint64_t offset, uint64_t size)>;
void SetFileWatch(FileWatch watch);
// Every fault above is cleared, the drop-out ended.
void ClearFileFaults();
// Calls made so far of `op` (counted also without faults), for tests that
// look at how much I/O a step took.
uint64_t FileCallCount(FileOp op);

// Used by the file layer: true (and the error to report) when this call is
// to fail; *landed (when asked) gets the bytes a failing write still puts
// on the file first. A write names the `size` bytes it would put at
// `offset`.
bool ShouldFail(FileOp op, const std::string& path, DWORD* error, uint32_t* landed = nullptr, uint64_t offset = 0,
                uint64_t size = 0);

// Receives every read, write and flush that goes on to the file (not those
// refused): the path as the caller gave it, the offset in the file or
// device and the size (0 for a flush). It runs on the calling thread, under
// the file's own lock. An empty function stops the tracing.
using FileTrace = std::function<void(FileOp op, const std::string& path, uint64_t offset, uint32_t size)>;
void SetFileTrace(FileTrace trace);
// Used by the file layer.
void TraceFileCall(FileOp op, const std::string& path, uint64_t offset, uint32_t size);

// Receives every diagnostic text the store hands to its output, on the
// calling thread, before the text goes out: a test may hold the caller
// there as an output file on a slow card would. An empty function stops it.
using OutputTrace = std::function<void(const char* text)>;
void SetOutputTrace(OutputTrace trace);
// Used by the store's output.
void TraceOutput(const char* text);

// Receives the name of each spot where the store has let go of the locks of
// one step and is yet to take those of the next (a stream's state changed,
// then told), on the calling thread with none of those locks held: a test
// may run another thread's steps there before it lets the caller go on, so
// that an interleaving that is rare in use happens every time. An empty
// function stops it.
using GapHook = std::function<void(const char* spot)>;
void SetGapHook(GapHook hook);
// Used by the store at such a spot.
void AtGap(const char* spot);

}  // namespace testhooks
}  // namespace platform
