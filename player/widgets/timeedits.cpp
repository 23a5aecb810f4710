#include "player/widgets/timeedits.h"

namespace {

// The display format of the time edits. Qt 5 takes the default from the
// locale ("h:mm AP" for en_US), which the normalisation and the clock-text
// arithmetic of the download dialog cannot read.
const QString kClockFormat = QStringLiteral("HH:mm:ss");

bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

}  // namespace

MYQTimeEdit::MYQTimeEdit(QWidget* parent) : QTimeEdit(parent) { setDisplayFormat(kClockFormat); }
MYQTimeEdit::~MYQTimeEdit() = default;

QValidator::State MYQTimeEdit::validate(QString& input, int& pos) const {
    pos = qBound(0, pos, input.size());

    // Hours up to the first ':', minutes up to the second, seconds after
    // leading blanks up to the next blank; reading stops at an empty part.
    QString part[3];
    int at = 0;
    for (int i = 0; i < 3; ++i) {
        int end;
        if (i < 2) {
            end = input.indexOf(QLatin1Char(':'), at);
            if (end < 0) end = input.size();
        } else {
            while (at < input.size() && input.at(at).isSpace()) ++at;
            end = at;
            while (end < input.size() && !input.at(end).isSpace()) ++end;
        }
        part[i] = input.mid(at, end - at);
        if (part[i].isEmpty()) break;
        if (part[i].size() > 3) return QValidator::Invalid;
        if (i < 2 && end >= input.size()) break;  // no ':' follows: the rest is empty
        at = end + 1;
    }
    const int lh = part[0].size(), lm = part[1].size(), ls = part[2].size();

    bool rebuild = false;
    if ((lh == 3 || lm == 3 || ls == 3) && pos > 0) {
        const QChar c = input.at(pos - 1);
        if (!isAsciiDigit(c)) return QTimeEdit::validate(input, pos);
        if (lh == 3) {
            part[0] = c;
            if (pos != 1) pos = pos == 2 ? 1 : pos - 2;
        } else if (lm == 3) {
            part[1] = c;
            if (pos != lh + 2) pos = pos == lh + 3 ? pos - 1 : pos - 2;
        } else {
            part[2] = c;
            if (pos != lh + lm + 3) pos = pos == lh + lm + 4 ? pos - 1 : pos - 2;
        }
        rebuild = true;
    }
    if (lh == 0 || lm == 0 || ls == 0) {
        for (QString& p : part)
            if (p.isEmpty()) p = QStringLiteral("00");
        rebuild = true;
    }
    if (rebuild) {
        input = part[0] + QLatin1Char(':') + part[1] + QLatin1Char(':') + part[2];
        pos = qBound(0, pos, input.size());
    }
    return QTimeEdit::validate(input, pos);
}

QDateTime MYQTimeEdit::dateTimeFromText(const QString& text) const { return QTimeEdit::dateTimeFromText(text); }

KYRDateTimeEdit::KYRDateTimeEdit(QWidget* parent) : QDateTimeEdit(parent) { init(); }
KYRDateTimeEdit::KYRDateTimeEdit(const QDateTime& dateTime, QWidget* parent) : QDateTimeEdit(dateTime, parent) {
    init();
}
KYRDateTimeEdit::KYRDateTimeEdit(const QDate& date, QWidget* parent) : QDateTimeEdit(date, parent) { init(); }
KYRDateTimeEdit::KYRDateTimeEdit(const QTime& time, QWidget* parent) : QDateTimeEdit(time, parent) { init(); }
KYRDateTimeEdit::~KYRDateTimeEdit() = default;

void KYRDateTimeEdit::init() {
    setContextMenuPolicy(Qt::NoContextMenu);
    setCalendarPopup(false);
}
