// The picture tasks through the task manager: the picture-log search in
// chunks of whole records, the picture read handed out once, the
// picture-date search over local days, and a JPEG that goes in through the
// writer and comes out through the tasks still decodable by ffprobe.
#include "store/StoreManager/PictureStoreManager.h"
#include "store/TaskManager/PictureLogEntry.h"
#include "store/TaskManager/PictureTask.h"
#include "store/TaskManager/TaskManager.h"
#include "tests/common/text/time_zones.h"
#include "tests/store/StoreManager/picturetest.h"
#include "tests/store/TaskManager/tasktest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace picturetest;

const GUID kChannel = PathGuid(0x0C);

class PictureTaskTest : public ::testing::Test {
protected:
    void TearDown() override {
        storeconfig::Reset();
        area.Unregister();
    }
    // The area, added to the store.
    void open() {
        area.Register();
        ASSERT_TRUE(store.AddPicturePath(&area.group, &area.path));
    }
    // Every chunk the task hands out, until -1.
    std::vector<std::string> chunks(TaskHandle handle) {
        std::vector<std::string> out;
        for (;;) {
            void* data = nullptr;
            const int n = tasks.GetTaskNext(handle, &data);
            if (n < 0) break;
            out.emplace_back(static_cast<char*>(data), static_cast<size_t>(n));
        }
        return out;
    }

    testsupport::TempDir dir{"velaro", testsupport::TempDir::ForImages{}};
    Area area;
    CPictureStoreManager store;
    CTaskManager tasks{nullptr, &store};
};

TEST_F(PictureTaskTest, TheLogSearchHandsOutWholeRecordsInChunksOfHalfAMebibyte) {
    // 18725 pictures, one a second: one more than a chunk holds. The file
    // needs an index of more than 18725 entries: 2.5 GiB (sparse).
    area = MakeArea(dir.file("pic.img"), 1, 20480ull * PICTURE_BLOCK_SIZE);
    PictureProgram(
        "cap = int(args[1])\n"
        "with SparseImage(args[0], cap, create=True) as im:\n"
        "    build_picture_file(im, 0, cap, [dict(filetime=(1709287200 + i) * 10000000 + 116444736000000000,\n"
        "        data=i.to_bytes(4, 'little'), type=i % 7) for i in range(18725)])\n",
        {area.image, std::to_string(area.capacity)});
    open();
    const TaskHandle handle = tasks.CreateSearchPictureLog(0, 0xFFFFFFFFu);
    ASSERT_NE(handle, 0);
    const std::vector<std::string> got = chunks(handle);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].size(), 18724u * 28);
    EXPECT_EQ(got[1].size(), 28u);
    // Ascending, each record as the index holds it: version 1, so no
    // channel.
    const std::string all = got[0] + got[1];
    for (uint32_t i = 0; i < 18725; i += 1871) {
        PictureLogEntry e;
        std::memcpy(&e, all.data() + i * 28, sizeof e);
        EXPECT_EQ(e.ullTime, FileTime(T0 + i));
        EXPECT_EQ(e.byType, i % 7);
        EXPECT_EQ(e.byValid, 1);
        EXPECT_EQ(e.ChannelGUID, GUID{});
        EXPECT_EQ(e.byReserved[0] | e.byReserved[1], 0);
    }
    EXPECT_EQ(tasks.GetTaskNext(handle, nullptr), -1);
    EXPECT_TRUE(tasks.DestroyTask(handle));

    // A part of the range; a range without pictures makes no task.
    const TaskHandle part = tasks.CreateSearchPictureLog(T0 + 10, T0 + 12);
    const std::vector<std::string> three = chunks(part);
    ASSERT_EQ(three.size(), 1u);
    EXPECT_EQ(three[0].size(), 3u * 28);
    EXPECT_EQ(tasks.CreateSearchPictureLog(T0 - 100, T0 - 1), 0);
    EXPECT_EQ(tasks.CreateSearchPictureLog(T0 + 20000, T0 + 30000), 0);
}

TEST_F(PictureTaskTest, APictureIsHandedOutOnceAndRecordsCarryTheChannelOfVersionTwoFiles) {
    area = MakeArea(dir.file("pic.img"), 1);
    const uint64_t t = FileTime(T0);
    const Bytes big = Noise(3 * PICTURE_BLOCK_ROOM + 11, 1);
    Build(area, {{t, big, 5, kChannel}, {t + 10000000, Noise(9, 2), 6, kChannel}}, dir, 44);
    open();

    const std::vector<std::string> list = chunks(tasks.CreateSearchPictureLog(T0, T0));
    ASSERT_EQ(list.size(), 1u);
    ASSERT_EQ(list[0].size(), 28u);
    PictureLogEntry e;
    std::memcpy(&e, list[0].data(), sizeof e);
    EXPECT_EQ(e.ChannelGUID, kChannel);
    EXPECT_EQ(e.byType, 5);

    // The request is the record's time, as the caller has it in its buffer.
    const TaskHandle read = tasks.CreateGetPicture(&kChannel, list[0].data() + 16);
    ASSERT_NE(read, 0);
    const std::vector<std::string> bytes = chunks(read);
    ASSERT_EQ(bytes.size(), 1u);
    EXPECT_TRUE(Bytes(bytes[0].begin(), bytes[0].end()) == big);
    EXPECT_TRUE(tasks.DestroyTask(read));

    // Destroyed before it handed anything out: the picture goes with it.
    const uint64_t second = t + 10000000;
    EXPECT_NE(tasks.CreateGetPicture(&kChannel, &second), 0);
    const uint64_t missing = t + 1;
    EXPECT_EQ(tasks.CreateGetPicture(&kChannel, &missing), 0);
    EXPECT_EQ(tasks.CreateGetPicture(&kChannel, nullptr), 0);
    tasks.StopAll();
}

TEST_F(PictureTaskTest, PictureDaysAreOneResultTextOfLocalDays) {
    ScopedTimeZone zone("Europe/Berlin");
    area = MakeArea(dir.file("pic.img"), 1);
    // 2019-05-01 23:30 and 2019-05-02 00:30 local time (summer time), and a
    // picture at 23:59:59 on 2019-05-04.
    const uint32_t may1 = 1556661600u;
    Build(area,
          {{FileTime(may1 + 23 * 3600 + 1800), Noise(3, 1)},
           {FileTime(may1 + 24 * 3600 + 1800), Noise(3, 2)},
           {FileTime(may1 + 4 * 86400 - 1), Noise(3, 3)}},
          dir);
    EXPECT_EQ(tasks.CreateSearchPRECDate(&kChannel), 0) << "no picture path yet";
    open();
    const GUID every{};
    for (const GUID* channel : {&every, &kChannel}) {
        const TaskHandle handle = tasks.CreateSearchPRECDate(channel);
        const std::vector<std::string> text = chunks(handle);
        ASSERT_EQ(text.size(), 1u);
        EXPECT_EQ(text[0], tasktest::DatesText({"2019-05-01", "2019-05-02", "2019-05-04"}));
    }
    EXPECT_EQ(tasks.CreateSearchPRECDate(nullptr), 0);
}

TEST_F(PictureTaskTest, AJpegGoesInThroughTheWriterAndComesOutDecodable) {
    area = MakeArea(dir.file("pic.img"), 1, 64ull << 20);
    open();
    const std::vector<Bytes> jpegs = Jpegs(dir, "1280x720", 2, 60);
    ASSERT_EQ(jpegs.size(), 2u);
    store.SetTickSource([] { return 1000u; });
    ASSERT_TRUE(store.Start());
    for (size_t i = 0; i < jpegs.size(); ++i) {
        Block block(jpegs[i]);
        const uint64_t time = FileTime(T0 + static_cast<uint32_t>(i));
        ASSERT_TRUE(store.PictureInput(&area.group, &kChannel, &time, 1, 0, block.address(), 0));
    }
    // Searches see what the writer stored, flushed or not.
    TaskHandle search = 0;
    for (int i = 0; i < 20000 && !search; ++i) {
        search = tasks.CreateSearchPictureLog(T0 + 1, T0 + 1);
        if (!search) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_NE(search, 0);
    const std::vector<std::string> list = chunks(search);
    ASSERT_EQ(list.size(), 1u);
    const std::vector<std::string> picture = chunks(tasks.CreateGetPicture(&kChannel, list[0].data() + 16));
    ASSERT_EQ(picture.size(), 1u);
    EXPECT_TRUE(Bytes(picture[0].begin(), picture[0].end()) == jpegs[1]);
    const std::string file = testsupport::WriteFileText(dir.file("out.jpg"), picture[0]);
    EXPECT_EQ(Trim(testsupport::RunCommand("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " +
                                           testsupport::Quote(file))),
              "mjpeg,1280,720");
    store.Stop();
    tasks.StopAll();
}

}  // namespace
