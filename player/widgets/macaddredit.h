// A MAC address entered as six two-digit hexadecimal fields in a frame that
// draws the colons between them. Letters keep the case they were typed in.
#pragma once

#include "player/widgets/addredit.h"

class MyMacPartLineEdit : public AddrPartLineEdit {
    Q_OBJECT
public:
    MyMacPartLineEdit(QWidget* parent, int index);
    void setNextPart(MyMacPartLineEdit* next) { nextPart = next; }

protected:
    AddrEditFrame* frame() const override;
    bool completesField(const QString& text) const override;

private slots:
    void text_edited(const QString& text) { onTextEdited(text); }
};

class MacAddrEdit : public AddrEditFrame {
    Q_OBJECT
public:
    explicit MacAddrEdit(QWidget* parent);

signals:
    // Both go out with the composed address each time a field's text
    // changes, by typing or by program.
    void textchanged(const QString& text);
    void textedited(const QString& text);

protected:
    // A field of one digit is not filled: "A" is not a byte of the address.
    bool fieldFilled(const QString& text) const override { return text.size() == 2; }
    QString zeroField() const override { return QStringLiteral("00"); }
    QPointF separatorPoint(int i) const override;

private slots:
    void slot_textchanged(const QString& text);
};
