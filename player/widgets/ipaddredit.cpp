/*
 * Supplies the IPv4 rules to the shared address frame and its fields: the format, the style
 * sheets, when a field is full, how its text goes into the address and where the dots are drawn.
 * The fields hand typed text to the base class, which asks back through the overrides here. A
 * changed field ends in slot_textchanged, which composes the address once and sends it out in both
 * signals.
 */
#include "player/widgets/ipaddredit.h"

#include <QIntValidator>
#include <QLocale>

namespace {

// Digits are 0-9 only: QRegExp's \d takes any Unicode decimal digit, and
// a field holding a full-width or Arabic-Indic digit is no address.
const AddrEditFormat kIpFormat = {
    4,
    3,
    QLatin1Char('.'),
    "^(2[0-4][0-9]|25[0-5]|[01]?[0-9][0-9]?)$",
    "((2[0-4][0-9]|25[0-5]|[01]?[0-9][0-9]?)\\.){3}(2[0-4][0-9]|25[0-5]|[01]?[0-9][0-9]?)",
    QLatin1Char('.'),
    QChar(0x3002),  // ideographic full stop
};

const char kIpIdleSheet[] =
    "QLineEdit { font: 16px;color:rgb(112,118,127); background: transparent; } "
    "QLineEdit:disabled { font: 16px;color: rgb(160,160,160); background-color:transparent; } "
    "IpAddrEdit{ border: 1px solid rgb(103,111,116); border-radius: 5px; background: rgb(255, 255, 255); } "
    "IpAddrEdit:disabled{ border: 1px solid rgb(160,160,160); border-radius: 5px; background:rgb(255,255,255); } "
    "IpAddrEdit:hover { border: 1px solid rgb(37,96,118); }";

const char kIpFocusSheet[] =
    "QLineEdit { font: 16px;color:rgb(112,118,127); background: transparent; } "
    "IpAddrEdit{ border: 1px solid rgb(56,145,180); border-radius: 5px; background:rgb(255,255,255);}";

// Empty text counts as no digits, so fieldText returns it unchanged instead of turning it into 0.
bool asciiDigits(const QString& text) {
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    }
    return !text.isEmpty();
}

}  // namespace

// QLineEdit emits textEdited for typing but not for setText, so text set by program does not reach
// onTextEdited through this connection.
MyIpPartLineEdit::MyIpPartLineEdit(QWidget* parent, int index) : AddrPartLineEdit(parent, index, kIpFormat) {
    connect(this, &QLineEdit::textEdited, this, &MyIpPartLineEdit::text_edited);
}

AddrEditFrame* MyIpPartLineEdit::frame() const {
    return qobject_cast<IpAddrEdit*>(parentWidget());
}

bool MyIpPartLineEdit::completesField(const QString& text) const {
    // Two digits above 25 cannot take a third; 00 to 25 wait for one.
    QIntValidator octet(0, 255);
    // toInt below reads by the C locale; the validator would otherwise follow the application's
    // default locale.
    octet.setLocale(QLocale::c());
    QString copy = text;
    int pos = 0;
    // A single digit can still grow, and 256 is not Acceptable, so neither completes the field. Of
    // the rest, 25 waits, while 26 and 001 complete it.
    if (octet.validate(copy, pos) != QValidator::Acceptable || text.size() <= 1) return false;
    return text.size() > 2 || text.toInt() > 25;
}

IpAddrEdit::IpAddrEdit(QWidget* parent)
    : AddrEditFrame(parent, kIpFormat, QString::fromLatin1(kIpIdleSheet), QString::fromLatin1(kIpIdleSheet),
                    QString::fromLatin1(kIpFocusSheet)) {
    makeParts<MyIpPartLineEdit>(&IpAddrEdit::slot_textchanged);
}

QString IpAddrEdit::fieldText(const QString& text) const {
    // Each field as its decimal value: 192.168.001.010 is no address to
    // inet_pton, and inet_aton reads 010 as 8.
    bool ok = false;
    // 010 gives 10. Text with other characters, or a number too large for uint, leaves ok false
    // and is returned as it stands.
    const uint value = asciiDigits(text) ? text.toUInt(&ok) : 0;
    return ok ? QString::number(value) : text;
}

QPointF IpAddrEdit::separatorPoint(int i) const {
    const QRect r = rect();
    // Multiplying before dividing keeps the rounding from adding up: at width 203 the third point
    // lies at 609 / 4 = 152, not at 3 * 50 = 150.
    return QPoint(i * r.width() / 4, static_cast<int>(r.height() * 2.0 / 3.0));
}

void IpAddrEdit::slot_textchanged(const QString&) {
    const QString address = composed();
    emit textchanged(address);
    emit textedited(address);
}
