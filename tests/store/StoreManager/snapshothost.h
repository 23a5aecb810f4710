// A recording host's snapshot store over the real path manager: the stores
// made, told of the path manager, and a storage path added through it (its
// opening repairs, and deletes what lies ahead of the clock); Stop ends the
// session as a host's stop does.
#pragma once

#include "store/PathManager/PathManager.h"
#include "store/StoreManager/AVPStateNotify.h"
#include "store/StoreManager/AdditionalInfoStore/AdditionalStoreManager.h"

struct SnapshotHost {
    SnapshotHost() {
        snapshots.Initial();
        snapshots.SetPathManager(&paths);
    }
    ~SnapshotHost() { Stop(); }
    void Stop() {
        if (stopped) return;
        stopped = true;
        snapshots.Stop();
        paths.Stop();
        snapshots.Quit();
    }

    CAVPStateNotify hub;
    CAdditionalStoreManager snapshots;
    CPathManager paths{&snapshots, &hub};
    bool stopped = false;
};
