// Gregorian and Persian (Solar Hijri) calendar arithmetic. The Persian leap
// years follow the 128-year cycle with 31 leap years; the conversion counts
// days from the pair Gregorian 2016-01-01 = Persian 1394-10-11.
#pragma once

#include <cstdint>

struct PersianDate {
    uint16_t year;
    uint8_t month;  // 1 to 12
    uint8_t day;

    uint32_t Key() const { return uint32_t(year) * 65536 + uint32_t(month) * 256 + day; }
};
inline bool operator==(const PersianDate& a, const PersianDate& b) { return a.Key() == b.Key(); }
inline bool operator!=(const PersianDate& a, const PersianDate& b) { return a.Key() != b.Key(); }
inline bool operator<(const PersianDate& a, const PersianDate& b) { return a.Key() < b.Key(); }

// Gregorian: every 4th year but not the 100th unless the 400th. Persian:
// ((year + 38) x 31) mod 128 < 31.
bool IsLeapYear(uint16_t year, bool persian);
// The month is taken as (month - 1) mod 12; month 0 is no month and gives 0.
uint16_t DaysInMonth(uint16_t year, uint16_t month, bool persian);
// DaysInMonth - day + 1.
int32_t DaysLeftInMonth(uint16_t year, uint16_t month, uint16_t day, bool persian);
// From the given day to the end of month 12.
uint16_t DaysLeftInYear(uint16_t year, uint16_t month, uint16_t day, bool persian);

// Signed days from 2016-01-01 to the Gregorian date.
int32_t DaysSinceReference(uint16_t year, uint8_t month, uint8_t day);
// The Persian date that many days after 1394-10-11 (before it when negative).
void PersianDateFromDays(uint16_t* year, uint16_t* month, uint16_t* day, int32_t days);
void PersianPrevDay(PersianDate* date);
void PersianNextDay(PersianDate* date);

// False, writing nothing, for a month outside 1 to 12 or a day beyond the
// month's length.
bool GregorianToPersian(uint16_t year, uint16_t month, uint16_t day, uint16_t* persianYear, uint16_t* persianMonth,
                        uint16_t* persianDay);

// A simpler pair of conversions around Nowruz (March 20/21).
struct SimpleDate {
    int32_t year;
    int32_t month;
    int32_t day;
};
SimpleDate PersianToGregorianSimple(int32_t year, int32_t month, int32_t day);
SimpleDate GregorianToPersianSimple(int32_t year, int32_t month, int32_t day);
