/*
 * Presents an address as a row of small line edits and converts between the row and the whole
 * text. A part handles its own keys: it moves on through nextPart, or asks its frame, by field
 * number, to step to a neighbour. The frame finds neighbours in m_parts, which setUpParts must
 * fill first. Parts and frame keep only a reference to the format, so the format has to outlive
 * them.
 */
#include "player/widgets/addredit.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPen>
#include <QRegExp>
#include <QRegExpValidator>
#include <QStringList>

AddrPartLineEdit::AddrPartLineEdit(QWidget* parent, int index, const AddrEditFormat& format)
    : QLineEdit(parent), partIndex(index), m_format(format) {
    setMaxLength(format.partMaxLength);
    setFrame(false);
    setAlignment(Qt::AlignCenter);
    setValidator(new QRegExpValidator(
        QRegExp(QString::fromLatin1(format.partPattern), Qt::CaseSensitive, QRegExp::RegExp), this));
    setContextMenuPolicy(Qt::NoContextMenu);
}

void AddrPartLineEdit::onTextEdited(const QString& text) {
    if (completesField(text)) advance();
}

void AddrPartLineEdit::advance() {
    if (!nextPart) return;
    nextPart->setFocus();
    // With the old text selected, the next character typed replaces it instead of running into the
    // length limit.
    nextPart->selectAll();
}

void AddrPartLineEdit::keyPressEvent(QKeyEvent* event) {
    const int last = m_format.fields - 1;
    switch (event->key()) {
    case Qt::Key_Period:
        // The period itself is then refused by the validator.
        if (nextPart && !text().isEmpty()) advance();
        break;
    case Qt::Key_Backspace:
        // In an empty field Backspace eats the last character of the field to the left. This part
        // is empty, so the base class call below has nothing left to delete.
        if (partIndex != 0 && text().isEmpty()) {
            if (AddrEditFrame* f = frame()) f->eraseBackFrom(partIndex);
        }
        break;
    case Qt::Key_Left:
        // The position is tested before the base class moves the cursor: Left from position 1
        // stops at 0, and only the next Left leaves the field.
        if (partIndex != 0 && cursorPosition() == 0) {
            if (AddrEditFrame* f = frame()) f->moveLeftFrom(partIndex);
        }
        break;
    case Qt::Key_Right:
        if (partIndex != last && cursorPosition() == text().size()) {
            if (AddrEditFrame* f = frame()) f->moveRightFrom(partIndex);
        }
        break;
    default:
        break;
    }
    QLineEdit::keyPressEvent(event);
}

void AddrPartLineEdit::focusInEvent(QFocusEvent* event) {
    selectAll();
    QLineEdit::focusInEvent(event);
}

void AddrPartLineEdit::inputMethodEvent(QInputMethodEvent* event) {
    // The base class goes first, so that text() below is the field's content after the committed
    // text was taken or refused.
    QLineEdit::inputMethodEvent(event);
    const QString commit = event->commitString();
    const bool jump = commit == QString(m_format.jumpCommit) || commit == QString(m_format.jumpCommitWide);
    if (jump && nextPart && !text().isEmpty()) advance();
}

AddrEditFrame::AddrEditFrame(QWidget* parent, const AddrEditFormat& format, QString idleSheet,
                             QString blurSheet, QString focusSheet)
    : QFrame(parent), m_format(format), m_blurSheet(std::move(blurSheet)),
      m_focusSheet(std::move(focusSheet)) {
    QHBoxLayout* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The idle sheet is not stored; after the first focus change this class swaps only between the
    // other two.
    setStyleSheet(idleSheet);
}

void AddrEditFrame::setUpParts(const QVector<AddrPartLineEdit*>& parts) {
    m_parts = parts;
    for (AddrPartLineEdit* p : parts) layout()->addWidget(p);
    // With four parts, i runs 0 to 2 and links 0-1, 1-2 and 2-3. The last part keeps a null
    // nextPart, which is where advance stops.
    for (int i = 0; i + 1 < parts.size(); ++i) {
        QWidget::setTabOrder(parts[i], parts[i + 1]);
        parts[i]->nextPart = parts[i + 1];
    }
    // value(0) gives null for an empty list, where an index would be out of range.
    setFocusProxy(parts.value(0));
    for (AddrPartLineEdit* p : parts) p->installEventFilter(this);
}

bool AddrEditFrame::setText(const QString& address) {
    QRegExpValidator whole(
        QRegExp(QString::fromLatin1(m_format.wholePattern), Qt::CaseSensitive, QRegExp::RegExp));
    // validate takes a reference it may change, hence the copy. Only Acceptable passes; a text
    // that is merely the beginning of an address is Intermediate and is refused too.
    QString copy = address;
    int pos = 0;
    if (whole.validate(copy, pos) != QValidator::Acceptable) {
        for (AddrPartLineEdit* p : m_parts) p->setText(QString());
        return false;
    }
    const QStringList pieces = address.split(m_format.separator, Qt::KeepEmptyParts, Qt::CaseSensitive);
    // Each field that changes emits textChanged at once, so the slots connected by makeParts can
    // run while later fields still hold their old text.
    for (int i = 0; i < m_parts.size() && i < pieces.size(); ++i) m_parts[i]->setText(pieces[i]);
    return true;
}

QString AddrEditFrame::composed() const {
    QStringList fields;
    for (const AddrPartLineEdit* p : m_parts) fields << fieldText(p->text());
    return fields.join(m_format.separator);
}

QString AddrEditFrame::text() const {
    for (const AddrPartLineEdit* p : m_parts) {
        // One filled field is enough: "10" followed by three empty fields, with a period as
        // separator and unchanged field texts, gives "10...".
        if (!p->text().isEmpty()) return composed();
    }
    return QString();
}

void AddrEditFrame::setReadOnly(bool readOnly) {
    for (AddrPartLineEdit* p : m_parts) p->setReadOnly(readOnly);
}

QLineEdit* AddrEditFrame::part(int index) const {
    return index >= 0 && index < m_parts.size() ? m_parts[index] : nullptr;
}

bool AddrEditFrame::zeroIfIncomplete() {
    bool complete = true;
    for (const AddrPartLineEdit* p : m_parts) complete = complete && fieldFilled(p->text());
    if (complete) return false;
    // Fields that were already filled are overwritten as well.
    for (AddrPartLineEdit* p : m_parts) p->setText(zeroField());
    return true;
}

void AddrEditFrame::eraseBackFrom(int index) {
    if (index < 1 || index >= m_parts.size()) return;
    AddrPartLineEdit* left = m_parts[index - 1];
    const QString t = left->text();
    if (!t.isEmpty()) left->setText(t.left(t.size() - 1));
    left->setFocus();
    // Gaining the focus selects the whole text in focusInEvent. Setting the cursor afterwards
    // drops that selection, so the order matters here and in the two moves below.
    left->setCursorPosition(left->text().size());
}

void AddrEditFrame::moveLeftFrom(int index) {
    if (index < 1 || index >= m_parts.size()) return;
    AddrPartLineEdit* left = m_parts[index - 1];
    left->setFocus();
    left->setCursorPosition(left->text().size());
}

void AddrEditFrame::moveRightFrom(int index) {
    // The last field has no right neighbour, hence the tighter upper bound than in moveLeftFrom.
    if (index < 0 || index >= m_parts.size() - 1) return;
    AddrPartLineEdit* right = m_parts[index + 1];
    right->setFocus();
    right->setCursorPosition(0);
}

bool AddrEditFrame::eventFilter(QObject* watched, QEvent* event) {
    // Moving from one field to the next passes through the unfocused sheet
    // and ends on the focused one.
    if (event->type() == QEvent::FocusIn) {
        setStyleSheet(m_focusSheet);
    } else if (event->type() == QEvent::FocusOut) {
        setStyleSheet(m_blurSheet);
    }
    // False lets the part still handle the event itself.
    return false;
}

void AddrEditFrame::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.save();
    painter.setPen(QPen(QBrush(QColor(0, 0, 0, 255)), 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    for (int i = 1; i < m_format.fields; ++i) {
        painter.drawText(separatorPoint(i), QString(m_format.separator));
    }
    painter.restore();
    // The painter must end before QFrame paints, since a widget can have only one active painter
    // at a time.
    painter.end();
    QFrame::paintEvent(event);
}
