/*
 * Small steps for tests on the running window: they put cards in the drive table, press the search
 * button and captions, and read lists and calendar back as plain values. The window functions wait
 * by running the event loop, so they belong in a callback of Harness::Run. ListCard and Drives set
 * the same environment variable, so the later call decides which drives the player sees.
 */
#include "tests/player/Velaro/velarolists.h"

#include "player/widgets/calendar.h"
#include "tests/support/command.h"
#include "tests/support/files.h"

#include <QAbstractButton>
#include <QDateTimeEdit>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

namespace velarolists {

std::string ListCard(velarotest::Harness& h) {
    const std::string image = h.Folder() + "/list.img";
    struct stat st;
    // Later calls in the process find the file and skip the build.
    if (::stat(image.c_str(), &st) != 0) {
        int code = -1;
        testsupport::RunPython({std::string(VELARO_SOURCE_DIR) + "/tests/player/Velaro/listcard.py", image}, &code);
        EXPECT_EQ(code, 0);
        ::chmod(image.c_str(), 0444);
    }
    h.ShowAsE(image);
    return image;
}

bool Search(VelaroMain& w, const QDateTime& start, const QDateTime& end) {
    velarotest::Member<QDateTimeEdit>(w, "m_dateTimeStart")->setDateTime(start);
    velarotest::Member<QDateTimeEdit>(w, "m_dateTimeEnd")->setDateTime(end);
    auto* button = velarotest::Member<QAbstractButton>(w, "m_btnSearch");
    // A search still running (started by an earlier press) ends first.
    if (!Until([button] { return button->isEnabled(); })) return false;
    button->click();
    // A face search answers through a queued slot.
    QTest::qWait(20);
    return Until([button] { return button->isEnabled(); });
}

void Tab(VelaroMain& w, int tab) {
    const char* names[] = {"m_labelTabVideo", "m_labelTabPicture", "m_labelTabSnapFace", "m_labelTabSnapVehicle"};
    velarotest::Click(velarotest::Member<QLabel>(w, names[tab]));
    QTest::qWait(20);
}

QStringList Rows(QTreeWidget* list) {
    QStringList rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QStringList columns;
        // An empty cell keeps its place: "1", "" and "x" become "1||x", so a missing text cannot
        // pass for a shifted column.
        for (int c = 0; c < list->columnCount(); ++c) columns << list->topLevelItem(i)->text(c);
        rows << columns.join('|');
    }
    return rows;
}

QTreeWidget* List(VelaroMain& w, const char* name) { return velarotest::Member<QTreeWidget>(w, name); }

bool Red(VelaroMain& w, const QDate& date) {
    auto* calendar = w.findChild<MyQCalendarWidget*>(QStringLiteral("m_calendar"));
    return calendar->dateTextFormat(date).background().color() == QColor(192, 0, 0);
}

// Unlike ShowAsE, this can show several drives at once. It replaces the whole table and writes to
// the same file, so earlier lines are gone.
void Drives(velarotest::Harness& h, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    const std::string file = h.Folder() + "/drives";
    testsupport::WriteFileText(file, text);
    setenv("VELARO_DRIVES", file.c_str(), 1);
}

}  // namespace velarolists
