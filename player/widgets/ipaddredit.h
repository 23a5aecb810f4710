// An IPv4 address entered as four decimal fields (0 to 255) in a frame that
// draws the dots between them.
#pragma once

#include "player/widgets/addredit.h"

class MyIpPartLineEdit : public AddrPartLineEdit {
    Q_OBJECT
public:
    MyIpPartLineEdit(QWidget* parent, int index);
    void setNextPart(MyIpPartLineEdit* next) { nextPart = next; }

protected:
    AddrEditFrame* frame() const override;
    bool completesField(const QString& text) const override;

private slots:
    void text_edited(const QString& text) { onTextEdited(text); }
};

class IpAddrEdit : public AddrEditFrame {
    Q_OBJECT
public:
    explicit IpAddrEdit(QWidget* parent);

signals:
    // Both go out with the composed address each time a field's text
    // changes, by typing or by program.
    void textchanged(const QString& text);
    void textedited(const QString& text);

protected:
    QString fieldText(const QString& text) const override;
    bool fieldFilled(const QString& text) const override { return !text.isEmpty(); }
    QString zeroField() const override { return QStringLiteral("0"); }
    QPointF separatorPoint(int i) const override;

private slots:
    void slot_textchanged(const QString& text);
};
