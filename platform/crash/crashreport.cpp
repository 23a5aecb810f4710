/*
 * Builds the head of a crash report in a stack buffer, writes it to a file descriptor, then sends
 * the backtrace and the memory map straight to the same descriptor, so the text itself needs no
 * heap. PrepareLocalTime has to run beforehand in normal context: it stores the zone offset in the
 * one shared variable and makes backtrace load what it needs. LocalTimeNow adds that offset to the
 * clock and does the calendar arithmetic itself; without the earlier call its times are UTC.
 */
#include "platform/crash/crashreport.h"

#include "platform/crash/fixedtext.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace platform {
namespace crash {
namespace {

std::atomic<int64_t> g_zoneOffset{0};  // seconds east of UTC

// write may take only part of the data or be interrupted by a signal, so the loop goes on from
// where it stopped. On other errors it gives up silently and the caller carries on with the next
// section.
void writeAll(int fd, const char* data, size_t size) {
    while (size) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void writeText(int fd, const FixedText& t) { writeAll(fd, t.text(), t.length()); }

const char* signalName(int sig) {
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(int64_t z, int* y, unsigned* m, unsigned* d) {
    // Moves day 0 to 0000-03-01, so that a leap day is the last day of its year. Day 0
    // (1970-01-01) becomes 719468: era 4, day 135080 of the era, year 369, day 306, month index
    // 10, which ends as 1 January 1970.
    z += 719468;
    // Division truncates toward zero, so negative values are shifted first to round down: -1 gives
    // era -1 and day 146096 of it.
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = static_cast<unsigned>(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March here (0) to February (11); the last two belong to the next civil
    // year.
    unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int>(yy + (*m <= 2 ? 1 : 0));
}

void* instructionPointer(const CONTEXT* c) {
    if (!c || !c->MachineContext) return nullptr;
    const auto* uc = static_cast<const ucontext_t*>(c->MachineContext);
#if defined(__x86_64__)
    return reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return reinterpret_cast<void*>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return nullptr;
#endif
}

void copyFile(int out, const char* path) {
    int in = ::open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0) return;
    char buf[4096];
    // Reads until the end instead of asking for a size, because files under /proc report a size of
    // 0.
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        writeAll(out, buf, static_cast<size_t>(n));
    }
    ::close(in);
}

}  // namespace

void PrepareLocalTime() {
    time_t now = ::time(nullptr);
    struct tm local;
    if (::localtime_r(&now, &local)) g_zoneOffset.store(local.tm_gmtoff);
    // backtrace() loads its unwinder on first use, which allocates: do that
    // now rather than in a signal handler.
    void* frames[2];
    (void)::backtrace(frames, 2);
}

void LocalTimeNow(SYSTEMTIME* out) {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    int64_t t = static_cast<int64_t>(ts.tv_sec) + g_zoneOffset.load();
    // Rounds down for times before 1970 too: t = -1 gives day -1 and second 86399, never a
    // negative time of day.
    int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
    int64_t secs = t - days * 86400;
    int y;
    unsigned m, d;
    civilFromDays(days, &y, &m, &d);
    out->wYear = static_cast<WORD>(y);
    out->wMonth = static_cast<WORD>(m);
    out->wDay = static_cast<WORD>(d);
    // The 11 is 4 for Thursday (Sunday is 0) plus 7, which keeps the sum positive for negative
    // days: day -1 gives 10 % 7 = 3, Wednesday.
    out->wDayOfWeek = static_cast<WORD>((days % 7 + 11) % 7);  // 1970-01-01 was a Thursday
    out->wHour = static_cast<WORD>(secs / 3600);
    out->wMinute = static_cast<WORD>(secs / 60 % 60);
    out->wSecond = static_cast<WORD>(secs % 60);
    out->wMilliseconds = static_cast<WORD>(ts.tv_nsec / 1000000);
}

bool WriteCrashReport(const char* path, const EXCEPTION_POINTERS* info) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    char buf[512];
    FixedText t(buf, sizeof buf);
    t.add("Crash report\n");
    const EXCEPTION_RECORD* rec = info ? info->ExceptionRecord : nullptr;
    const CONTEXT* ctx = info ? info->ContextRecord : nullptr;
    if (ctx) {
        t.add("signal: ").addNumber(ctx->Signal).add(" (").add(signalName(ctx->Signal)).add("), code ");
        t.addNumber(ctx->SignalCode).add("\n");
        t.add("fault address: ").addHex(reinterpret_cast<uintptr_t>(ctx->FaultAddress)).add("\n");
        t.add("instruction: ").addHex(reinterpret_cast<uintptr_t>(instructionPointer(ctx))).add("\n");
    }
    if (rec) {
        t.add("exception code: ").addHex(rec->ExceptionCode, 8).add("\n");
        t.add("exception address: ").addHex(reinterpret_cast<uintptr_t>(rec->ExceptionAddress)).add("\n");
    }
    if (!info) t.add("no exception: report of the calling thread\n");
    t.add("process: ").addNumber(::getpid()).add(", thread: ").addNumber(::syscall(SYS_gettid)).add("\n");
    SYSTEMTIME now;
    LocalTimeNow(&now);
    t.add("local time: ").addNumber(now.wYear, 4).add("-").addNumber(now.wMonth, 2).add("-");
    t.addNumber(now.wDay, 2).add(" ").addNumber(now.wHour, 2).add(":").addNumber(now.wMinute, 2).add(":");
    t.addNumber(now.wSecond, 2).add(".").addNumber(now.wMilliseconds, 3).add("\n\nbacktrace:\n");
    // The head goes out before the stack is unwound, so it is already in the file if unwinding a
    // damaged stack crashes.
    writeText(fd, t);
    void* frames[128];
    int n = ::backtrace(frames, 128);
    ::backtrace_symbols_fd(frames, n, fd);
    static const char kMaps[] = "\nmemory map:\n";
    writeAll(fd, kMaps, sizeof kMaps - 1);
    copyFile(fd, "/proc/self/maps");
    ::fsync(fd);
    ::close(fd);
    return true;
}

}  // namespace crash
}  // namespace platform
