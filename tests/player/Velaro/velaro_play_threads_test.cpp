// Playback started, sought, paused, resumed and stopped over and over from
// the GUI while the reader and the feeder run (ThreadSanitizer runs this
// too): every call returns (a watchdog ends a hang), no playback survives
// its stop, and the card image is unchanged.
#include "tests/player/Velaro/velarotest.h"

#include "player/Common/sdcard/sdcard.h"
#include "tests/player/ControlFile/playbacktest.h"

#include <QSlider>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

using velarotest::Harness;
using velarotest::Member;

namespace {

TEST(VelaroPlayThreads, ClickSeekPauseStopCycles) {
    Harness h;
    const std::string card = h.Card();
    const uint64_t before = h.Fingerprint(card);
    EXPECT_EQ(h.Run([&](VelaroMain& w) {
                  playbacktest::Watchdog watchdog(600, "200 playback cycles");
                  CSdcard::GetInstance()->GetDateRecordInfo(0, 0x7FFFFFFF, 0xFFFFFFFF, w.m_vecRecordV4);
                  ASSERT_EQ(w.m_vecRecordV4.size(), 1u);
                  QTreeWidget* tree = Member<QTreeWidget>(w, "m_treeVideo");
                  auto* row = new QTreeWidgetItem(QStringList{"1"});
                  row->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(&w.m_vecRecordV4[0])));
                  tree->addTopLevelItem(row);
                  tree->setEnabled(true);
                  tree->setCurrentItem(row);
                  QSlider* slider = Member<QSlider>(w, "m_sliderVideo");
                  for (int i = 0; i < 200; ++i) {
                      w.slot_itemVideoDoubleClicked(row, 0);
                      ASSERT_TRUE(w.IsPlaying());
                      if (i % 2) {
                          slider->setValue((i * 37) % 2000);
                          w.slot_sliderVideoClicked(slider->value());
                      }
                      if (i % 3 == 0) QTest::qWait(i % 7);
                      w.slot_btnPauseClicked();
                      if (i % 4 == 0) w.slot_btnMuteClicked(false);
                      if (i % 5 == 0) QTest::qWait(3);
                      if (i % 2 == 0) w.slot_btnPlayClicked();
                      if (i % 6 == 0) w.slot_btnMarkClicked(i % 12 == 0);
                      if (i % 3 == 1) QTest::qWait(2);
                      w.slot_btnStop();
                      ASSERT_FALSE(w.IsPlaying());
                  }
                  // Whatever the cycles queued is dropped.
                  QTest::qWait(100);
                  EXPECT_FALSE(w.IsPlaying());
                  EXPECT_EQ(w.QueuedFrames(), 0u);
                  tree->clear();
              }),
              0);
    EXPECT_EQ(h.Fingerprint(card), before);
}

}  // namespace
