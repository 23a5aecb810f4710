// What the IPv4 and MAC address edits share. Each is a frame holding a row
// of borderless part edits, one per field; the frame draws the separators,
// composes the whole address, moves the focus between the fields and swaps
// its style sheet with the focus. The two edits differ only in the numbers,
// patterns and texts of AddrEditFormat and in a few per-field rules, which
// the concrete classes (IpAddrEdit, MacAddrEdit) supply.
//
// Neither base carries a meta-object of its own: style sheets and signals
// belong to the concrete classes, whose class names the sheets select.
#pragma once

#include <QFrame>
#include <QLineEdit>
#include <QPointF>
#include <QString>
#include <QVector>

class AddrEditFrame;

// The fixed description of one kind of address edit.
struct AddrEditFormat {
    int fields;                // number of part edits
    int partMaxLength;         // characters per field
    QChar separator;           // between the fields in the whole text
    const char* partPattern;   // QRegExp a field's text must match
    const char* wholePattern;  // QRegExp a whole address must match
    QChar jumpCommit;          // committed input-method texts that move on
    QChar jumpCommitWide;      //   to the next field (plain and wide form)
};

// One field. Typing, deleting and cursor keys at the field's ends move the
// focus to the neighbouring fields through the frame.
class AddrPartLineEdit : public QLineEdit {
public:
    int index() const { return partIndex; }

protected:
    AddrPartLineEdit(QWidget* parent, int index, const AddrEditFormat& format);

    // The frame this part belongs to; null when the part sits in anything
    // else, and then the part asks for no focus moves.
    virtual AddrEditFrame* frame() const = 0;
    // Whether the user's edit that gave `text` completes the field.
    virtual bool completesField(const QString& text) const = 0;

    // Called on the user's edits only (not on texts set by program).
    void onTextEdited(const QString& text);
    // Gives the next field the focus with its text selected.
    void advance();

    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

    AddrPartLineEdit* nextPart = nullptr;
    int partIndex;

private:
    friend class AddrEditFrame;  // links the parts once they all exist
    const AddrEditFormat& m_format;
};

class AddrEditFrame : public QFrame {
public:
    // Fills the fields from a whole address; false, with every field
    // emptied, when the text is not a complete address.
    bool setText(const QString& address);
    // The whole address, or an empty text when every field is empty.
    QString text() const;
    void setReadOnly(bool readOnly);
    // The part edit of a field; null for any other index.
    QLineEdit* part(int index) const;
    // When a field is not filled, fills every field with zeros and returns
    // true; otherwise changes nothing and returns false.
    bool zeroIfIncomplete();

    // Focus moves the part edits ask for, by the asking field's number.
    // Each does nothing for a number outside the fields it serves.
    void eraseBackFrom(int index);
    void moveLeftFrom(int index);
    void moveRightFrom(int index);

protected:
    // `idleSheet` is applied now, `blurSheet` on every focus loss of a field
    // and `focusSheet` when a field gains the focus.
    AddrEditFrame(QWidget* parent, const AddrEditFormat& format, QString idleSheet,
                  QString blurSheet, QString focusSheet);

    // Lays out the parts (made by the concrete frame, parented to it),
    // chains the tab order and the next-part links, and watches their focus.
    void setUpParts(const QVector<AddrPartLineEdit*>& parts);
    // Makes the parts of the concrete frame, each connected to its slot
    // that composes the address, and sets them up.
    template <class Part, class Frame>
    void makeParts(void (Frame::*changed)(const QString&)) {
        QVector<AddrPartLineEdit*> parts;
        for (int i = 0; i < m_format.fields; ++i) {
            Part* p = new Part(this, i);
            connect(p, &QLineEdit::textChanged, static_cast<Frame*>(this), changed);
            parts << p;
        }
        setUpParts(parts);
    }

    // The fields joined by the separator, also when all are empty.
    QString composed() const;
    // A field as it goes into the whole address.
    virtual QString fieldText(const QString& text) const { return text; }
    // Whether a field counts as filled for zeroIfIncomplete.
    virtual bool fieldFilled(const QString& text) const = 0;
    // What zeroIfIncomplete puts in every field.
    virtual QString zeroField() const = 0;
    // Where the separator between field i − 1 and field i is drawn.
    virtual QPointF separatorPoint(int i) const = 0;

    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    const AddrEditFormat& m_format;
    QVector<AddrPartLineEdit*> m_parts;
    QString m_blurSheet;
    QString m_focusSheet;
};
