#include "store/Common/StopWait.h"

#include "platform/win/windows.h"
#include "store/Common/StoreClock.h"
#include "store/Common/StoreOutput.h"

namespace {

constexpr const char* kSource = "Common\\StopWait";

}  // namespace

StopOwed CStopWait::Settle(const Look& look) {
    const uint64_t start = StoreNowMilliseconds();
    StopOwed owed;
    for (uint64_t slept = 0;; slept += kLookMs) {
        owed = StopOwed();
        look(&owed);
        if (!owed.Any()) return owed;
        const uint64_t now = StoreNowMilliseconds();
        // A clock set back counts as no time passed: the sleeps still bound
        // the wait.
        const uint64_t waited = now >= start ? now - start : 0;
        if (waited >= kBoundMs || slept >= kBoundMs) break;
        Sleep(kLookMs);
    }
    const uint64_t now = StoreNowMilliseconds();
    StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                "the store's stop ends without the card after %llu ms: not written: %u frames and %u blocks of "
                "recordings, %u log items' ends, %u record files' closes, %u pictures, %u snapshot blocks, %u "
                "snapshot files' writes, the logs of %u paths",
                static_cast<unsigned long long>(now >= start ? now - start : 0), owed.frames, owed.frameBlocks,
                owed.itemEnds, owed.recordFiles, owed.pictures, owed.snapshotBlocks, owed.snapshotFiles,
                owed.logPaths);
    return owed;
}
