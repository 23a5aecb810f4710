/*
 * Turns fatal signals into calls of one process-wide filter, then ends the process by the same
 * signal or resumes it, as the filter answers. The first SetUnhandledExceptionFilter call installs
 * the handlers; after that only the filter pointer is swapped. The handler claims the crash by
 * putting its thread id into a shared atomic and builds the exception record and context on its
 * own stack, so the filter must not keep pointers to them.
 */
#include "platform/crash/exceptions.h"

#include "platform/crash/crashreport.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_filter{nullptr};
// Kernel id of the thread that is handling a crash, 0 when there is none.
std::atomic<long> g_handlingThread{0};
std::once_flag g_installed;

DWORD exceptionCode(int sig, int code) {
    switch (sig) {
    case SIGSEGV: return EXCEPTION_ACCESS_VIOLATION;
    case SIGBUS: return EXCEPTION_IN_PAGE_ERROR;
    case SIGILL: return EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE: return code == FPE_INTDIV ? EXCEPTION_INT_DIVIDE_BY_ZERO : EXCEPTION_FLT_INVALID_OPERATION;
    default: return STATUS_FATAL_APP_EXIT;  // abort()
    }
}

// The default action must be back before the signal is unblocked and raised, or onSignal would be
// entered again. The _exit is a fallback with the status shells use: 128 + 11 = 139 for SIGSEGV.
[[noreturn]] void dieBy(int sig) {
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    ::sigaction(sig, &dfl, nullptr);
    // The signal is blocked while its handler runs: unblock it so the
    // default action takes the process now.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

void onSignal(int sig, siginfo_t* si, void* uc) {
    long self = ::syscall(SYS_gettid);
    long expected = 0;
    // A failed exchange loads the holder's id into expected, which tells a second crash in this
    // thread from one in another thread.
    if (!g_handlingThread.compare_exchange_strong(expected, self)) {
        if (expected == self) dieBy(sig);  // crashed inside the filter
        // Another thread is writing its report and will end the process.
        for (;;) {
            struct timespec ts = {1, 0};
            ::nanosleep(&ts, nullptr);
        }
    }
    EXCEPTION_RECORD rec;
    std::memset(&rec, 0, sizeof rec);
    CONTEXT ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.Signal = sig;
    ctx.SignalCode = si ? si->si_code : 0;
    ctx.FaultAddress = si ? si->si_addr : nullptr;
    ctx.MachineContext = uc;
    rec.ExceptionCode = exceptionCode(sig, ctx.SignalCode);
    // SIGABRT is raised on purpose, not by a failing memory access, so there is no address to
    // give.
    rec.ExceptionAddress = sig == SIGABRT ? nullptr : ctx.FaultAddress;
    if (sig == SIGSEGV || sig == SIGBUS) {
        rec.NumberParameters = 2;
        rec.ExceptionInformation[0] = 0;  // read or write is not told
        rec.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(ctx.FaultAddress);
    }
    EXCEPTION_POINTERS ptrs = {&rec, &ctx};
    LPTOP_LEVEL_EXCEPTION_FILTER filter = g_filter.load();
    LONG answer = filter ? filter(&ptrs) : EXCEPTION_CONTINUE_SEARCH;
    if (answer == EXCEPTION_CONTINUE_EXECUTION) {
        // The claim is given up before resuming; otherwise this thread's next crash would be taken
        // for one inside the filter.
        g_handlingThread.store(0);
        return;
    }
    dieBy(sig);
}

void installHandlers() {
    // Comes before the handlers are installed, so that the first signal finds the zone offset and
    // the unwinder ready.
    platform::crash::PrepareLocalTime();
    // An alternate stack lets the handler run after a stack overflow. Keep
    // one that is already set (a sanitizer's runtime owns it).
    stack_t current;
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        // Static, because the kernel goes on using this memory after the function returns.
        static char altStack[64 * 1024];
        stack_t st;
        std::memset(&st, 0, sizeof st);
        st.ss_sp = altStack;
        st.ss_size = sizeof altStack;
        ::sigaltstack(&st, nullptr);
    }
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = onSignal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // With an empty mask only the signal being handled is blocked, so a different fatal signal
    // inside the filter still reaches the check in onSignal.
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals) ::sigaction(sig, &sa, nullptr);
}

}  // namespace

LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
    std::call_once(g_installed, installHandlers);
    return g_filter.exchange(filter);
}

BOOL IsDebuggerPresent() {
    int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return FALSE;
    char buf[4096];
    ssize_t n;
    do {
        n = ::read(fd, buf, sizeof buf - 1);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return FALSE;
    buf[n] = 0;
    const char* p = std::strstr(buf, "TracerPid:");
    if (!p) return FALSE;
    // Skips the 10 characters of the label. The number after it is 0 without a tracer, so a first
    // digit of 1 to 9 settles the answer.
    p += 10;
    while (*p == ' ' || *p == '\t') ++p;
    return (*p >= '1' && *p <= '9') ? TRUE : FALSE;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }
