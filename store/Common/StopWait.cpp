/*
 * Polls the store's writers through a callback until they owe nothing or the wait gives out, then
 * logs and returns the last look's counts. The look comes before the wait, so a stop that owes
 * nothing returns without asking for one.
 */
#include "store/Common/StopWait.h"

#include "store/Common/CardWait.h"
#include "store/Common/StoreOutput.h"

namespace {

constexpr const char* kSource = "Common\\StopWait";

}  // namespace

StopOwed CStopWait::Settle(const Look& look) {
    CCardWait wait(kBoundMs, kLookMs);
    StopOwed owed;
    do {
        // Looks add to the counts, so they restart from zero; a block still owed at the second
        // look would otherwise count twice.
        owed = StopOwed();
        look(&owed);
        if (!owed.Any()) return owed;
    } while (wait.Again());
    StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                "the store's stop ends without the card after %llu ms: not written: %u frames and %u blocks of "
                "recordings, %u log items' ends, %u record files' closes, %u pictures, %u snapshot blocks, %u "
                "snapshot files' writes, the logs of %u paths",
                static_cast<unsigned long long>(wait.WaitedMs()), owed.frames, owed.frameBlocks, owed.itemEnds,
                owed.recordFiles, owed.pictures, owed.snapshotBlocks, owed.snapshotFiles, owed.logPaths);
    return owed;
}
