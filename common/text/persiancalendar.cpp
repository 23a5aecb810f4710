/*
 * Calendar arithmetic with two separate ways to convert. The main one turns a Gregorian date into
 * a signed day count from a reference day, then walks the same count from the matching Persian
 * date. The simple pair works from the day of the year and the place of Nowruz in March, without
 * that walk. Month lengths and leap years come from the shared functions at the top, and nothing
 * is stored between calls.
 */
#include "common/text/persiancalendar.h"

namespace {

const uint8_t kGregorianDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool gregorianLeap(int32_t year) { return (year % 100 != 0 && year % 4 == 0) || year % 400 == 0; }

uint16_t monthLength(const PersianDate& d) { return DaysInMonth(d.year, d.month, true); }

}  // namespace

bool IsLeapYear(uint16_t year, bool persian) {
    if (!persian) return gregorianLeap(year);
    // For 1399, 1437 x 31 = 44547 leaves 3, a leap year; each following year adds 31, so 1400
    // leaves 34 and is not one.
    return ((uint32_t(year) + 38) * 31) % 128 < 31;
}

uint16_t DaysInMonth(uint16_t year, uint16_t month, bool persian) {
    if (month == 0) return 0;
    // Month 13 is taken as month 1 again.
    const int index = (month - 1) % 12;
    if (persian) {
        if (index < 6) return 31;
        if (index < 11) return 30;
        return IsLeapYear(year, true) ? 30 : 29;
    }
    return static_cast<uint16_t>(kGregorianDays[index] + (index == 1 && IsLeapYear(year, false) ? 1 : 0));
}

int32_t DaysLeftInMonth(uint16_t year, uint16_t month, uint16_t day, bool persian) {
    // The given day itself is counted: day 1 gives the whole month and the last day gives 1. A day
    // beyond the month gives 0 or less.
    return int32_t(DaysInMonth(year, month, persian)) - day + 1;
}

uint16_t DaysLeftInYear(uint16_t year, uint16_t month, uint16_t day, bool persian) {
    int32_t sum = 0;
    // Only the first month starts at the given day, the later ones count in full. A month above 12
    // gives 0.
    for (uint16_t m = month; m <= 12; ++m) sum += DaysLeftInMonth(year, m, m == month ? day : 1, persian);
    return static_cast<uint16_t>(sum);
}

int32_t DaysSinceReference(uint16_t year, uint8_t month, uint8_t day) {
    PersianDate start{2016, 1, 1};
    PersianDate target{year, month, day};
    bool negate = false;
    // The walk below only goes forward, so an earlier target changes places with the reference and
    // the sign is put back at the end.
    if (target < start) {
        PersianDate t = start;
        start = target;
        target = t;
        negate = true;
    }
    int32_t count = 0;
    while (start != target) {
        // Goes to 1 January of the next year until the years agree, then to the first of the next
        // month, then by days. For 2016-03-20 that is 31 + 29 + 19 = 79.
        if (start.year < target.year) {
            if (start.month == 1 && start.day == 1) {
                count += IsLeapYear(start.year, false) ? 366 : 365;
            } else {
                count += DaysLeftInYear(start.year, start.month, start.day, false);
            }
            ++start.year;
            start.month = 1;
            start.day = 1;
        } else if (start.month < target.month) {
            count += start.day == 1 ? DaysInMonth(start.year, start.month, false)
                                    : DaysLeftInMonth(start.year, start.month, start.day, false);
            start.day = 1;
            ++start.month;
        } else {
            count += int32_t(target.day) - start.day;
            start.day = target.day;
            // A target month of 0 is never reached by stepping months up:
            // stop instead of looping.
            if (start.month != target.month) break;
        }
    }
    return negate ? -count : count;
}

void PersianPrevDay(PersianDate* date) {
    if (date->day > 1) {
        --date->day;
    } else if (date->month > 1) {
        // The month steps back before its length is read, since the new day is the last one of the
        // month before. The year below follows the same order.
        --date->month;
        date->day = static_cast<uint8_t>(monthLength(*date));
    } else {
        --date->year;
        date->month = 12;
        date->day = IsLeapYear(date->year, true) ? 30 : 29;
    }
}

void PersianNextDay(PersianDate* date) {
    if (date->day < monthLength(*date)) {
        ++date->day;
    } else if (date->month < 12) {
        ++date->month;
        date->day = 1;
    } else {
        ++date->year;
        date->month = 1;
        date->day = 1;
    }
}

// Walks from the reference date in the largest steps that fit: 365 days, then 29, then single
// days. For 79 days: 1394-10-11, 11-10, 12-09, then 21 single days to 1395-01-01.
void PersianDateFromDays(uint16_t* year, uint16_t* month, uint16_t* day, int32_t days) {
    PersianDate p{1394, 10, 11};
    // In 64 bits the most negative count can be negated without overflow.
    int64_t n = days;
    if (n > 0) {
        while (n > 0) {
            if (n >= 365) {
                // The leap day ends the Persian year, so 365 days from a date in a leap year fall
                // one day short of the same date next year: 1395-10-11 leads to 1396-10-10.
                if (IsLeapYear(p.year, true)) PersianPrevDay(&p);
                ++p.year;
                n -= 365;
            } else if (n >= 29) {
                // No month is shorter than 29 days, so one hop crosses at most one month end. The
                // length is read before the month moves on, as the overflow is measured against
                // the month being left: day 11 + 29 = 40 in a month of 30 becomes day 10.
                const uint16_t len = monthLength(p);
                n -= 29;
                p.day = static_cast<uint8_t>(p.day + 29);
                if (p.day > len) {
                    if (++p.month > 12) {
                        ++p.year;
                        p.month = 1;
                    }
                    p.day = static_cast<uint8_t>(p.day - len);
                }
            } else {
                PersianNextDay(&p);
                --n;
            }
        }
    } else {
        n = -n;
        while (n > 0) {
            if (n >= 365) {
                // Going back, the leap day that matters is the one ending the year before: 365
                // days before 1396-10-11 is 1395-10-12.
                if (IsLeapYear(static_cast<uint16_t>(p.year - 1), true)) PersianNextDay(&p);
                --p.year;
                n -= 365;
            } else if (n >= 29) {
                // The length of the month being entered, read while the date still stands in the
                // later month.
                const uint16_t plen = p.month == 1 ? DaysInMonth(static_cast<uint16_t>(p.year - 1), 12, true)
                                                   : DaysInMonth(p.year, static_cast<uint16_t>(p.month - 1), true);
                n -= 29;
                if (p.day > 29) {
                    p.day = static_cast<uint8_t>(p.day - 29);
                } else {
                    if (--p.month < 1) {
                        --p.year;
                        p.month = 12;
                    }
                    // From day 11 back into a month of 30 days: 11 + 30 - 29 = day 12.
                    p.day = static_cast<uint8_t>(p.day + plen - 29);
                }
            } else {
                PersianPrevDay(&p);
                --n;
            }
        }
    }
    *year = p.year;
    *month = p.month;
    *day = p.day;
}

bool GregorianToPersian(uint16_t year, uint16_t month, uint16_t day, uint16_t* persianYear, uint16_t* persianMonth,
                        uint16_t* persianDay) {
    // This check also makes the narrowing casts below harmless: month and day fit in 8 bits once
    // it has passed.
    if (month < 1 || month > 12 || day > DaysInMonth(year, month, false)) return false;
    PersianDateFromDays(persianYear, persianMonth, persianDay,
                        DaysSinceReference(year, static_cast<uint8_t>(month), static_cast<uint8_t>(day)));
    return true;
}

SimpleDate PersianToGregorianSimple(int32_t year, int32_t month, int32_t day) {
    const int32_t gy = year + 621;
    // The number of March days that belong to the new Persian year: 12 when it begins on 20 March,
    // in a Gregorian leap year, and 11 when it begins on 21 March.
    const int32_t march = gregorianLeap(gy) ? 12 : 11;
    const int32_t fromApril[12] = {30, 31, 30, 31, 31, 30, 31, 30, 31, 31, gregorianLeap(gy + 1) ? 29 : 28, 31};
    // The first six months have 31 days, 186 in all, and the following ones 30. Month and day are
    // not checked.
    const int32_t doy = month <= 6 ? (month - 1) * 31 + day : (month - 7) * 30 + day + 186;
    if (doy <= march) return SimpleDate{gy, 3, 31 - march + doy};
    int32_t rem = doy - march;
    int i = 0;
    while (i < 11 && rem > fromApril[i]) rem -= fromApril[i++];
    // Indexes 0 to 8 are April to December, 9 to 11 January to March of the next year. 1395-10-11
    // is day 287, leaving 275 after March, which ends on 2016-12-31; one day more gives
    // 2017-01-01.
    if (i <= 8) return SimpleDate{gy, i + 4, rem};
    return SimpleDate{gy + 1, i - 8, rem};
}

SimpleDate GregorianToPersianSimple(int32_t year, int32_t month, int32_t day) {
    const int32_t sy = year - 621;
    int32_t lengths[12];
    for (int i = 0; i < 12; ++i) lengths[i] = kGregorianDays[i];
    if (gregorianLeap(year + 1)) lengths[1] = 29;
    const int32_t nowruz = lengths[0] + lengths[1] + 20;
    int32_t doy = day;
    for (int i = 0; i < month - 1 && i < 12; ++i) doy += lengths[i];
    if (doy > nowruz) {
        int32_t rem = doy - nowruz;
        int32_t m = 1;
        while (m < 12 && rem > (m <= 6 ? 31 : 30)) rem -= m++ <= 6 ? 31 : 30;
        return SimpleDate{sy, m, rem};
    }
    // 21 January is taken as the first day of month 11, and the days before it belong to month 10:
    // 1 January gives day 11.
    if (doy >= 21) return SimpleDate{sy - 1, 11 + (doy - 21) / 30, (doy - 21) % 30 + 1};
    return SimpleDate{sy - 1, 10, doy + 10};
}
