/*
 * Compares files by end second first, and moves an end only as far as that comparison needs.
 */
#include "store/AVPReadWrite/WriterOrder.h"

#include <algorithm>

namespace {

// 64 bits, so that an open file sorts even after an end of UINT32_MAX.
uint64_t writtenEnd(const RECFileInfo& f) { return f.dwEndTime != 0 ? f.dwEndTime : uint64_t(UINT32_MAX) + 1; }

}  // namespace

bool WrittenBefore(const RECFileInfo& a, const RECFileInfo& b) {
    if (writtenEnd(a) != writtenEnd(b)) return writtenEnd(a) < writtenEnd(b);
    if (a.dwStartTime != b.dwStartTime) return a.dwStartTime < b.dwStartTime;
    if (a.PathGUID != b.PathGUID) return false;
    if (a.wUseCount != b.wUseCount) return a.wUseCount < b.wUseCount;
    return a.dwIndex < b.dwIndex;
}

uint32_t EndAfter(const RECFileInfo& before, RECFileInfo file) {
    if (before.dwEndTime == 0 || file.dwEndTime == 0) return file.dwEndTime;
    if (file.dwEndTime < before.dwEndTime) file.dwEndTime = before.dwEndTime;
    // Ends 200 and 195 with starts 100 and 90: 195 became 200 above, the earlier start still puts
    // `file` first, so it gets 201.
    if (!WrittenBefore(before, file)) file.dwEndTime = before.dwEndTime + 1;
    return file.dwEndTime;
}

uint32_t CutEndAfter(const RECFileInfo& before, RECFileInfo file, uint32_t bound) {
    if (file.dwEndTime <= bound) return file.dwEndTime;
    const uint32_t own = file.dwEndTime;
    file.dwEndTime = bound;
    if (before.dwEndTime == 0) return bound;
    // EndAfter may go past `own`; the cap keeps a cut from lengthening the file.
    return std::min(own, EndAfter(before, file));
}
