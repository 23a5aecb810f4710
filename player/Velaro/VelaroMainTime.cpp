// The time conversions every list and search of the window uses: the date
// and time edits into search seconds, and the two stored time bases
// (microseconds and FILETIME, both UTC) into local calendar time.
#include "player/Velaro/VelaroMain.h"

#include "platform/win/system.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <ctime>

namespace {

constexpr uint64_t kFileTimeAt1970 = 116444736000000000ULL;  // 100-ns units from 1601 to 1970

}  // namespace

int64_t VelaroMain::DateTimeToTime(bool utc, const QDate& date, const QTime& time) {
    if (!date.isValid() || !time.isValid()) return -1;
    if (utc) return QDateTime(date, QTime(time.hour(), time.minute(), time.second()), Qt::UTC).toSecsSinceEpoch();
    std::tm t{};
    t.tm_year = date.year() - 1900;
    t.tm_mon = date.month() - 1;
    t.tm_mday = date.day();
    t.tm_hour = time.hour();
    t.tm_min = time.minute();
    t.tm_sec = time.second();
    // The zone decides whether summer time applies, so a search for a summer
    // day covers the same hours that the lists show for it.
    t.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&t);  // 64-bit time_t
    return static_cast<int64_t>(seconds);
}

uint32_t VelaroMain::ClampToStoreSeconds(int64_t seconds) {
    // The store counts unsigned 32-bit seconds: a time before 1970 (or the
    // -1 of a failed conversion) searches from its start, one after 2106 to
    // its end, instead of wrapping around.
    if (seconds < 0) return 0;
    if (seconds > int64_t{0xFFFFFFFF}) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(seconds);
}

SYSTEMTIME VelaroMain::FileTimeToLocalTime(uint64_t fileTime) {
    SYSTEMTIME out{};
    // FILETIME values end below 2^63.
    if (fileTime >> 63) return out;
    FILETIME utc{static_cast<DWORD>(fileTime), static_cast<DWORD>(fileTime >> 32)};
    FILETIME local{};
    // A time the system cannot convert shows as zeros, never as what the
    // structure happened to hold.
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &out)) return SYSTEMTIME{};
    return out;
}

SYSTEMTIME VelaroMain::MicrosecondsToLocalTime(uint64_t microseconds) {
    if (microseconds > (UINT64_MAX - kFileTimeAt1970) / 10) return SYSTEMTIME{};
    return FileTimeToLocalTime(microseconds * 10 + kFileTimeAt1970);
}
