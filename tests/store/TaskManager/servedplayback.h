// The playback tests' host: the store's recording parts over a real path
// manager, and a task manager whose read tasks the record group's
// read/write control thread serves, as on a recording host.
#pragma once

#include "store/StoreManager/RWTaskReadControl.h"
#include "store/TaskManager/TaskManager.h"
#include "tests/store/PathManager/groupwriter.h"
#include "tests/store/StoreManager/recording.h"
#include "tests/store/TaskManager/playbacktest.h"

#include <memory>
#include <vector>

namespace playbacktest {

class ServedPlayback : public pathtest::PathTest {
protected:
    void TearDown() override {
        tm.reset();
        store.input.Stop();
        pathtest::PathTest::TearDown();
    }
    // The frames written block by block by the library's own writer into
    // the region's files, with the record-log items of their channels;
    // `details` are stored afterwards. The files used.
    static size_t Write(const pathtest::Region& region, const GUID& group, const std::vector<Frame>& frames,
                        const std::vector<DetailLogItem>& details = {}) {
        CAVPStateNotify hub;
        CPathManager pm(nullptr, &hub);
        EXPECT_EQ(pm.AddStoragePath(group, region.path), 1u);
        pathtest::GroupWriter writer(&pm, group, region.path);
        for (const Frame& f : frames) EXPECT_TRUE(writer.Append(f));
        EXPECT_TRUE(writer.Close());
        for (const DetailLogItem& item : details) EXPECT_TRUE(pm.AddDetailLog(group, region.path, item));
        return writer.FilesUsed();
    }
    // The region held by the store's input for the channel's group.
    void Hold(const pathtest::Region& region, const GUID& group, const GUID& channel) {
        ASSERT_TRUE(store.input.Initial());
        ASSERT_TRUE(store.registry.Bind(group, channel));
        ASSERT_TRUE(store.input.AddStoragePath(group, region.path, true));
    }
    // The task manager, reading through the input's controls.
    void ServeTasks() {
        tm.reset(new CTaskManager(&store.pm, nullptr));
        ASSERT_TRUE(tm->Initial());
        tm->SetReadControl(&control);
    }
    std::vector<Frame> play(int handle, int stopAfterZero = 0, size_t awaited = 1) {
        return playbacktest::play(*tm, handle, stopAfterZero, awaited);
    }

    recording::Store store;
    CRWTaskReadControl control{&store.input};
    std::unique_ptr<CTaskManager> tm;
};

}  // namespace playbacktest
