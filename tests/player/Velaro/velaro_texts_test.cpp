// Every fixed-size text of the main window shows whole with the fonts this
// machine resolves (on Debian, DejaVu Sans in place of the layout's own
// font): each text is measured with the font its widget really uses, against
// the room its widget's style leaves it, at the window size of a 1920 x 1080
// screen. Also the colour of the search-range labels on the white body.
#include "tests/player/Velaro/velarotest.h"

#include "common/qt/languagemanager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QStyleOptionButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using velarotest::Harness;
using velarotest::Member;
using velarotest::Until;

namespace {

// The room a label leaves its text.
int LabelRoom(const QLabel* label) { return label->contentsRect().width() - 2 * label->margin(); }

// The room a push button or check box leaves its text: its style's contents
// rectangle (inside border and padding; for a check box, beside the box).
int ButtonRoom(const QAbstractButton* button, QStyle::SubElement contents) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    return button->style()->subElementRect(contents, &option, button).width();
}

// The room the line edit inside a date-time edit leaves its text: its
// contents less the text margins, the two pixels QLineEdit keeps on either
// side, and the cursor after the last character (a text that touches it
// scrolls).
int EditRoom(const QLineEdit* edit) {
    const QMargins margins = edit->textMargins();
    const int cursor = edit->style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, edit);
    return edit->contentsRect().width() - margins.left() - margins.right() - 2 * 2 - cursor;
}

// The room a list leaves a cell's text: the column less the item margins
// of its style (the focus frame's margin and a pixel on either side).
int CellRoom(const QTreeWidget* tree, int column) {
    const int margin = tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1;
    return tree->columnWidth(column) - 2 * margin;
}

// The text's width in the widget's font, to the pixel above: text layouts
// place glyphs at fractional positions, and a text a fraction wider than
// its room is elided or cut.
int Advance(const QWidget* widget, const QString& text) {
    return static_cast<int>(std::ceil(QFontMetricsF(widget->font()).horizontalAdvance(text)));
}

// The WCAG contrast ratio of two colours.
double Contrast(const QColor& a, const QColor& b) {
    auto luminance = [](const QColor& c) {
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

void ShowDefaultSize(VelaroMain& w) {
    const QSize size = VelaroMain::InitialSize(1920, 1080);
    w.resize(size);
    Until([&] { return w.size() == size && Member<QWidget>(w, "m_widgetVideo")->width() == size.width() - 525; });
    for (QWidget* child : w.findChildren<QWidget*>()) child->ensurePolished();
}

// Every label and button text on the window, on each of its four pages
// (the download buttons change their texts with the page).
TEST(VelaroTexts, LabelsAndButtonsShowWhole) {
    Harness h;
    h.Card();
    EXPECT_EQ(h.Run([&](VelaroMain& w) {
                  ShowDefaultSize(w);
                  for (const char* caption : {"m_labelTabSnapVehicle", "m_labelTabSnapFace", "m_labelTabPicture",
                                              "m_labelTabVideo"}) {
                      SCOPED_TRACE(caption);
                      velarotest::Click(Member<QWidget>(w, caption));
                      QApplication::processEvents();
                      for (QLabel* label : w.findChildren<QLabel*>()) {
                          if (label->text().isEmpty() || label->window() != &w) continue;
                          EXPECT_LE(Advance(label, label->text()), LabelRoom(label))
                              << label->objectName().toStdString() << " \"" << label->text().toStdString() << "\"";
                          EXPECT_LE(label->fontMetrics().height(), label->contentsRect().height())
                              << label->objectName().toStdString();
                      }
                      for (QAbstractButton* button : w.findChildren<QAbstractButton*>()) {
                          if (button->text().isEmpty() || button->window() != &w) continue;
                          const bool box = qobject_cast<QCheckBox*>(button) != nullptr;
                          EXPECT_LE(Advance(button, button->text()),
                                    ButtonRoom(button, box ? QStyle::SE_CheckBoxContents : QStyle::SE_PushButtonContents))
                              << button->objectName().toStdString() << " \"" << button->text().toStdString() << "\"";
                      }
                  }
              }),
              0);
}

// The search range row: the two labels and the two edits side by side
// without overlap inside the calendar's width, 30 pixels high at y 265;
// each label shows its text, each edit the whole date and time of any
// month at the last second of a day.
void ExpectSearchRangeRowWhole(VelaroMain& w) {
    const char* row[] = {"m_labelStartTime", "m_dateTimeStart", "m_labelEndTime", "m_dateTimeEnd"};
    const QRect calendar = Member<QWidget>(w, "m_calendar")->geometry();
    for (int i = 0; i < 4; ++i) {
        const QRect g = Member<QWidget>(w, row[i])->geometry();
        EXPECT_EQ(g.y(), 265) << row[i];
        EXPECT_EQ(g.height(), 30) << row[i];
        EXPECT_GE(g.left(), calendar.left()) << row[i];
        EXPECT_LE(g.right(), calendar.right()) << row[i];
        if (i > 0) EXPECT_GT(g.left(), Member<QWidget>(w, row[i - 1])->geometry().right()) << row[i];
    }
    for (const char* name : {"m_labelStartTime", "m_labelEndTime"}) {
        QLabel* label = Member<QLabel>(w, name);
        EXPECT_LE(Advance(label, label->text()), LabelRoom(label)) << name;
    }
    for (const char* name : {"m_dateTimeStart", "m_dateTimeEnd"}) {
        QDateTimeEdit* edit = Member<QDateTimeEdit>(w, name);
        QLineEdit* line = edit->findChild<QLineEdit*>();
        ASSERT_NE(line, nullptr);
        const QDateTime kept = edit->dateTime();
        for (int month = 1; month <= 12; ++month) {
            edit->setDateTime(QDateTime(QDate(2026, month, 28), QTime(23, 59, 59)));
            EXPECT_LE(Advance(line, line->text()), EditRoom(line)) << name << " \"" << line->text().toStdString() << "\"";
        }
        edit->setDateTime(kept);
    }
}

// The row with the window's font, and with a smaller one, where the edits
// have room for their step arrows and keep them; the row's labels and the
// vehicle filters' texts read well on the window's white body.
TEST(VelaroTexts, SearchRangeRow) {
    Harness h;
    h.Card();
    EXPECT_EQ(h.Run([&](VelaroMain& w) {
                  ShowDefaultSize(w);
                  {
                      SCOPED_TRACE(w.font().toString().toStdString());
                      ExpectSearchRangeRowWhole(w);
                  }
                  const QColor body(255, 255, 255);
                  for (const char* name : {"m_labelStartTime", "m_labelEndTime", "m_checkVehicleType",
                                           "m_checkPlateNum"}) {
                      QWidget* label = Member<QWidget>(w, name);
                      const QColor text = label->palette().color(label->foregroundRole());
                      EXPECT_GE(Contrast(text, body), 4.5) << name << " " << text.name().toStdString();
                  }

                  // Set on each widget: a widget the sheets have polished
                  // keeps its font when its parent's changes.
                  QFont small = w.font();
                  small.setPointSize(7);
                  for (const char* name : {"m_labelStartTime", "m_dateTimeStart", "m_labelEndTime", "m_dateTimeEnd"})
                      Member<QWidget>(w, name)->setFont(small);
                  // The row is laid out on a resize.
                  w.resize(w.width() - 1, w.height());
                  Until([&] { return Member<QWidget>(w, "m_widgetVideo")->width() == w.width() - 525; });
                  ShowDefaultSize(w);
                  SCOPED_TRACE(small.toString().toStdString());
                  ExpectSearchRangeRowWhole(w);
                  for (const char* name : {"m_dateTimeStart", "m_dateTimeEnd"})
                      EXPECT_EQ(Member<QDateTimeEdit>(w, name)->buttonSymbols(), QAbstractSpinBox::UpDownArrows) << name;
              }),
              0);
}

// The lists' header texts, and the recordings list's time columns with the
// longest time it shows: an older-layout card's 17 digits (milliseconds
// after the seconds).
TEST(VelaroTexts, ListColumns) {
    Harness h;
    h.Card();
    EXPECT_EQ(h.Run([&](VelaroMain& w) {
                  ShowDefaultSize(w);
                  const struct {
                      const char* caption;
                      const char* list;
                  } pages[] = {{"m_labelTabPicture", "m_treePic"},
                               {"m_labelTabSnapFace", "m_treeSnapFace"},
                               {"m_labelTabSnapVehicle", "m_treeSnapVehicle"},
                               {"m_labelTabVideo", "m_treeVideo"}};
                  for (const auto& page : pages) {
                      // A list is laid out (its last column stretched) once shown.
                      velarotest::Click(Member<QWidget>(w, page.caption));
                      QApplication::processEvents();
                      const char* name = page.list;
                      QTreeWidget* tree = Member<QTreeWidget>(w, name);
                      QHeaderView* header = tree->header();
                      for (int c = 0; c < tree->columnCount(); ++c)
                          EXPECT_LE(header->sectionSizeHint(c), header->sectionSize(c))
                              << name << " " << c << " \"" << tree->headerItem()->text(c).toStdString() << "\"";
                  }
                  QTreeWidget* tree = Member<QTreeWidget>(w, "m_treeVideo");
                  const QString stamp = QStringLiteral("20261228235959999");
                  auto* item = new QTreeWidgetItem(tree, {QStringLiteral("1"), QString(), stamp, stamp});
                  item->setText(1, kyr::LanguageManager::instance().text("IDCS_SENSOR"));
                  QApplication::processEvents();
                  for (int c = 1; c < 4; ++c)
                      EXPECT_LE(Advance(tree, item->text(c)), CellRoom(tree, c))
                          << c << " \"" << item->text(c).toStdString() << "\"";
                  delete item;
              }),
              0);
}

}  // namespace
