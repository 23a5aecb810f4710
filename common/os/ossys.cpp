#include "common/os/ossys.h"

#include "platform/win/windows.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace {

uint64_t toU64(const FILETIME& ft) { return uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime; }

// The processor times of the previous GetCPUUsage call, 0 at start. The lock
// keeps the three together; it does not give each thread its own interval.
std::mutex g_cpuLock;
uint64_t g_lastIdle = 0;
uint64_t g_lastKernel = 0;
uint64_t g_lastUser = 0;

// The platform's activity list: none on this platform.
std::vector<OSActiveEntry> queryActiveEntries() { return {}; }

}  // namespace

uint32_t GetCPUCount() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors;
}

uint32_t GetProcessorCount() { return GetCPUCount(); }

uint32_t GetPageSize() {
    // Two threads calling first at once may both read it, with one result.
    static std::atomic<uint32_t> pageSize{0};
    uint32_t size = pageSize.load(std::memory_order_relaxed);
    if (size == 0) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        size = info.dwPageSize;
        pageSize.store(size, std::memory_order_relaxed);
    }
    return size;
}

uint32_t GetMemoryLoad() {
    MEMORYSTATUS status;
    status.dwLength = sizeof status;
    GlobalMemoryStatus(&status);
    return status.dwMemoryLoad;
}

int32_t GetCPUUsage() {
    FILETIME idleFt, kernelFt, userFt;
    if (!GetSystemTimes(&idleFt, &kernelFt, &userFt)) return 0;
    uint64_t idle = toU64(idleFt), kernel = toU64(kernelFt), user = toU64(userFt);
    std::lock_guard<std::mutex> g(g_cpuLock);
    // Differences as signed values: the kernel time includes the idle time.
    double idleD = static_cast<double>(static_cast<int64_t>(idle - g_lastIdle));
    double totalD = static_cast<double>(static_cast<int64_t>(kernel - g_lastKernel)) +
                   static_cast<double>(static_cast<int64_t>(user - g_lastUser));
    g_lastIdle = idle;
    g_lastKernel = kernel;
    g_lastUser = user;
    // No processor time passed between the two calls: no load to report.
    if (totalD <= 0) return 0;
    return static_cast<int32_t>(100.0 - idleD * 100.0 / totalD + 0.5);
}

void* AllocPages(void* address, uint32_t size, uint32_t allocationType, uint32_t protection) {
    return VirtualAlloc(address, size, allocationType, protection);
}

bool FreePages(void* address, uint32_t size, uint32_t freeType) {
    return VirtualFree(address, size, freeType) == TRUE;
}

bool CreateGUID(GUID* out) { return CoCreateGuid(out) == S_OK; }

int32_t CollectActiveEntries(std::list<OSActiveEntry>* out) {
    out->clear();
    int32_t count = 0;
    for (const OSActiveEntry& e : queryActiveEntries()) {
        if (e.kind == 1 && e.flag == 0) {
            out->push_back(e);
            ++count;
        }
    }
    return count;
}

bool ConstantTrue() { return true; }

bool ConstantFalse() { return false; }
