// The main window in the running player (in this process, SafeExit true, on
// the harness's card): its size and initial state, the fixed-pixel layout
// with the picture fit, the caption tabs,.
#include "tests/player/Velaro/velarotest.h"

#include "common/dispatch/threaddispatcher.h"
#include "common/env/app.h"
#include "common/qt/languagemanager.h"
#include "tests/support/files.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using velarotest::Harness;
using velarotest::Member;
using velarotest::ResizeTo;
using velarotest::Until;

namespace {

// The handler that was installed before Capture. Capture passes each message on to it, so Qt's
// messages still reach the test output.
QtMessageHandler g_previous = nullptr;
// Null means that nothing is recorded. It points to a list on a test's stack, so it must be null
// again before that test returns.
QStringList* g_messages = nullptr;
// Records every message type but debug. Debug messages are only passed on, so they cannot fail a
// test that expects an empty list.
void Capture(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (g_messages && type != QtDebugMsg) g_messages->append(text);
    if (g_previous) g_previous(type, context, text);
}

TEST(VelaroWindow, SizeFromTheScreen) {
    // Each row is a screen size and the window size expected for it. The widths equal the screen's
    // divided by 1.1 and cut to an integer: 1920 gives 1745.45, so 1745. The heights follow a
    // division by 1.2, but an exact quotient comes out one lower: 1080 / 1.2 is 900 and the row
    // expects 899, while 1024 gives 853.33 and stays 853. A change to plain rounding would break
    // these rows.
    struct Row {
        int sw, sh, w, h;
    } rows[] = {{1920, 1080, 1745, 899}, {1366, 768, 1241, 639}, {1280, 1024, 1163, 853}, {800, 600, 727, 499}};
    for (const Row& r : rows) EXPECT_EQ(VelaroMain::InitialSize(r.sw, r.sh), QSize(r.w, r.h)) << r.sw;
}

// The window is examined from inside the event loop, before any input, while the message capture
// and the card's fingerprint span the whole run from start to shutdown.
TEST(VelaroWindow, InitialState) {
    Harness h;
    const std::string card = h.Card();
    const uint64_t before = h.Fingerprint(card);
    QStringList messages;
    g_messages = &messages;
    // Installed before Run, so that what Qt says while the application starts and its style sheets
    // are parsed is recorded too.
    g_previous = qInstallMessageHandler(Capture);
    // The checks below sit in a callback. If the player ended before calling it they would be
    // skipped without a failure, and this flag makes that visible.
    bool ran = false;
    EXPECT_EQ(h.Run([&](VelaroMain& w) {
                  ran = true;
                  const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
                  // Compared with the formula for the screen in use, so the check holds on the
                  // offscreen platform as well as on a real display.
                  EXPECT_EQ(w.size(), VelaroMain::InitialSize(screen.width(), screen.height()));
                  EXPECT_EQ(w.windowTitle().toStdString(), "Velaro Card Player");
                  EXPECT_FALSE(w.windowFlags() & Qt::WindowContextHelpButtonHint);
                  EXPECT_FALSE(qApp->styleSheet().isEmpty());
                  // Only the recordings list shows, and it is disabled.
                  EXPECT_TRUE(Member<QTreeWidget>(w, "m_treeVideo")->isVisible());
                  EXPECT_FALSE(Member<QTreeWidget>(w, "m_treeVideo")->isEnabled());
                  for (const char* name : {"m_treePic", "m_treeSnapFace", "m_treeSnapVehicle"})
                      EXPECT_FALSE(Member<QTreeWidget>(w, name)->isVisible()) << name;
                  const struct {
                      const char* name;
                      int columns;
                      int firstWidth;
                  } lists[] = {{"m_treeVideo", 4, 45}, {"m_treePic", 3, 60}, {"m_treeSnapFace", 3, 60},
                               {"m_treeSnapVehicle", 4, 60}};
                  for (const auto& l : lists) {
                      EXPECT_EQ(Member<QTreeWidget>(w, l.name)->columnCount(), l.columns) << l.name;
                      EXPECT_EQ(Member<QTreeWidget>(w, l.name)->columnWidth(0), l.firstWidth) << l.name;
                  }
                  // Nothing has been chosen from a list at this point, so the controls of both the
                  // recordings and the pictures must refuse input.
                  for (const char* name : {"m_btnPlay", "m_btnPause", "m_btnStop", "m_btnMute", "m_btnMark",
                                           "m_sliderVideo", "m_btnPicPlay", "m_btnPicPause", "m_btnPicNext",
                                           "m_btnPicPre", "m_sliderPic"})
                      EXPECT_FALSE(Member<QWidget>(w, name)->isEnabled()) << name;
                  EXPECT_TRUE(Member<QAbstractButton>(w, "m_btnMark")->isCheckable());
                  // isVisible is also false when a parent is hidden, so this shows that the
                  // filters cannot be seen, not which widget was hidden to get there.
                  for (const char* name : {"m_checkVehicleType", "m_comboVehicleType", "m_checkPlateNum",
                                           "m_editPlateNum"})
                      EXPECT_FALSE(Member<QWidget>(w, name)->isVisible()) << name;
                  EXPECT_EQ(Member<QComboBox>(w, "m_comboVehicleType")->count(), 4);
                  QTimer* timer = Member<QTimer>(w, "m_timerSlideShow");
                  EXPECT_TRUE(timer->isActive());
                  EXPECT_EQ(timer->interval(), 1000);
                  EXPECT_FALSE(Member<QDialog>(w, "m_dlgProgress")->isVisible());
                  EXPECT_EQ(Member<QLabel>(w, "m_labelVersion")->text(),
                            kyr::LanguageManager::instance().text("IDCS_VERSION") + ":" +
                                QString::fromStdWString(kyr::App::instance().fullVersion()));
                  // The display is never asked for a native window.
                  EXPECT_FALSE(Member<QWidget>(w, "m_widgetVideo")->testAttribute(Qt::WA_NativeWindow));
                  // The display area's dark background, the white body.
                  const QImage grab = w.grab().toImage();
                  // The region is pulled in by 5 pixels on each side to keep the edges out of the
                  // mean. The comparison is exact, which works because a plain area's mean is the
                  // very colour of its pixels.
                  const QColor display = velarotest::MeanColour(grab, Member<QWidget>(w, "m_widgetVideo")->geometry().adjusted(5, 5, -5, -5));
                  EXPECT_EQ(display, QColor(30, 25, 20));
              }),
              0);
    // Both globals are reset once Run is back and before the local list dies. A failed ASSERT in
    // the callback would leave only the callback, so this is reached in that case too.
    qInstallMessageHandler(g_previous);
    g_messages = nullptr;
    EXPECT_TRUE(ran);
    // The sheets parse without a word from Qt.
    EXPECT_TRUE(messages.isEmpty()) << messages.join("\n").toStdString();
    EXPECT_EQ(h.Fingerprint(card), before);
}

// Moves the window through a normal, several too small and one wide size, and compares widget
// geometry in pixels. The order matters: the picture's ratio carries over from one layout to the
// next, so later steps are measured against the size fitted in the first.
TEST(VelaroWindow, LayoutAndPictureFit) {
    Harness h;
    h.Card();
    EXPECT_EQ(h.Run([&](VelaroMain& w) {
                  // 1163 x 853 is the initial size for a 1280 x 1024 screen. The numbers in the
                  // table follow from it: the display area is 1163 - 525 = 638 wide and 853 - 150
                  // = 703 high, and the list reaches the bottom edge, since 370 + 483 = 853.
                  ResizeTo(w, 1163, 853);
                  const struct {
                      const char* name;
                      QRect geometry;
                  } rows[] = {
                      {"m_frameTitle", {0, 46, 1163, 807}},   {"m_frameLine", {0, 44, 1163, 1}},
                      {"m_labelTabVideo", {15, 15, 237, 30}}, {"m_labelTabSnapVehicle", {771, 15, 237, 30}},
                      {"m_calendar", {15, 60, 480, 200}},
                      {"m_btnSearch", {411, 300, 84, 30}},    {"m_editPlateNum", {374, 335, 120, 30}},
                      {"m_treeSnapFace", {15, 370, 480, 483}}, {"m_widgetVideo", {510, 60, 638, 703}},
                      {"m_sliderPic", {510, 773, 638, 25}},   {"m_btnStop", {702, 808, 84, 30}},
                      {"m_btnMute", {798, 808, 84, 30}},
                  };
                  for (const auto& r : rows) EXPECT_EQ(Member<QWidget>(w, r.name)->geometry(), r.geometry) << r.name;
                  // The search range row is sized by its texts, under the calendar.
                  const QRect end = Member<QWidget>(w, "m_dateTimeEnd")->geometry();
                  // QRect::right() is x + width - 1, so 494 is the last column of the calendar
                  // above, which spans 15 to 15 + 480. The row starts 5 pixels under it: 60 + 200
                  // + 5 = 265.
                  EXPECT_EQ(end.right(), 494);
                  EXPECT_EQ(end.y(), 265);
                  EXPECT_EQ(end.height(), 30);
                  QAbstractButton* mark = Member<QAbstractButton>(w, "m_btnMark");
                  // The button is as wide as its text plus 20, but at least 84. Its x follows from
                  // the mute button before it: 798 + 84 + 12 = 894.
                  EXPECT_EQ(mark->geometry(),
                            QRect(894, 808, std::max(84, 20 + mark->fontMetrics().horizontalAdvance(mark->text())), 30));
                  // The picture fills the display area's width, centred down.
                  // The ratio is the fitted size of the layout before (it
                  // drifts by a pixel's truncation from 4:3); from a first
                  // layout at this size (a 1280 x 1024 screen) it is 4:3 itself.
                  const QRect fitted = Member<QWidget>(w, "m_labelPic")->geometry();
                  EXPECT_EQ(fitted.x(), 510);
                  EXPECT_EQ(fitted.width(), 638);
                  // For 4:3 the height would be 638 * 3 / 4 = 478.5, cut to 478. The margin of 3
                  // allows for a ratio that was already rounded by an earlier layout.
                  EXPECT_NEAR(fitted.height(), 478, 3);
                  EXPECT_NEAR(fitted.center().y(), 60 + 703 / 2, 1);
                  const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
                  // The same result as the first row of FitTable, {0, 112, 638, 478}, moved by the
                  // display area's corner at 510, 60.
                  if (screen == QSize(1280, 1024)) EXPECT_EQ(fitted, QRect(510, 172, 638, 478));
                  QLabel* version = Member<QLabel>(w, "m_labelVersion");
                  EXPECT_EQ(version->geometry().right(), 1162);
                  EXPECT_EQ(version->width(), version->fontMetrics().horizontalAdvance(version->text()) + 10);

                  // Too small to show anything: the ratio survives, and the
                  // picture is fitted again once there is room.
                  for (QSize small : {QSize(400, 300), QSize(525, 853), QSize(1163, 150)}) {
                      SCOPED_TRACE(small.width());
                      // The three sizes leave a display area of -125 x 150, 0 x 703 and 638 x 0,
                      // the cases FitTable expects to be refused. A plain resize is used because
                      // ResizeTo also waits for a display width of width - 525, and no widget can
                      // become -125 wide.
                      w.resize(small);
                      Until([&] { return w.size() == small; });
                      ResizeTo(w, 1163, 853);
                      EXPECT_EQ(Member<QWidget>(w, "m_labelPic")->geometry(), fitted);
                  }
                  // A wide area: full height, centred across.
                  ResizeTo(w, 1525, 700);
                  // The display area is now 1525 - 525 = 1000 wide and 700 - 150 = 550 high, so
                  // the height is what limits the picture.
                  const QRect wide = Member<QWidget>(w, "m_labelPic")->geometry();
                  EXPECT_EQ(wide.y(), 60);
                  EXPECT_EQ(wide.height(), 550);
                  // The expected width comes from the fitted size, not from 4:3. With 638 x 478
                  // the ratio is about 1.3347 and 550 times that is cut to 734, whereas an exact
                  // 4:3 would give 733. The mix of float and double is part of the expectation,
                  // since a different precision could cut to another pixel.
                  const float ratio = static_cast<float>(fitted.width()) / static_cast<float>(fitted.height());
                  EXPECT_EQ(wide.width(), static_cast<int>(550 * static_cast<double>(ratio)));
                  EXPECT_NEAR(wide.center().x(), 510 + 1000 / 2, 1);
              }),
              0);
}

TEST(VelaroWindow, FitTable) {
    // Ratio, available area, whether it fits, and the rectangle within the area. Sizes and offsets
    // are cut, not rounded: 4:3 in 1000 x 550 gives a width of 733.33, so 733, and an offset of
    // (1000 - 733) / 2 = 133. The last row has a valid ratio and area but still fails: 703 * 4 /
    // 3000 is under one pixel, so no width is left.
    struct Row {
        int rw, rh, aw, ah;
        bool fits;
        QRect r;
    } rows[] = {
        {4, 3, 638, 703, true, {0, 112, 638, 478}}, {4, 3, 1000, 550, true, {133, 0, 733, 550}},
        {16, 9, 640, 360, true, {0, 0, 640, 360}},  {4, 3, 0, 703, false, {}},
        {4, 3, -125, 150, false, {}},              {4, 3, 638, 0, false, {}},
        {0, 3, 638, 703, false, {}},                {4, 3000, 1, 703, false, {}},
    };
    for (const Row& r : rows) {
        // The -7 values are markers. When FitRect returns false they must still be there, so a
        // caller may keep its previous rectangle.
        int x = -7, y = -7, w = -7, h = -7;
        EXPECT_EQ(VelaroMain::FitRect(r.rw, r.rh, r.aw, r.ah, &x, &y, &w, &h), r.fits) << r.aw << "x" << r.ah;
        if (r.fits) EXPECT_EQ(QRect(x, y, w, h), r.r) << r.aw << "x" << r.ah;
        else EXPECT_EQ(QRect(x, y, w, h), QRect(-7, -7, -7, -7));
    }
}

// A mute text wider than the button widens mute and next and moves the mark
// button right.
TEST(VelaroWindow, LongMuteText) {
    Harness h;
    h.Card();
    const std::string folder = h.Folder() + "/long";
    // The long text is added to a full copy of the English file, so the window's other texts stay
    // as they are and only the mute button differs from the layout test.
    std::string english = testsupport::ReadFileText(std::string(VELARO_SOURCE_DIR) +
                                                    "/player/language/English (United States).ini");
    english += "IDCS_MUTE=Switch The Sound Off Now\n";
    QDir().mkpath(QString::fromStdString(folder + "/language"));
    testsupport::WriteFileText(folder + "/language/Long.ini", english);
    // Must come before Run, because the player starts from what the configuration file says then.
    // The given ResourceFolder replaces the harness's default one.
    h.Config({{"ResourceFolder", folder}, {"LanguageFile", "Long"}});
    EXPECT_EQ(h.Run([&](VelaroMain& w) {
                  ResizeTo(w, 1163, 853);
                  QAbstractButton* mute = Member<QAbstractButton>(w, "m_btnMute");
                  ASSERT_EQ(mute->text().toStdString(), "Switch The Sound Off Now");
                  const int w1 = 20 + mute->fontMetrics().horizontalAdvance(mute->text());
                  // Guards the test itself: with a font so narrow that the text fits in 84 pixels,
                  // the checks below would prove nothing about widening.
                  EXPECT_GT(w1, 84);
                  EXPECT_EQ(mute->geometry(), QRect(798, 808, w1, 30));
                  EXPECT_EQ(Member<QWidget>(w, "m_btnPicNext")->width(), w1);
                  // The gap of 12 stays and the button moves by as much as mute grew. With the
                  // normal width of 84 this is the 894 of the layout test.
                  EXPECT_EQ(Member<QWidget>(w, "m_btnMark")->x(), 798 + w1 + 12);
              }),
              0);
}

// Each caption: the selected caption's sheet (by colour), the page shown,
// the list on top, the vehicle filters and the download texts.
TEST(VelaroWindow, CaptionsAsTabs) {
    Harness h;
    const std::string card = h.Card();
    const uint64_t before = h.Fingerprint(card);
    // The index is the tab number used throughout the test, so this order and that of the table
    // below must match.
    const char* captions[] = {"m_labelTabVideo", "m_labelTabPicture", "m_labelTabSnapFace", "m_labelTabSnapVehicle"};
    const struct {
        const char* list;
        const char* one;
        const char* all;
    } tabs[] = {
        {"m_treeVideo", "IDCS_DOWNLOAD_VIDEO", "IDCS_DOWNLOAD_ALL_VIDEO"},
        {"m_treePic", "IDCS_DOWNLOAD_PIC", "IDCS_DOWNLOAD_ALL"},
        {"m_treeSnapFace", "IDCS_DOWNLOAD_SNAPFACE", "IDCS_DOWNLOAD_ALL_SNAPFACE"},
        {"m_treeSnapVehicle", "IDCS_DOWNLOAD_SNAPVEHICLE", "IDCS_DOWNLOAD_ALL_VEHICLE"},
    };
    EXPECT_EQ(h.Run([&](VelaroMain& w) {
                  ResizeTo(w, 1163, 853);
                  kyr::LanguageManager& text = kyr::LanguageManager::instance();
                  // The window starts on tab 0, so beginning with 3 makes the first click a real
                  // change. Each tab is visited, 0 to 2 skips a neighbour, and the second 2 clicks
                  // a caption that is already selected, which must leave everything as it was.
                  for (int tab : {3, 2, 1, 0, 2, 2}) {
                      SCOPED_TRACE(tab);
                      velarotest::Click(Member<QWidget>(w, captions[tab]));
                      QApplication::processEvents();
                      const QImage grab = w.grab().toImage();
                      for (int c = 0; c < 4; ++c) {
                          const QRect g = Member<QWidget>(w, captions[c])->geometry();
                          // A 20 x 20 patch just inside the caption's corner stands for its
                          // background. The colours are compared exactly, so the patch must stay
                          // clear of borders.
                          const QColor colour = velarotest::MeanColour(grab, QRect(g.x() + 4, g.y() + 4, 20, 20));
                          EXPECT_EQ(colour, c == tab ? QColor(255, 255, 255) : QColor(245, 245, 245)) << c;
                      }
                      // The list of the tab lies on top; the picture list lies
                      // under the face and vehicle lists.
                      for (int l = 0; l < 4; ++l) {
                          const bool shown = l == tab || (l == 1 && tab >= 1);
                          EXPECT_EQ(Member<QWidget>(w, tabs[l].list)->isVisible(), shown) << tabs[l].list;
                      }
                      // The point lies in the list area on the left. childAt returns the deepest
                      // visible child there, which can be the viewport inside a list, so the loop
                      // climbs until it meets the list itself or runs out of parents.
                      QWidget* onTop = w.childAt(QPoint(200, 600));
                      while (onTop && !qobject_cast<QTreeWidget*>(onTop)) onTop = onTop->parentWidget();
                      ASSERT_NE(onTop, nullptr);
                      EXPECT_EQ(onTop->objectName().toStdString(), tabs[tab].list);
                      // Empty lists stay disabled.
                      EXPECT_FALSE(Member<QWidget>(w, tabs[tab].list)->isEnabled());
                      for (const char* name : {"m_btnPlay", "m_btnPause", "m_btnStop", "m_btnMute", "m_sliderVideo",
                                               "m_btnMark"})
                          EXPECT_EQ(Member<QWidget>(w, name)->isVisible(), tab == 0) << name;
                      for (const char* name : {"m_labelPic", "m_btnPicPlay", "m_btnPicPause", "m_btnPicNext",
                                               "m_btnPicPre", "m_sliderPic"})
                          EXPECT_EQ(Member<QWidget>(w, name)->isVisible(), tab != 0) << name;
                      EXPECT_TRUE(Member<QWidget>(w, "m_widgetVideo")->isVisible());
                      for (const char* name : {"m_checkVehicleType", "m_comboVehicleType", "m_checkPlateNum",
                                               "m_editPlateNum"})
                          EXPECT_EQ(Member<QWidget>(w, name)->isVisible(), tab == 3) << name;
                      // Both sides come from the language manager's texts, so the check is on the
                      // choice of key and not on the wording.
                      EXPECT_EQ(Member<QAbstractButton>(w, "m_btnDownloadOne")->text(), text.text(tabs[tab].one));
                      EXPECT_EQ(Member<QAbstractButton>(w, "m_btnDownloadAll")->text(), text.text(tabs[tab].all));
                      EXPECT_EQ(Member<QSlider>(w, "m_sliderPic")->value(), 0);
                  }
              }),
              0);
    EXPECT_EQ(h.Fingerprint(card), before);
}

}  // namespace
