// Time and date-time edits.
#pragma once

#include <QDateTimeEdit>

// A time edit shown as "HH:mm:ss" that normalises typed text before Qt
// validates it: a digit typed into a full two-digit section restarts that
// section with the digit (the cursor right after it), and missing sections
// read as "00". It keeps QTimeEdit's class name for sheets and meta-object
// queries.
class MYQTimeEdit : public QTimeEdit {
public:
    explicit MYQTimeEdit(QWidget* parent = nullptr);
    ~MYQTimeEdit() override;

    // The text is read as hours ':' minutes ':' seconds, parts counted in
    // characters; reading stops at the first empty part, which and whose
    // followers count as empty. A part longer than three characters is
    // Invalid. When a part has three characters and the character before
    // the cursor is a digit, the first such part (hours, minutes, seconds)
    // becomes that digit and the cursor follows it; a non-digit there leaves
    // everything to Qt's validation. Empty parts then become "00". The
    // cursor stays within the text.
    QValidator::State validate(QString& input, int& pos) const override;
    QDateTime dateTimeFromText(const QString& text) const override;
};

// A date-time edit without context menu and without calendar popup.
class KYRDateTimeEdit : public QDateTimeEdit {
    Q_OBJECT

public:
    explicit KYRDateTimeEdit(QWidget* parent = nullptr);
    explicit KYRDateTimeEdit(const QDateTime& dateTime, QWidget* parent = nullptr);
    explicit KYRDateTimeEdit(const QDate& date, QWidget* parent = nullptr);
    explicit KYRDateTimeEdit(const QTime& time, QWidget* parent = nullptr);
    ~KYRDateTimeEdit() override;

private:
    void init();
};
