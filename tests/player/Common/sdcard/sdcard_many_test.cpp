// Searches whose replies take several blocks: a 4 GiB sparse card whose
// logs list more recordings than one record-log reply block holds (3120)
// and whose picture file holds more pictures than one picture-log reply
// block holds (18724). Every record and every picture must arrive once, in
// time order, as the card builder wrote them.
#include "tests/player/Common/sdcard/sdcardtest.h"

#include <fstream>

namespace {

using sdcardtest::SdcardCard;

constexpr uint32_t T0 = 1709287200u;   // 2024-03-01 10:00:00 UTC
constexpr int kRecords = 3200;
constexpr int kPictures = 18800;

TEST_F(SdcardCard, RepliesOfSeveralBlocks) {
    // 60 % of the partition for pictures leaves a record area above the
    // 1 GiB the library needs.
    const std::string image = build("many.img", {"--disk-size", "4G", "--ratio", "60", "--start", std::to_string(T0),
                                                 "--log-items", std::to_string(kRecords), "--pictures",
                                                 std::to_string(kPictures)});
    ASSERT_TRUE(openAsE(image));

    std::vector<RecordLogEntry> logs;
    EXPECT_EQ(card->GetDateRecordInfo(T0 - 1, T0 + 20 * kRecords + 1, 0xFFFFFFFF, logs), kRecords);
    EXPECT_EQ(card->SearchPictureLog(T0 - 1, T0 + kPictures + 1, 0x7FFF), kPictures);
    const std::vector<PictureLogEntry> pictures = card->GetPicList();
    // The last picture's bytes, past the first reply block.
    BYTE* data = nullptr;
    int length = 0;
    ASSERT_FALSE(pictures.empty());
    ASSERT_TRUE(card->GetPicture(pictures.back().pictureTime, &data, &length));
    const std::string last(reinterpret_cast<char*>(data), length);
    delete[] data;
    EXPECT_EQ(last, "picture " + std::to_string(kPictures - 1));
    // The builder gives the pictures types 0, 3 and 4 in turn: bit 0 of
    // the mask keeps type 3, and type 0 is never filtered.
    card->SearchPictureLog(T0 - 1, T0 + kPictures + 1, 0x0001);
    const std::vector<PictureLogEntry> masked = card->GetPicList();
    card->Quit();
    EXPECT_EQ(testsupport::ImageFingerprint(image), fingerprint);

    std::ofstream out(dir.file("got.txt"));
    for (const RecordLogEntry& e : logs) out << "r " << e.dwStartTime << " " << e.dwEndTime << "\n";
    for (const PictureLogEntry& p : pictures) out << "p " << p.pictureTime << " " << int(p.pictureType) << "\n";
    for (const PictureLogEntry& p : masked) out << "m " << p.pictureTime << " " << int(p.pictureType) << "\n";
    out.close();
    const std::string verdict = testsupport::RunPythonProgram(
        "import sys,json\nm=json.load(open(sys.argv[1]))\n"
        "want=['r %d %d'%(i['start'],i['end']) for i in m['log_items']]\n"
        "want+=['p %d %d'%(p['filetime'],p['type']) for p in m['pictures']]\n"
        "want+=['m %d %d'%(p['filetime'],p['type']) for p in m['pictures'] if p['type'] in (0,3)]\n"
        "got=open(sys.argv[2]).read().split('\\n')[:-1]\n"
        "bad=next((k for k,(a,b) in enumerate(zip(got,want)) if a!=b),None)\n"
        "print('ok' if got==want else 'got %d lines, want %d, first difference at %r'%(len(got),len(want),bad))",
        {dir.file("many.img.json"), dir.file("got.txt")});
    EXPECT_EQ(testsupport::Lines(verdict)[0], "ok");
    chmod(image.c_str(), 0644);
}

}  // namespace
