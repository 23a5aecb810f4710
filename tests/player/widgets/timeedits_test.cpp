// The time edit's text normalisation and the date-time edit. A plain
// QTimeEdit in the same display format is the oracle for what Qt's own
// validation makes of a text; Python's calendar module for month lengths.
#include "player/widgets/timeedits.h"
#include "tests/player/widgets/widgetapp.h"
#include "tests/support/command.h"

#include <QAbstractSpinBox>
#include <QTest>
#include <QTimeEdit>
#include <gtest/gtest.h>

namespace {

// One outcome of a validation: the verdict plus the text and cursor as validate() left them. The
// text and cursor are part of it because validation may rewrite both, so two edits agree only when
// all three match.
struct Validated {
    QValidator::State state;
    QString text;
    int pos;
};

// validate() is protected in QDateTimeEdit and public in its base.
Validated Validate(const QAbstractSpinBox& edit, const QString& text, int pos) {
    // validate() takes text and cursor by reference and may change them, so it works on the copies
    // in the result and the caller's text stays as typed. The initial Invalid is overwritten by
    // the next line.
    Validated v{QValidator::Invalid, text, pos};
    v.state = edit.validate(v.text, v.pos);
    return v;
}

// What Qt's own validation of a plain "HH:mm:ss" time edit makes of a text.
Validated PlainValidate(const QString& text, int pos) {
    // A fresh edit for each call, so no outcome can depend on an earlier one.
    QTimeEdit plain;
    plain.setDisplayFormat("HH:mm:ss");
    return Validate(plain, text, pos);
}

}  // namespace

// Each case gives the typed text to MYQTimeEdit and the normalised one to the plain edit, and the
// two outcomes must agree. In a part of three characters the digit just before the cursor replaces
// the whole part: "12:345:06" with the cursor at 6 has '5' before it, which gives "12:5:06" with
// the cursor at 4, right behind the new digit.
TEST(TimeEdits, TypedTextIsNormalisedBeforeQtValidatesIt) {
    struct Case {
        const char* what;
        const char* text;
        int pos;
        const char* normalised;  // null: handed to Qt's validation unchanged
        // Read only when normalised is set; the rows with nullptr carry a 0 that is not used.
        int normalisedPos;
    } cases[] = {
        {"digit typed into full hours", "123:45:06", 3, "3:45:06", 1},
        {"digit typed into full minutes", "12:345:06", 6, "12:5:06", 4},
        {"digit typed into full seconds", "12:34:567", 9, "12:34:7", 7},
        {"hours, cursor after the first digit", "123:45:06", 1, "1:45:06", 1},
        {"hours, cursor after the second digit", "123:45:06", 2, "2:45:06", 1},
        {"minutes, cursor at the part's start", "12:345:06", 4, "12:3:06", 4},
        {"minutes, cursor after its first digit", "12:345:06", 5, "12:4:06", 4},
        {"seconds, cursor at the part's start", "12:34:567", 7, "12:34:5", 7},
        {"seconds, cursor after its first digit", "12:34:567", 8, "12:34:6", 7},
        {"the cursor kept within the shorter text", "1:2:345", 7, "1:2:5", 5},
        {"the first full part is the one replaced", "123:456:07", 3, "3:456:07", 1},
        {"empty minutes and seconds", "12::", 4, "12:00:00", 4},
        {"nothing", "", 0, "00:00:00", 0},
        {"empty hours stop the reading", ":34:56", 0, "00:00:00", 0},
        {"hours only", "12", 2, "12:00:00", 2},
        {"no seconds", "12:34", 5, "12:34:00", 5},
        {"empty minutes stop the reading", "12::56", 3, "12:00:00", 3},
        {"a full part replaced and the missing ones filled", "123:4", 3, "3:4:00", 1},
        {"a non-digit typed into a full part", "12a:45:06", 3, nullptr, 0},
        {"a non-digit typed, nothing filled either", "12a:", 3, nullptr, 0},
        {"a full part but the cursor at the start", "123:45:06", 0, nullptr, 0},
        {"parts counted in characters, not bytes", "\u00e9\u00e9:45:06", 2, nullptr, 0},
        {"a wide digit is not a digit", "\uff11\uff12\uff13:45:06", 3, nullptr, 0},
        {"complete", "12:34:56", 8, nullptr, 0},
    };
    MYQTimeEdit edit;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString text = QString::fromUtf8(c.text);
        Validated got = Validate(edit, text, c.pos);
        // The table holds what goes into Qt's validation, not what comes out of it, so the
        // expected text and cursor also include any change Qt makes itself.
        Validated want = c.normalised ? PlainValidate(QString::fromUtf8(c.normalised), c.normalisedPos)
                                      : PlainValidate(text, c.pos);
        EXPECT_EQ(got.text.toStdString(), want.text.toStdString());
        EXPECT_EQ(got.pos, want.pos);
        EXPECT_EQ(got.state, want.state);
    }
}

// A refused text must come back untouched, cursor included, whether the cursor is at the start or
// further in.
TEST(TimeEdits, PartsLongerThanThreeCharactersAreInvalid) {
    MYQTimeEdit edit;
    // Length is not the only ground for refusal: "12:34:56:78" has parts of two characters each,
    // but four of them.
    for (const char* text : {"1234:45:06", "12:3456:07", "12:34:5678", "12:34:56:78", "0000"}) {
        SCOPED_TRACE(text);
        for (int pos : {0, 3, 4}) {
            Validated got = Validate(edit, text, pos);
            EXPECT_EQ(got.state, QValidator::Invalid);
            EXPECT_EQ(got.text, QString(text));
            EXPECT_EQ(got.pos, pos);
        }
    }
}

// Every hour from 00 to 99 is paired with the minutes and seconds on both sides of their limit.
// That makes 900 texts, of which 24 * 2 * 2 = 96 name a time.
TEST(TimeEdits, ClockTextsAreAcceptableExactlyWhenTheyNameATime) {
    MYQTimeEdit edit;
    EXPECT_EQ(edit.displayFormat(), QString("HH:mm:ss"));
    for (int hh = 0; hh <= 99; ++hh) {
        for (int mm : {0, 59, 60}) {
            for (int ss : {0, 59, 60}) {
                const QString text = QString::asprintf("%02d:%02d:%02d", hh, mm, ss);
                SCOPED_TRACE(text.toStdString());
                Validated got = Validate(edit, text, 8);
                const bool isTime = hh < 24 && mm < 60 && ss < 60;
                // Invalid and Intermediate count alike here: "24:00:00" may be either, so long as
                // it is not Acceptable.
                EXPECT_EQ(got.state == QValidator::Acceptable, isTime);
                // Text and value are compared for real times only, since a text that is refused
                // has no time to compare with.
                if (isTime) {
                    EXPECT_EQ(got.text, text);
                    EXPECT_EQ(edit.dateTimeFromText(text).time(), QTime(hh, mm, ss));
                }
            }
        }
    }
}

// Each constructor is checked by itself, so one that skips the shared set-up shows.
TEST(TimeEdits, DateTimeEditHasNoContextMenuNorPopup) {
    const QDateTime when(QDate(2020, 5, 17), QTime(8, 30, 15));
    KYRDateTimeEdit plain;
    KYRDateTimeEdit fromDateTime(when);
    KYRDateTimeEdit fromDate(when.date());
    KYRDateTimeEdit fromTime(when.time());
    for (KYRDateTimeEdit* e : {&plain, &fromDateTime, &fromDate, &fromTime}) {
        EXPECT_EQ(e->contextMenuPolicy(), Qt::NoContextMenu);
        EXPECT_FALSE(e->calendarPopup());
        EXPECT_STREQ(e->metaObject()->className(), "KYRDateTimeEdit");
    }
    EXPECT_EQ(fromDateTime.dateTime(), when);
    EXPECT_EQ(fromDate.date(), when.date());
    EXPECT_EQ(fromTime.time(), when.time());
    MYQTimeEdit time;
    // className() names the nearest class that has a meta-object of its own, so this expects
    // MYQTimeEdit to add none to QTimeEdit's.
    EXPECT_STREQ(time.metaObject()->className(), "QTimeEdit");
}

TEST(TimeEdits, DaysPastTheMonthsEndAreClampedToItsLastDay) {
    const char* typed[] = {"2000-02-29", "2023-02-29", "2100-02-29", "2023-04-31"};
    // Python's calendar knows the month lengths (2000 is a leap year, 2100 is not).
    std::string program =
        "import calendar, sys\n"
        "for text in sys.argv[1:]:\n"
        "    y, m, d = map(int, text.split('-'))\n"
        "    print('%04d-%02d-%02d' % (y, m, min(d, calendar.monthrange(y, m)[1])))\n";
    std::vector<std::string> args(std::begin(typed), std::end(typed));
    std::vector<std::string> clamped = testsupport::Lines(testsupport::PythonOutput(program, args));
    // Stops the test here on a mismatch, because the loop indexes clamped by the position in
    // typed.
    ASSERT_EQ(clamped.size(), std::size(typed));
    for (size_t i = 0; i < std::size(typed); ++i) {
        SCOPED_TRACE(typed[i]);
        KYRDateTimeEdit edit;
        edit.setDisplayFormat("yyyy-MM-dd HH:mm:ss");
        const QString text = QString(typed[i]) + " 12:34:56";
        Validated got = Validate(edit, text, text.size());
        EXPECT_EQ(got.state, QValidator::Acceptable);
        // Only the day may change: "2023-04-31 12:34:56" becomes "2023-04-30 12:34:56", while
        // 2000-02-29 stays as typed.
        EXPECT_EQ(got.text.toStdString(), clamped[i] + " 12:34:56");
    }
}
