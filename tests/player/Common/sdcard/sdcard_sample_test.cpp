// The store client on the sample card that tools/make-sample-card.sh records
// through the library's exports: the day lists, both channels' record logs,
// the three pictures (JPEG as stored) and the three face snapshots (the
// face image byte for byte), read from a write-protected image whose
// fingerprint stays unchanged.
#include <gtest/gtest.h>

#include "player/Common/sdcard/sdcard.h"
#include "tests/support/command.h"
#include "tests/support/imagefiles.h"
#include "tests/support/tempdir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

TEST(SdcardSample, ReadsWhatWasRecorded) {
    testsupport::TempDir dir{"velaro", testsupport::TempDir::ForImages{}};
    ASSERT_FALSE(dir.path().empty());
    setenv("HOME", dir.path().c_str(), 1);
    const std::string image = dir.file("card.img");
    int code = -1;
    testsupport::RunCommand("cd " + testsupport::Quote(VELARO_SOURCE_DIR) + " && CORVANE_HOST=" +
                                testsupport::Quote(CORVANE_HOST) + " bash tools/make-sample-card.sh " +
                                testsupport::Quote(image) + " 2>&1",
                            &code);
    ASSERT_EQ(code, 0);
    // The face image the script stored, made again the same way.
    testsupport::RunCommand("ffmpeg -v error -f lavfi -i smptebars=size=96x96:rate=1 -frames:v 1 " +
                                testsupport::Quote(dir.file("face.jpg")),
                            &code);
    ASSERT_EQ(code, 0);
    std::ifstream faceIn(dir.file("face.jpg"), std::ios::binary);
    std::stringstream faceBytes;
    faceBytes << faceIn.rdbuf();
    const std::string face = faceBytes.str();

    chmod(image.c_str(), 0444);
    setenv("VELARO_DRIVES", dir.file("drives").c_str(), 1);
    const uint64_t before = testsupport::ImageFingerprint(image);

    CSdcard* card = CSdcard::GetInstance();
    card->Initial();
    card->Start();
    ASSERT_TRUE(card->OpenSdCard("\\\\.\\E:"));
    std::string days;
    EXPECT_TRUE(card->SearchRecordDate(days));

    std::vector<RecordLogEntry> logs;
    EXPECT_GE(card->GetDateRecordInfo(0, 0x7FFFFFFF, 0xFFFFFFFF, logs), 2);   // two channels

    EXPECT_EQ(card->SearchPictureLog(0, 0x7FFFFFFF, 0x7FFF), 3);
    for (const PictureLogEntry& p : card->GetPicList()) {
        BYTE* data = nullptr;
        int length = 0;
        ASSERT_TRUE(card->GetPicture(p.pictureTime, &data, &length));
        ASSERT_GT(length, 4);
        EXPECT_EQ(data[0], 0xFF);
        EXPECT_EQ(data[1], 0xD8);
        EXPECT_EQ(data[length - 2], 0xFF);
        EXPECT_EQ(data[length - 1], 0xD9);
        delete[] data;
    }

    char* faceDays = nullptr;
    ASSERT_TRUE(card->SearchSnapFaceDate(0, 0x7FFFFFFF, &faceDays));
    ASSERT_NE(faceDays, nullptr);
    EXPECT_NE(std::string(faceDays).find("<item>"), std::string::npos);
    delete[] faceDays;
    ASSERT_EQ(card->SearchSnapFaceLog(0, 0x7FFFFFFF), 0);
    std::vector<FaceMatchKey> keys = card->GetSnapFaceKeyList();
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_GT(keys[0].snapTime, keys[2].snapTime);   // last first
    for (const FaceMatchKey& k : keys) {
        BYTE* data = nullptr;
        int length = card->GetSnapFaceByKey(&data, k.snapTime, k.snapId);
        ASSERT_EQ(length, static_cast<int>(face.size()));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data), length), face);
        delete[] data;
    }
    EXPECT_EQ(card->SearchSnapVehicleLog(0, 0x7FFFFFFF, 4, ""), -1);   // no vehicles on this card
    card->Quit();
    EXPECT_EQ(testsupport::ImageFingerprint(image), before);
    chmod(image.c_str(), 0644);
}

}  // namespace
