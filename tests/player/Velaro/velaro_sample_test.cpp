// The sample card the store itself records (tools/make-sample-card.sh):
// its pictures and face snapshots in the window's lists. The image is
// unchanged afterwards.
#include "tests/player/Velaro/velarolists.h"

#include "tests/support/command.h"

#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <sys/stat.h>

using velarotest::Harness;
using namespace velarolists;

namespace {

// The sample card the store recorded (pictures and face snapshots): every
// picture listed, and a second face search replaces the first one's keys.
TEST(VelaroSample, PicturesAndFaces) {
    Harness h;
    const std::string image = h.Folder() + "/sample/card.img";
    int code = -1;
    const std::string out = testsupport::RunCommand("cd " + testsupport::Quote(VELARO_SOURCE_DIR) + " && CORVANE_HOST=" +
                                                        testsupport::Quote(CORVANE_HOST) +
                                                        " bash tools/make-sample-card.sh " + testsupport::Quote(image) +
                                                        " 2>&1",
                                                    &code);
    ASSERT_EQ(code, 0) << out;
    ::chmod(image.c_str(), 0444);
    h.ShowAsE(image);
    const uint64_t before = h.Fingerprint(image);
    EXPECT_EQ(h.Run([&](VelaroMain& w) {
                  const QDateTime now = QDateTime::currentDateTime();
                  const QDateTime from(now.date().addDays(-1), QTime(0, 0, 0));
                  const QDateTime to(now.date().addDays(1), QTime(23, 59, 59));
                  Tab(w, 1);
                  ASSERT_TRUE(Search(w, from, to));
                  EXPECT_EQ(List(w, "m_treePic")->topLevelItemCount(), 3);
                  Tab(w, 2);
                  QTreeWidget* faces = List(w, "m_treeSnapFace");
                  ASSERT_TRUE(Search(w, from, to));
                  ASSERT_TRUE(Until([&] { return faces->topLevelItemCount() == 3; }));
                  const QStringList first = Rows(faces);
                  // Face ids 1..3, one a second: the last key of the list is at the top.
                  EXPECT_EQ(first.first().section('|', 0, 1), "1|1");
                  ASSERT_TRUE(Search(w, from, to));
                  ASSERT_TRUE(Until([&] { return faces->topLevelItemCount() == 3; }));
                  EXPECT_EQ(Rows(faces), first);
                  EXPECT_EQ(VelaroMainProbe::FaceList(w), 3u);
                  Tab(w, 0);
                  ASSERT_TRUE(Search(w, from, to));
                  ASSERT_TRUE(Until([&] { return List(w, "m_treeVideo")->topLevelItemCount() == 2; }));
              }),
              0);
    EXPECT_EQ(h.Fingerprint(image), before);
    // The log tells what was found and listed (tools/run-sample.sh reads
    // it): a day of each kind the card holds - the three face snapshots on
    // one day are one day - and the rows of each search.
    std::map<std::string, int> said;
    for (const char* line : {"days with recordings: 1", "days with pictures: 1", "days with face snapshots: 1",
                             "listed 3 pictures", "listed 3 face snapshots", "listed 2 recordings"})
        said[line] = 0;
    for (const std::string& l : h.LogLines())
        for (auto& entry : said)
            if (l.size() >= entry.first.size() && l.compare(l.size() - entry.first.size(), std::string::npos, entry.first) == 0)
                ++entry.second;
    for (const auto& entry : said) EXPECT_GE(entry.second, 1) << entry.first;
}

}  // namespace
