// The picture view in the running player: a JPEG fitted into the display
// area (baseline and progressive), the temporary-file fallback, and the
// slide show and picture slider over the rows of the current tab.
#include "tests/player/Velaro/velarotest.h"

#include "player/widgets/kyrcontrols.h"
#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QSlider>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstring>

using velarotest::Harness;
using velarotest::Member;
using velarotest::Until;

namespace {


// The bytes in a new[] buffer one longer with a zero after them, as the
// card reader hands pictures out.
BYTE* NewPicture(const std::vector<uint8_t>& bytes) {
    // The empty parentheses zero the whole buffer, which leaves the extra last byte zero after the
    // copy. The tests hand the buffer to ShowPic and do not delete it themselves.
    BYTE* b = new BYTE[bytes.size() + 1]();
    std::memcpy(b, bytes.data(), bytes.size());
    return b;
}

// Makes a 640 x 480 picture of one colour with ffmpeg. For a progressive one, jpegtran rewrites
// that file without decoding it to pixels and back, so both kinds can be held to the same expected
// colour.
std::vector<uint8_t> MakeJpeg(const testsupport::TempDir& dir, const std::string& name, bool progressive) {
    const std::string file = dir.file(name);
    // Starts as a failure value, so only a command that reports success gives 0.
    int status = -1;
    testsupport::RunCommand("ffmpeg -v error -nostdin -f lavfi -i color=c=0x3080C0:s=640x480 -frames:v 1 -q:v 2 " +
                                testsupport::Quote(file),
                            &status);
    EXPECT_EQ(status, 0);
    if (!progressive) return testsupport::ReadFileBytes(file);
    // A second name, so jpegtran does not write over the file it is reading.
    const std::string out = dir.file("p-" + name);
    testsupport::RunCommand("jpegtran -progressive -outfile " + testsupport::Quote(out) + " " + testsupport::Quote(file),
                            &status);
    EXPECT_EQ(status, 0);
    return testsupport::ReadFileBytes(out);
}

void SelectTab(VelaroMain& w, const char* caption) { velarotest::Click(Member<QWidget>(w, caption)); }

// A 640 x 480 JPEG in an 800 x 500 display area: 666 x 500, centred; the
// same for a progressive JPEG (no baseline header: the decoded size), and
// through the temporary file when Qt's first decode fails (an older file
// there is replaced and removed).
TEST(VelaroPicture, FitAndFallback) {
    // The card's fingerprint is taken before the player runs and compared after it, to show that
    // viewing pictures leaves the card unchanged.
    Harness h;
    const std::string card = h.Card();
    const uint64_t before = h.Fingerprint(card);
    testsupport::TempDir dir("velaro-pic");
    const std::vector<uint8_t> baseline = MakeJpeg(dir, "b.jpg", false);
    const std::vector<uint8_t> progressive = MakeJpeg(dir, "p.jpg", true);
    // The steps run inside a lambda, so a failed ASSERT leaves only the lambda, and the
    // fingerprint check at the end still runs.
    EXPECT_EQ(h.Run([&](VelaroMain& w) {
                  w.resize(1325, 650);
                  // The sizes and positions expected below hold only for an 800 x 500 display
                  // area, so the test waits for the layout to reach it.
                  ASSERT_TRUE(Until([&] { return Member<QWidget>(w, "m_widgetVideo")->size() == QSize(800, 500); }));
                  SelectTab(w, "m_labelTabPicture");
                  QLabel* label = Member<QLabel>(w, "m_labelPic");
                  struct Case {
                      const char* name;
                      const std::vector<uint8_t>* jpeg;
                      bool failFirst;
                      bool stale;   // a longer PIC.jpg left in the folder
                  } cases[] = {
                      {"baseline", &baseline, false, false},
                      {"progressive", &progressive, false, false},
                      {"through the temporary file", &baseline, true, false},
                      {"through the temporary file over an older one", &progressive, true, true},
                  };
                  for (const Case& c : cases) {
                      SCOPED_TRACE(c.name);
                      // Empties the label between cases; otherwise the picture of the case before
                      // could satisfy the pixmap checks.
                      label->clear();
                      w.ShowPic(nullptr, 0);
                      const QString temp = w.PicTempFile();
                      // The old file is three times as long as the new picture, so writing over
                      // its start alone would leave old bytes at the end. The inner scope closes
                      // the file, and so flushes it, before ShowPic runs.
                      if (c.stale) {
                          QFile f(temp);
                          ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                          f.write(QByteArray(int(c.jpeg->size()) * 3, 'x'));
                      }
                      // The log keeps the lines of earlier cases, so the count before this one is
                      // noted and only the difference is checked below.
                      const size_t existsLines = [&] {
                          size_t n = 0;
                          for (const std::string& l : h.LogLines()) n += l.find("is exists") != std::string::npos;
                          return n;
                      }();
                      // The forced failure is switched on just around this call, so the other
                      // cases take the direct decode.
                      velaro_play_hooks::SetFailFirstPictureDecode(c.failFirst);
                      EXPECT_EQ(w.ShowPic(NewPicture(*c.jpeg), int(c.jpeg->size())), 1);
                      velaro_play_hooks::SetFailFirstPictureDecode(false);
                      // The height is the limit: 500 / 480 is less than 800 / 640, and 640 * 500 /
                      // 480 = 666.67 is cut to 666.
                      EXPECT_EQ(w.PicFitSize(), QSize(666, 500));
                      // The width leaves 800 - 666 = 134 pixels, half of them, 67, on the left.
                      // The height fills the area, so nothing is added to the top.
                      EXPECT_EQ(label->geometry(), QRect(510 + 67, 60, 666, 500));
                      ASSERT_TRUE(label->pixmap() && !label->pixmap()->isNull());
                      EXPECT_EQ(label->pixmap()->size(), QSize(666, 500));
                      const QColor mean = velarotest::MeanColour(label->grab().toImage(), QRect(0, 0, 666, 500));
                      // The three channels of the 0x3080C0 that MakeJpeg paints. The margin of 6
                      // allows for the rounding of JPEG's colour conversion and of the scaling.
                      EXPECT_NEAR(mean.red(), 0x30, 6);
                      EXPECT_NEAR(mean.green(), 0x80, 6);
                      EXPECT_NEAR(mean.blue(), 0xC0, 6);
                      EXPECT_FALSE(QFile::exists(temp)) << "the temporary file is removed";
                      size_t exists = 0;
                      for (const std::string& l : h.LogLines()) exists += l.find("is exists") != std::string::npos;
                      // Only the case with an older file may add a line about an existing file,
                      // and just one.
                      EXPECT_EQ(exists, existsLines + (c.stale ? 1 : 0));
                  }
                  // Bytes that are no picture: nothing new is shown.
                  const std::vector<uint8_t> junk(100, 0x42);
                  // ShowPic returns 1 here too, so its result does not tell whether a picture was
                  // shown; the fit size left from the last case does.
                  EXPECT_EQ(w.ShowPic(NewPicture(junk), 100), 1);
                  EXPECT_EQ(w.PicFitSize(), QSize(666, 500));
              }),
              0);
    EXPECT_EQ(h.Fingerprint(card), before);
}

// The slide show steps through the rows of the current tab once a tick and
// pauses on the tick after the last row (rows, not results); previous at
// the first row pauses; the slider picks the row of the current tab.
TEST(VelaroPicture, SlideShowAndSlider) {
    Harness h;
    const std::string card = h.Card();
    const uint64_t before = h.Fingerprint(card);
    EXPECT_EQ(h.Run([&](VelaroMain& w) {
                  QSlider* slider = Member<QSlider>(w, "m_sliderPic");
                  QAbstractButton* play = Member<QAbstractButton>(w, "m_btnPicPlay");
                  // Records no card holds: the fetch gives nothing, and the
                  // view stays as it was.
                  auto fill = [&](QTreeWidget* tree, int rows, const std::function<quintptr(int)>& record) {
                      // Fills a tree with numbered rows. Each row carries its record's address
                      // under UserRole and its own index under UserRole + 1, which ticks() reads
                      // back. The rows do not own the records, so these must outlive them.
                      tree->clear();
                      for (int i = 0; i < rows; ++i) {
                          auto* row = new QTreeWidgetItem(QStringList{QString::number(i + 1)});
                          row->setData(0, Qt::UserRole, QVariant::fromValue(record(i)));
                          row->setData(0, Qt::UserRole + 1, i);
                          tree->addTopLevelItem(row);
                      }
                      tree->setEnabled(true);
                      tree->setCurrentItem(tree->topLevelItem(0));
                      // Slider positions equal row indexes: five rows give 0 to 4.
                      slider->setRange(0, rows - 1);
                      slider->setValue(0);
                  };
                  // Takes the number of rows and the number of results separately, so a test can
                  // make them differ.
                  auto pictures = [&](int rows, int results) {
                      // The list holds plain pointers, so the records are deleted before it is
                      // cleared.
                      for (_sd_dat_info* p : w.m_listPic) delete p;
                      w.m_listPic.clear();
                      for (int i = 0; i < rows; ++i) {
                          auto* p = new _sd_dat_info{};
                          p->eventType = 3;
                          p->payloadLength = kStorePictureLength;
                          // Each record is 10000000 units later than the one before, so no two
                          // share a time.
                          p->pictureTime = 116444736000000000ull + uint64_t(i) * 10000000;
                          w.m_listPic.push_back(p);
                      }
                      w.m_nPicCount = results;
                      std::vector<_sd_dat_info*> v(w.m_listPic.begin(), w.m_listPic.end());
                      fill(Member<QTreeWidget>(w, "m_treePic"), rows, [&](int i) { return quintptr(v[size_t(i)]); });
                  };
                  // Ticks of the show: the current row's index after each,
                  // -1 once the show paused.
                  auto ticks = [&](QTreeWidget* tree, int n) {
                      // Calls the timeout slot directly, so the steps do not depend on a real
                      // timer. An enabled play button is taken as the sign that the show has
                      // paused.
                      std::vector<int> seen;
                      w.slot_btnPicPlayClicked();
                      for (int i = 0; i < n; ++i) {
                          w.slot_timeout();
                          seen.push_back(play->isEnabled() ? -1 : tree->currentItem()->data(0, Qt::UserRole + 1).toInt());
                      }
                      return seen;
                  };

                  SelectTab(w, "m_labelTabPicture");
                  QTreeWidget* pic = Member<QTreeWidget>(w, "m_treePic");
                  pictures(5, 5);
                  // From row 0, four ticks reach rows 1 to 4; the fifth finds no further row and
                  // pauses, leaving the slider at 4.
                  EXPECT_EQ(ticks(pic, 5), (std::vector<int>{1, 2, 3, 4, -1}));
                  EXPECT_EQ(slider->value(), 4);
                  pictures(2, 6);
                  // The second tick already pauses, although the result count is six, and the
                  // third shows that the show stays paused.
                  EXPECT_EQ(ticks(pic, 3), (std::vector<int>{1, -1, -1})) << "two rows of six results";
                  // The show above ended on the last row; going back to the first leaves
                  // "previous" nowhere to go.
                  pic->setCurrentItem(pic->topLevelItem(0));
                  w.slot_btnPicPlayClicked();
                  w.slot_btnPicPre();
                  EXPECT_TRUE(play->isEnabled()) << "previous at the first row pauses";
                  EXPECT_EQ(pic->currentItem(), pic->topLevelItem(0));

                  SelectTab(w, "m_labelTabSnapVehicle");
                  QTreeWidget* vehicles = Member<QTreeWidget>(w, "m_treeSnapVehicle");
                  // The list gets its final size before the addresses are taken, and it is not
                  // changed while the rows hold them.
                  w.m_listSnapVehicle.assign(3, VehicleLogEntry{});
                  std::vector<VehicleLogEntry*> vv;
                  for (VehicleLogEntry& e : w.m_listSnapVehicle) vv.push_back(&e);
                  fill(vehicles, 3, [&](int i) { return quintptr(vv[size_t(i)]); });
                  // The picture tree still has two rows from above, so a show that counted those
                  // would pause on the second tick and not reach row 2.
                  EXPECT_EQ(ticks(vehicles, 3), (std::vector<int>{1, 2, -1})) << "the vehicle list's rows";

                  SelectTab(w, "m_labelTabSnapFace");
                  QTreeWidget* faces = Member<QTreeWidget>(w, "m_treeSnapFace");
                  for (auto* k : w.m_listSnapFace) delete k;
                  w.m_listSnapFace.clear();
                  std::vector<MARLO_DEFINE::SNAP_FACE_KEY_WORD*> keys;
                  for (int i = 0; i < 4; ++i) {
                      keys.push_back(new MARLO_DEFINE::SNAP_FACE_KEY_WORD{uint64_t(i) * 1000000, uint32_t(i)});
                      w.m_listSnapFace.push_back(keys.back());
                  }
                  fill(faces, 4, [&](int i) { return quintptr(keys[size_t(i)]); });
                  // Row 3 now exists in both lists, so a click meant for the wrong one would
                  // visibly move it. This also sets the slider range again, to 0 to 4.
                  pictures(5, 5);  // the picture list holds rows too
                  // Row 1 differs from the clicked row 3, so any move of the picture list is
                  // noticed.
                  pic->setCurrentItem(pic->topLevelItem(1));
                  slider->setValue(3);
                  w.slot_sliderPicClicked(3);
                  EXPECT_EQ(faces->currentItem(), faces->topLevelItem(3)) << "the face list's row";
                  EXPECT_EQ(pic->currentItem(), pic->topLevelItem(1)) << "the picture list untouched";

                  // The rows go first, as they hold the addresses of the records deleted next. The
                  // lists are then cleared so the window keeps no dangling pointers. The vehicle
                  // entries are stored by value and need no delete.
                  for (QTreeWidget* t : {pic, faces, vehicles}) t->clear();
                  for (_sd_dat_info* p : w.m_listPic) delete p;
                  w.m_listPic.clear();
                  for (auto* k : w.m_listSnapFace) delete k;
                  w.m_listSnapFace.clear();
              }),
              0);
    EXPECT_EQ(h.Fingerprint(card), before);
}

}  // namespace
