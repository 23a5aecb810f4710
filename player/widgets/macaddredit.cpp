/*
 * Gives a shared address edit its MAC side: a format record, three style sheets and the overrides
 * its base classes ask for. Typing in a field goes through text_edited to the base's onTextEdited,
 * while a changed field text reaches slot_textchanged, which signals the address composed from the
 * fields. A field finds its frame through its parent, so it has to be a direct child of a
 * MacAddrEdit.
 */
#include "player/widgets/macaddredit.h"

#include <QRegExp>

namespace {

const AddrEditFormat kMacFormat = {
    6,
    2,
    QLatin1Char(':'),
    "^([0-9a-fA-F]){2}$",
    "(([0-9a-fA-F]){2}:){5}([0-9a-fA-F]){2}",
    QLatin1Char(':'),
    QChar(0xFF1A),  // full-width colon
};

// Unlike the IPv4 edit, a disabled MAC edit keeps its normal text and
// border; its background turns grey only once a field has lost the focus.
const char kMacIdleSheet[] =
    "QLineEdit { font: 16px;color:rgb(112,118,127); background: transparent; } "
    "QLineEdit:disabled { font: 16px;color: rgb(112,118,127); background-color:transparent; } "
    "MacAddrEdit{ border: 1px solid rgb(103,111,116); border-radius: 5px; background: rgb(255, 255, 255); } "
    "MacAddrEdit:disabled{ border: 1px solid rgb(103,111,116); border-radius: 5px; background:rgb(255, 255, 255); } "
    "MacAddrEdit:hover { border: 1px solid rgb(37,96,118); }";

const char kMacBlurSheet[] =
    "QLineEdit { font: 16px;color:rgb(112,118,127); background: transparent; } "
    "QLineEdit:disabled { font: 16px;color: rgb(112,118,127); background-color:transparent; } "
    "MacAddrEdit{ border: 1px solid rgb(103,111,116); border-radius: 5px; background: rgb(255, 255, 255); } "
    "MacAddrEdit:disabled{ border: 1px solid rgb(103,111,116); border-radius: 5px; background:rgb(200,200,200); } "
    "MacAddrEdit:hover { border: 1px solid rgb(37,96,118); }";

// Without a :hover rule the focus border keeps its colour under the pointer.
const char kMacFocusSheet[] =
    "QLineEdit {  font: 16px; color:rgb(112,118,127);background: transparent; } "
    "MacAddrEdit{ border: 1px solid rgb(56,145,180); border-radius: 5px; background:rgb(255,255,255);}";

}  // namespace

MyMacPartLineEdit::MyMacPartLineEdit(QWidget* parent, int index) : AddrPartLineEdit(parent, index, kMacFormat) {
    connect(this, &QLineEdit::textEdited, this, &MyMacPartLineEdit::text_edited);
}

AddrEditFrame* MyMacPartLineEdit::frame() const {
    return qobject_cast<MacAddrEdit*>(parentWidget());
}

bool MyMacPartLineEdit::completesField(const QString& text) const {
    // "4F" completes a field; "4" fails on its size and "4G" on the pattern.
    return text.size() == 2 &&
           QRegExp(QString::fromLatin1(kMacFormat.partPattern), Qt::CaseSensitive, QRegExp::RegExp).exactMatch(text);
}

MacAddrEdit::MacAddrEdit(QWidget* parent)
    : AddrEditFrame(parent, kMacFormat, QString::fromLatin1(kMacIdleSheet), QString::fromLatin1(kMacBlurSheet),
                    QString::fromLatin1(kMacFocusSheet)) {
    makeParts<MyMacPartLineEdit>(&MacAddrEdit::slot_textchanged);
}

// The product is divided by a double, so no fraction is cut off: in a frame of 200 x 30, i = 1
// gives x = 33.3 and y = 20.
QPointF MacAddrEdit::separatorPoint(int i) const {
    const QRect r = rect();
    return QPointF(i * r.width() / 6.0, r.height() * 2.0 / 3.0);
}

void MacAddrEdit::slot_textchanged(const QString&) {
    const QString address = composed();
    emit textchanged(address);
    emit textedited(address);
}
