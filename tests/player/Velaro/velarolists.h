// What the list tests share: a look at the window's lists and day replies,
// the list card (recordings on several days and of several event types,
// pictures, vehicle snapshots) and small steps on the running window.
#pragma once

#include "tests/player/Velaro/velarotest.h"

#include <QDateTime>
#include <QStringList>
#include <QTreeWidget>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

struct VelaroMainProbe {
    static void TakeDayList(VelaroMain& w, int kind, const std::string& reply) { w.TakeDayList(kind, reply); }
    static bool Parse(VelaroMain& w, int kind, const char* text) { return w.ParseDayList(kind, text); }
    static const std::string& DayText(VelaroMain& w, int kind) { return *w.DayText(kind); }
    static const std::vector<RecordLogEntry>& Records(VelaroMain& w) { return w.m_vecRecordV4; }
    static int PicCount(VelaroMain& w) { return w.m_nPicCount; }
    static size_t PicList(VelaroMain& w) { return w.m_listPic.size(); }
    static size_t FaceList(VelaroMain& w) { return w.m_listSnapFace.size(); }
    static size_t VehicleList(VelaroMain& w) { return w.m_listSnapVehicle.size(); }
    static int CalendarKind(VelaroMain& w) { return w.m_nCalendarKind; }
    static bool V3Card(VelaroMain& w) { return w.m_bV3Card; }
    static QString V3Root(VelaroMain& w) { return w.m_strV3Root; }
    static uint32_t RecTime(VelaroMain& w) { return w.m_dwRecTime; }
    static uint32_t PicTime(VelaroMain& w) { return w.m_dwPicTime; }
    static void PageChanged(VelaroMain& w, int year, int month) { w.slot_CalendarPageChanged(year, month); }
};

namespace velarolists {

using velarotest::Until;

// The list card, made once per process (read-only); its path.
std::string ListCard(velarotest::Harness& h);

// Sets the search range and presses the search button; waits until the
// button is back (a worker's result taken). False when it did not come back.
bool Search(VelaroMain& w, const QDateTime& start, const QDateTime& end);
// Presses a caption: 0 recordings, 1 pictures, 2 faces, 3 vehicles.
void Tab(VelaroMain& w, int tab);
// The rows of a list, top first: the texts of columns 0 to 3 joined by '|'.
QStringList Rows(QTreeWidget* list);
QTreeWidget* List(VelaroMain& w, const char* name);
// Whether the calendar shows the date red.
bool Red(VelaroMain& w, const QDate& date);
// Writes the drive table: lines such as "E image /path" or "F folder /path".
void Drives(velarotest::Harness& h, const std::vector<std::string>& lines);

}  // namespace velarolists
