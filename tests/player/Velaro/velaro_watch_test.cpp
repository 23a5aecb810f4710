// The card watch on images that come and go in the drive table while the
// player runs: a pulled card empties the window, the same card put back and
// another card swapped in are opened in place; every image unchanged.
#include "tests/player/Velaro/velarotest.h"

#include "player/Common/sdcard/sdcard.h"
#include "tests/support/command.h"
#include "tests/support/guidtext.h"

#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <sys/stat.h>

using velarotest::Harness;

namespace {

size_t Count(const std::vector<std::string>& lines, const std::string& text) {
    size_t n = 0;
    for (const std::string& l : lines)
        if (l.find(text) != std::string::npos) ++n;
    return n;
}

TEST(VelaroWatch, PullPutBackSwap) {
    Harness h;
    const std::string card = h.Card();
    const std::string other = h.Folder() + "/other.img";
    int code = -1;
    testsupport::RunPython({testsupport::TestTool("cardbuild.py"), "card", other, "--disk-size", "2G", "--settings",
                            "player", "--data-guid", "{0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9}", "--channel",
                            "codec=H264,seconds=1,size=160x120", "--start",
                            "2024-05-01T08:00:00"},
                           &code);
    ASSERT_EQ(code, 0);
    ::chmod(other.c_str(), 0444);
    const uint64_t beforeCard = h.Fingerprint(card), beforeOther = h.Fingerprint(other);
    h.ShowAsE(card);

    // Waits (the loop running) until the log holds `n` lines with the text;
    // a pass comes every 3 s.
    auto awaitLog = [&h](const std::string& text, size_t n) {
        for (int i = 0; i < 1500; ++i) {
            if (Count(h.LogLines(), text) >= n) return true;
            QTest::qWait(10);
        }
        return false;
    };
    std::string openGuid, swappedGuid;
    EXPECT_EQ(h.Run([&](VelaroMain& w) {
                  ASSERT_EQ(Count(h.LogLines(), "card opened"), 1u);
                  openGuid = testsupport::GuidText(CSdcard::GetInstance()->DataGuid());
                  QTreeWidget* list = velarotest::Member<QTreeWidget>(w, "m_treeVideo");
                  list->addTopLevelItem(new QTreeWidgetItem(QStringList{"1"}));

                  h.ShowAsE("");  // pulled
                  ASSERT_TRUE(awaitLog("card gone", 1));
                  for (int i = 0; i < 300 && list->topLevelItemCount() != 0; ++i) QTest::qWait(10);
                  EXPECT_EQ(list->topLevelItemCount(), 0);

                  h.ShowAsE(card);  // put back
                  ASSERT_TRUE(awaitLog("card opened", 2));
                  EXPECT_EQ(testsupport::GuidText(CSdcard::GetInstance()->DataGuid()), openGuid);

                  h.ShowAsE(other);  // swapped between two passes
                  ASSERT_TRUE(awaitLog("card gone", 2));
                  ASSERT_TRUE(awaitLog("card opened", 3));
                  swappedGuid = testsupport::GuidText(CSdcard::GetInstance()->DataGuid());
              }),
              0);
    EXPECT_NE(swappedGuid, openGuid);
    EXPECT_EQ(h.Fingerprint(card), beforeCard);
    EXPECT_EQ(h.Fingerprint(other), beforeOther);
}

}  // namespace
