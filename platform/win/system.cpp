/*
 * Answers Win32 calls for machine figures, page memory, GUIDs and time from Linux sources:
 * sysconf, /proc, mmap and the C time functions. Time travels as a FILETIME, a count of 100 ns
 * ticks since 1601 held in two halves; the calls join it to 64 bits, compute, and split it again.
 * The clock, GUIDs and processor times go through test hooks first, so tests can steer them.
 * VirtualAlloc and VirtualFree share one table of live blocks under a single lock, and the last
 * idle time is kept between calls under another.
 */
#include "platform/win/system.h"

#include "platform/win/lasterror.h"
#include "platform/win/testhooks.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

namespace {

// Ticks from 1601-01-01 to 1970-01-01: 134774 days of 864,000,000,000 ticks each.
constexpr uint64_t kEpochDiff = 116444736000000000ULL;
constexpr uint64_t kTicksPerSecond = 10000000ULL;

uint64_t toU64(const FILETIME& ft) { return uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime; }
FILETIME fromU64(uint64_t v) { return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)}; }

// Blocks handed out by VirtualAlloc, so MEM_RELEASE (which passes size 0)
// knows how much to unmap. The table lives in pages of its own rather than
// on the process heap: the H.265 decoder takes its large buffers here and
// promises its caller to touch no process heap of its own.
struct PageBlock {
    uintptr_t address;
    size_t size;
};
std::mutex g_pagesLock;
PageBlock* g_blocks = nullptr;  // guarded by g_pagesLock
// Entries 0 to g_blockCount - 1 are live, in no particular order. Both counters are under
// g_pagesLock too.
size_t g_blockCount = 0, g_blockCapacity = 0;

// The caller holds g_pagesLock. On false the old table is untouched, so the caller need only unmap
// its new block.
bool rememberBlock(void* address, size_t size) {
    if (g_blockCount == g_blockCapacity) {
        // Starts with one 4096-byte page of entries (256 when an entry takes 16 bytes) and doubles
        // from there: 256, 512, 1024.
        const size_t capacity = g_blockCapacity ? 2 * g_blockCapacity : 4096 / sizeof(PageBlock);
        void* table = ::mmap(nullptr, capacity * sizeof(PageBlock), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (table == MAP_FAILED) return false;
        if (g_blocks) {
            std::memcpy(table, g_blocks, g_blockCount * sizeof(PageBlock));
            ::munmap(g_blocks, g_blockCapacity * sizeof(PageBlock));
        }
        g_blocks = static_cast<PageBlock*>(table);
        g_blockCapacity = capacity;
    }
    g_blocks[g_blockCount++] = PageBlock{reinterpret_cast<uintptr_t>(address), size};
    return true;
}

// Matches start addresses only, so a pointer into the middle of a block is not found. The caller
// holds g_pagesLock and must drop the result before the table changes, since growth moves it and a
// release refills slots.
PageBlock* findBlock(const void* address) {
    for (size_t i = 0; i < g_blockCount; ++i)
        if (g_blocks[i].address == reinterpret_cast<uintptr_t>(address)) return &g_blocks[i];
    return nullptr;
}

// Days from 1970-01-01 for a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last. 1970-01-01 becomes year 1969,
    // era 4, yoe 369, doy 306, doe 135080; 4 * 146097 + 135080 is 719468, so the result is 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

void GetSystemInfo(SYSTEM_INFO* info) {
    std::memset(info, 0, sizeof *info);
    info->wProcessorArchitecture = 9;  // x64
    info->dwPageSize = static_cast<DWORD>(::sysconf(_SC_PAGESIZE));
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    info->dwNumberOfProcessors = static_cast<DWORD>(n > 0 ? n : 1);
    info->dwAllocationGranularity = 65536;
}

void GlobalMemoryStatus(MEMORYSTATUS* status) {
    uint64_t total = 0, avail = 0, swapTotal = 0, swapFree = 0;
    if (FILE* f = std::fopen("/proc/meminfo", "re")) {
        char key[64];
        unsigned long long kb;
        // A line without the unit still gives two conversions, so the loop runs on past plain
        // counts and stops at the end of the file or at a line of another shape.
        while (std::fscanf(f, "%63s %llu kB\n", key, &kb) == 2) {
            if (!std::strcmp(key, "MemTotal:")) total = kb * 1024;
            else if (!std::strcmp(key, "MemAvailable:")) avail = kb * 1024;
            else if (!std::strcmp(key, "SwapTotal:")) swapTotal = kb * 1024;
            else if (!std::strcmp(key, "SwapFree:")) swapFree = kb * 1024;
        }
        std::fclose(f);
    }
    // The caller's dwLength survives the clearing. The virtual sizes stay 0.
    DWORD len = status->dwLength;
    std::memset(status, 0, sizeof *status);
    status->dwLength = len;
    // Percent in use: 16000 total with 4000 available gives 75. A total of 0, as when the file
    // could not be opened, gives 0 instead of a division by zero.
    status->dwMemoryLoad = total ? static_cast<DWORD>((total - avail) * 100 / total) : 0;
    status->dwTotalPhys = total;
    status->dwAvailPhys = avail;
    status->dwTotalPageFile = total + swapTotal;
    status->dwAvailPageFile = avail + swapFree;
}

BOOL GetSystemTimes(FILETIME* idle, FILETIME* kernel, FILETIME* user) {
    uint64_t idleT = 0, kernelT = 0, userT = 0;
    bool ok = false;
    // True means the hook answered in place of /proc/stat, and `ok` then tells whether it
    // delivered times or a failure. Hook times skip the idle clamp below.
    if (platform::testhooks::SystemTimesFromSource(&idleT, &kernelT, &userT, &ok)) {
        if (!ok) {
            SetLastError(ERROR_GEN_FAILURE);
            return FALSE;
        }
    } else {
        FILE* f = std::fopen("/proc/stat", "re");
        if (!f) {
            platform::SetLastErrorFromErrno(errno);
            return FALSE;
        }
        unsigned long long u = 0, n = 0, s = 0, id = 0, io = 0, irq = 0, sirq = 0, steal = 0;
        int got = std::fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &u, &n, &s, &id, &io, &irq, &sirq,
                              &steal);
        std::fclose(f);
        // The first four counts are required; later ones that are absent stay 0.
        if (got < 4) {
            SetLastError(ERROR_GEN_FAILURE);
            return FALSE;
        }
        long hz = ::sysconf(_SC_CLK_TCK);
        // Ticks per clock count: at 100 counts a second, 10,000,000 / 100 = 100,000.
        uint64_t per = kTicksPerSecond / static_cast<uint64_t>(hz > 0 ? hz : 100);
        idleT = (id + io) * per;
        {
            // Linux lets the iowait count go backwards now and then; the
            // Windows times never do, and load figures taken from their
            // differences rely on that.
            static std::mutex idleLock;
            static uint64_t lastIdle = 0;
            std::lock_guard<std::mutex> g(idleLock);
            // A reading of 498 after 500 is reported as 500 until the count passes it again.
            if (idleT < lastIdle) idleT = lastIdle;
            lastIdle = idleT;
        }
        // Must follow the clamp: kernel time includes the same idle figure that is returned, so
        // kernel minus idle is exactly the busy system time.
        kernelT = (s + irq + sirq + steal) * per + idleT;
        userT = (u + n) * per;
    }
    if (idle) *idle = fromU64(idleT);
    if (kernel) *kernel = fromU64(kernelT);
    if (user) *user = fromU64(userT);
    return TRUE;
}

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protection) {
    // The caller cannot choose the place, so committing part of an earlier reservation by address
    // is refused. Reserve and commit do the same thing here: both map the whole block at once.
    if (address || size == 0 || !(allocationType & (MEM_COMMIT | MEM_RESERVE))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A protection with neither read flag, such as PAGE_NOACCESS, leaves the pages inaccessible.
    int prot = PROT_NONE;
    if (protection & PAGE_READWRITE) prot = PROT_READ | PROT_WRITE;
    else if (protection & PAGE_READONLY) prot = PROT_READ;
    void* p = ::mmap(nullptr, size, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::lock_guard<std::mutex> g(g_pagesLock);
    // A block missing from the table could never be released, so failing to record it fails the
    // whole allocation.
    if (!rememberBlock(p, size)) {
        ::munmap(p, size);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return p;
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType) {
    std::lock_guard<std::mutex> g(g_pagesLock);
    if (freeType == MEM_RELEASE) {
        // The lookup needs the exact start address and also refuses null. After the unmapping the
        // last entry moves into the freed slot, which keeps the table dense; the table itself does
        // not shrink.
        PageBlock* block = findBlock(address);
        if (!block || size != 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        ::munmap(address, block->size);
        *block = g_blocks[--g_blockCount];
        return TRUE;
    }
    // The block stays mapped and in the table, so it still needs MEM_RELEASE later.
    if (freeType == MEM_DECOMMIT) {
        if (!address || size == 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        ::madvise(address, size, MADV_DONTNEED);
        return TRUE;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

HRESULT CoCreateGuid(GUID* out) {
    if (!out) return E_FAIL;
    return platform::testhooks::FillGuid(out) ? S_OK : E_FAIL;
}

void GetSystemTimeAsFileTime(FILETIME* out) { *out = fromU64(platform::testhooks::NowFileTime()); }

BOOL FileTimeToSystemTime(const FILETIME* in, SYSTEMTIME* out) {
    uint64_t v = toU64(*in);
    // Values from 2^63 up are refused, which also keeps the year within a WORD.
    if (v >> 63) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Days since 1601-01-01, then the civil date.
    uint64_t totalMs = v / 10000;
    int64_t days = static_cast<int64_t>(totalMs / 86400000ULL);
    uint64_t msOfDay = totalMs % 86400000ULL;
    // Undoes daysFromCivil. For 1970-01-01, days is 134774, z 719468, era 4, doe 135080, yoe 369,
    // doy 306 and mp 10, giving day 1, month 1 and, after the January correction, year 1970.
    int64_t z = days - 134774 + 719468;  // to days since 0000-03-01
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
    out->wYear = static_cast<WORD>(y);
    out->wMonth = static_cast<WORD>(m);
    out->wDay = static_cast<WORD>(d);
    // For 1970-01-01, 134775 % 7 is 4, a Thursday with Sunday as 0.
    out->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
    out->wHour = static_cast<WORD>(msOfDay / 3600000);
    out->wMinute = static_cast<WORD>(msOfDay / 60000 % 60);
    out->wSecond = static_cast<WORD>(msOfDay / 1000 % 60);
    out->wMilliseconds = static_cast<WORD>(msOfDay % 1000);
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* in, FILETIME* out) {
    // The month must be checked before it indexes mdays, and the 1601 floor keeps the day count
    // from going negative before the unsigned cast. wDayOfWeek is not read.
    if (in->wMonth < 1 || in->wMonth > 12 || in->wDay < 1 || in->wDay > 31 || in->wHour > 23 || in->wMinute > 59 ||
        in->wSecond > 59 || in->wMilliseconds > 999 || in->wYear < 1601 || in->wYear > 30827) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    static const unsigned char mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2000 is a leap year and 1900 is not, so 29 February 1900 is refused.
    bool leap = (in->wYear % 4 == 0 && in->wYear % 100 != 0) || in->wYear % 400 == 0;
    unsigned dim = mdays[in->wMonth - 1] + (in->wMonth == 2 && leap ? 1 : 0);
    if (in->wDay > dim) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int64_t days = daysFromCivil(in->wYear, in->wMonth, in->wDay) + 134774;
    uint64_t ms = static_cast<uint64_t>(days) * 86400000ULL + in->wHour * 3600000ULL + in->wMinute * 60000ULL +
                  in->wSecond * 1000ULL + in->wMilliseconds;
    *out = fromU64(ms * 10000);
    return TRUE;
}

void GetSystemTime(SYSTEMTIME* out) {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    FileTimeToSystemTime(&ft, out);
}

BOOL FileTimeToLocalFileTime(const FILETIME* in, FILETIME* out) {
    uint64_t v = toU64(*in);
    int64_t secs = static_cast<int64_t>(v / kTicksPerSecond) - static_cast<int64_t>(kEpochDiff / kTicksPerSecond);
    time_t t = static_cast<time_t>(secs);
    struct tm lt;
    if (!localtime_r(&t, &lt)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The offset in force at that moment is added to the full tick value, so fractions of a second
    // survive. One hour east adds 36,000,000,000 ticks.
    int64_t shifted = static_cast<int64_t>(v) + static_cast<int64_t>(lt.tm_gmtoff) * static_cast<int64_t>(kTicksPerSecond);
    // Early 1601 in a zone west of Greenwich would fall below zero, which a FILETIME cannot hold.
    if (shifted < 0) shifted = 0;
    *out = fromU64(static_cast<uint64_t>(shifted));
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* in, FILETIME* out) {
    SYSTEMTIME st;
    if (!FileTimeToSystemTime(in, &st)) return FALSE;
    struct tm lt = {};
    lt.tm_year = st.wYear - 1900;
    lt.tm_mon = st.wMonth - 1;
    lt.tm_mday = st.wDay;
    lt.tm_hour = st.wHour;
    lt.tm_min = st.wMinute;
    lt.tm_sec = st.wSecond;
    lt.tm_isdst = -1;  // the zone decides whether summer time applied
    time_t t = mktime(&lt);
    // struct tm holds whole seconds only, so the input's remainder is added back: a time ending in
    // .25 s regains 2,500,000 ticks.
    int64_t ticks = (static_cast<int64_t>(t) + static_cast<int64_t>(kEpochDiff / kTicksPerSecond)) *
                        static_cast<int64_t>(kTicksPerSecond) +
                    static_cast<int64_t>(toU64(*in) % kTicksPerSecond);
    if (ticks < 0) ticks = 0;
    *out = fromU64(static_cast<uint64_t>(ticks));
    return TRUE;
}

// Shifts a single clock sample before splitting it, so the date rolls over with the hour: 23:30
// UTC one hour east becomes 00:30 the next day.
void GetLocalTime(SYSTEMTIME* out) {
    FILETIME ft, local;
    GetSystemTimeAsFileTime(&ft);
    FileTimeToLocalFileTime(&ft, &local);
    FileTimeToSystemTime(&local, out);
}
