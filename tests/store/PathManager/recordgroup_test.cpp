// Record groups over two record paths whose GUIDs sort one way by their
// bytes and the other way by their texts: the first path is the first by
// bytes, for free files and for the record-log deletion; records in other
// states than 0 to 2 stay in the list; the oldest closed files are found
// over all paths.
#include "store/PathManager/RecordGroup.h"

#include "tests/store/PathManager/pathtest.h"

#include <gtest/gtest.h>

using namespace pathtest;

namespace {

// Bytes 00 01 00 00 ... sort before 02 00 00 00 ...; the texts the other
// way round.
const GUID kFirst = Guid(0x00000100u);
const GUID kSecond = Guid(0x00000002u);

std::string pathSpec(const GUID& path, const std::string& rest) {
    return "{\"capacity\":\"1G\",\"block_size\":\"4K\",\"file_section_len\":\"256M\",\"path_guid\":\"" + GuidText(path) +
           "\"" + rest + "}";
}

class RecordGroupTest : public PathTest {
protected:
    void SetUp() override {
        PathTest::SetUp();
        ASSERT_TRUE(GUIDLess()(kFirst, kSecond));
        ASSERT_LT(GuidText(kSecond), GuidText(kFirst));
        const std::string item = ",\"items\":[{\"file\":\"record_log\",\"channel\":\"" + GuidText(kChannelX) +
                                 "\",\"start\":" + std::to_string(T0) + ",\"end\":" + std::to_string(T0 + 100) + "}]";
        // The first path's file 0 is in use; the second path has only free
        // files.
        first = Make("first.img", pathSpec(kFirst, ",\"files\":[{\"index\":0,\"stream_type\":1,\"status\":2,"
                                                   "\"start_time\":" + std::to_string(T0) + ",\"end_time\":" +
                                                   std::to_string(T0 + 100) + "}]" + item));
        second = Make("second.img", pathSpec(kSecond, item));
        for (const Region* r : {&first, &second}) {
            std::unique_ptr<CRecordPath> path(new CRecordPath);
            ASSERT_TRUE(path->Open(r->path, nullptr, nullptr));
            group.AddPath(r->path, path);
            ASSERT_EQ(path, nullptr);
        }
        ASSERT_EQ(group.GetPathCount(), 2u);
        ASSERT_EQ(group.GetPaths().begin()->first, kFirst);
    }

    Region first, second;
    CRecordGroup group;
};

TEST_F(RecordGroupTest, TheFirstPathByItsBytesGivesTheFreeFile) {
    RECFileInfo file{};
    ASSERT_TRUE(group.FindFreeFile(&file));
    EXPECT_EQ(file.PathGUID, kFirst);
    EXPECT_EQ(file.dwIndex, 1u);
    EXPECT_FALSE(group.NewDirectoryFile(&file));
}

TEST_F(RecordGroupTest, RecordLogDeletionTouchesOnlyTheFirstPath) {
    EXPECT_TRUE(group.DeleteRecordLog(kChannelX, T0 + 10, T0 + 20));
    EXPECT_EQ(Dump(first, "record_log"), std::vector<std::string>{});
    EXPECT_EQ(Dump(second, "record_log"), std::vector<std::string>{"record_log 0 " + GuidText(kChannelX) + " " +
                                                                   std::to_string(T0) + " " + std::to_string(T0 + 100)});
    // The searches go to both, first path first.
    std::list<RecordLogItem> items;
    EXPECT_TRUE(group.SearchRecordLog(GUID{}, T0, T0 + 200, &items));
    EXPECT_EQ(items.size(), 1u);
    CRecordGroup empty;
    EXPECT_FALSE(empty.DeleteRecordLog(kChannelX, T0, T0 + 1));
}

TEST_F(RecordGroupTest, RemovingARecordDependsOnItsStatus) {
    const size_t files = group.FindPath(kSecond)->GetFiles().size();
    RECFileInfo record = Record(kSecond, 2, 8, 3, T0, T0 + 5);
    EXPECT_TRUE(group.RemoveFile(record));   // status 3 stays
    EXPECT_EQ(group.FindPath(kSecond)->GetFiles().size(), files);
    record.byStatus = 2;
    EXPECT_TRUE(group.RemoveFile(record));
    EXPECT_EQ(group.FindPath(kSecond)->GetFiles().size(), files - 1);
    EXPECT_FALSE(group.RemoveFile(record));  // gone already
    record.PathGUID = Guid(0x999u);
    EXPECT_FALSE(group.RemoveFile(record));
    EXPECT_FALSE(group.UpdateFile(record));
}

TEST_F(RecordGroupTest, OldestClosedFilesOverAllPaths) {
    struct Case {
        std::vector<RECFileInfo> records;
        uint32_t own, ownPathOther, other;   // "path:index" codes below
    };
    // Code: 10 + index for the first path, 20 + index for the second, 0 none.
    auto code = [](const RECFileInfo& f) -> uint32_t {
        if (IsNullGUID(f.PathGUID)) return 0;
        return (f.PathGUID == kFirst ? 10 : 20) + f.dwIndex;
    };
    const std::vector<Case> cases = {
        // Own type on the second path ends first; its path's other file is
        // the oldest other one too.
        {{Record(kFirst, 0, 1, 2, T0, T0 + 500), Record(kFirst, 1, 2, 2, T0, T0 + 300),
          Record(kSecond, 0, 1, 2, T0, T0 + 400), Record(kSecond, 1, 2, 2, T0, T0 + 200)},
         20, 21, 21},
        // The oldest other-type file lies on the other path.
        {{Record(kFirst, 0, 1, 2, T0, T0 + 500), Record(kFirst, 1, 2, 2, T0, T0 + 100),
          Record(kSecond, 0, 1, 2, T0, T0 + 400), Record(kSecond, 1, 2, 2, T0, T0 + 200)},
         20, 21, 11},
        // Files being written or free do not count; snapshot files are
        // other-type files.
        {{Record(kFirst, 0, 1, 1, T0, 0), Record(kFirst, 1, 8, 2, T0, T0 + 50), Record(kSecond, 0, 0, 0, 0, 0),
          Record(kSecond, 1, 1, 2, T0, T0 + 600)},
         21, 0, 11},
        // No closed file at all.
        {{Record(kFirst, 0, 1, 1, T0, 0), Record(kFirst, 1, 0, 0, 0, 0), Record(kSecond, 0, 0, 0, 0, 0),
          Record(kSecond, 1, 2, 1, T0, 0)},
         0, 0, 0},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        for (const RECFileInfo& r : cases[i].records) ASSERT_TRUE(group.UpdateFile(r));
        RECFileInfo own, ownPathOther, other;
        const bool found = group.FindOldestFiles(1, &own, &ownPathOther, &other);
        EXPECT_EQ(found, cases[i].own || cases[i].other) << i;
        EXPECT_EQ(code(own), cases[i].own) << i;
        EXPECT_EQ(code(ownPathOther), cases[i].ownPathOther) << i;
        EXPECT_EQ(code(other), cases[i].other) << i;
        if (!code(own)) {
            EXPECT_EQ(own.dwEndTime, 0xFFFFFFFFu) << i;
        }
    }
}

TEST_F(RecordGroupTest, APathAlreadyHeldKeepsItsFirstRecordPath) {
    CRecordPath* first = group.FindPath(kFirst);
    std::unique_ptr<CRecordPath> again(new CRecordPath);
    EXPECT_EQ(group.AddPath(kFirst, again), 2u);
    EXPECT_NE(again, nullptr);  // still the caller's
    EXPECT_EQ(group.FindPath(kFirst), first);
    std::unique_ptr<CRecordPath> removed = group.RemovePath(kFirst);
    EXPECT_EQ(removed.get(), first);
    EXPECT_EQ(group.GetPathCount(), 1u);
    EXPECT_EQ(group.RemovePath(kFirst), nullptr);
}

}  // namespace
