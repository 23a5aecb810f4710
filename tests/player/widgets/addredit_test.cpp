// The IPv4 and MAC address edits, driven with QTest keys and input-method
// commits on the offscreen platform. Whole addresses are judged by Python
// (ipaddress, bytes.fromhex) and by the common code's own parsers; looks are
// checked by sampling grabs, never against stored pictures.
#include "common/net/ipv4text.h"
#include "common/net/mactext.h"
#include "platform/win/winsock.h"
#include "player/widgets/ipaddredit.h"
#include "player/widgets/macaddredit.h"
#include "tests/support/command.h"

#include <QApplication>
#include <QImage>
#include <QInputMethodEvent>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// A shown, active window holding the edit under test and a plain line edit
// that can take the focus away from it.
template <class Edit>
class EditWindow {
public:
    // The edit and the plain line edit are children of the window, so they are destroyed with it
    // and their pointers must not be used after the fixture is gone. The fixed 240 x 30 size keeps
    // the grabs the same size, which the separator test's pixel boxes need.
    EditWindow() : window(new QWidget), edit(new Edit(window.get())), other(new QLineEdit(window.get())) {
        QVBoxLayout* layout = new QVBoxLayout(window.get());
        layout->addWidget(edit);
        layout->addWidget(other);
        edit->setFixedSize(240, 30);
        window->show();
        window->activateWindow();
        // A widget has the keyboard focus only while its window is active, so every focus check
        // below rests on this wait. EXPECT is used because a gtest ASSERT returns from its
        // function and cannot stand in a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    QLineEdit* part(int i) const { return edit->part(i); }
    // Reads fields until part() gives null, so the same loop serves the four IPv4 fields and the
    // six MAC fields. part() must therefore return null just past the last field, which
    // PartIndexRangeAndReadOnly checks.
    std::vector<QString> fields() const {
        std::vector<QString> texts;
        for (int i = 0; edit->part(i); ++i) texts.push_back(edit->part(i)->text());
        return texts;
    }
    // The number of the field holding the focus, -1 for none.
    int focusField() const {
        for (int i = 0; edit->part(i); ++i) {
            if (edit->part(i)->hasFocus()) return i;
        }
        return -1;
    }
    // Writes straight into the fields, bypassing the edit's own setText() and its check of the
    // whole address, so tests can build partly filled states. Fields beyond the given texts keep
    // what they had. There must be no more texts than fields, since part() is null after the last.
    void setFields(const std::vector<QString>& texts) {
        for (size_t i = 0; i < texts.size(); ++i) edit->part(int(i))->setText(texts[i]);
    }

    // Must stay declared before the two pointers: members are initialised in declaration order,
    // and both child widgets are built with window.get() as their parent.
    std::unique_ptr<QWidget> window;
    Edit* edit;
    QLineEdit* other;
};

// Keys go where the focus is, as a user's keys would.
void Type(const std::vector<int>& keys) {
    // The focus widget is looked up again for each key, because one key may move the focus and the
    // next must land in the new field. The ASSERT leaves only this helper, not the calling test,
    // which goes on to its own checks.
    for (int key : keys) {
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, Qt::Key(key));
    }
}

// Delivers text as an input method does, without a key press, so a field's key handling does not
// see it. sendEvent() handles the event before it returns, which is why the event can live on the
// stack.
void Commit(QWidget* target, const QString& text) {
    QInputMethodEvent event;
    event.setCommitString(text);
    QApplication::sendEvent(target, &event);
}

// Decodes as UTF-8 so that the escaped full-width and Arabic-Indic digits arrive as single
// characters.
std::vector<QString> Q(std::initializer_list<const char*> texts) {
    std::vector<QString> out;
    for (const char* t : texts) out.push_back(QString::fromUtf8(t));
    return out;
}

// Python's verdict on IPv4 texts once each field's leading ASCII zeros are
// gone: per text "1 <address> <inet_pton value>" or "0".
std::vector<std::string> Ipv4Verdicts(const std::vector<std::string>& texts) {
    const std::string program = R"(
import ipaddress, re, sys
for text in sys.argv[1:]:
    plain = re.sub(r'(^|\.)0+(?=[0-9])', r'\1', text)
    try:
        a = ipaddress.IPv4Address(plain)
    except ValueError:
        print(0)
        continue
    print(1, a, int.from_bytes(a.packed, 'little'))
)";
    return testsupport::Lines(testsupport::PythonOutput(program, texts));
}

// ---------------------------------------------------------------- IPv4

TEST(IpAddrEdit, SetTextAgreesWithPythonAndEveryCompleteTextParses) {
    // Besides range and field count, the texts probe characters that a loose number parser might
    // let through: signs, blanks, a trailing newline and digits from other scripts.
    const std::vector<std::string> texts = {
        "192.168.1.20", "0.0.0.0", "255.255.255.255", "199.200.249.250", "192.168.001.010",
        "000.000.000.000", "01.02.03.04", "256.1.1.1", "1.2.3.256", "1.2.3", "1.2.3.4.5",
        "1..3.4", "1.2.3.", "", "...", "\xEF\xBC\x91.2.3.4" /* full-width 1 */,
        "\xD9\xA3.2.3.4" /* Arabic-Indic 3 */, " 1.2.3.4", "1.2.3.4 ", "1. 2.3.4", "1.2.3.4\n",
        "a.b.c.d", "-1.2.3.4", "+1.2.3.4", "1,2.3.4",
    };
    const std::vector<std::string> verdicts = Ipv4Verdicts(texts);
    // Fatal, because the loop indexes the verdicts by text and would read past their end if Python
    // printed fewer lines.
    ASSERT_EQ(verdicts.size(), texts.size());
    EditWindow<IpAddrEdit> w;
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        // Every field starts at 9, so a refused text has to show that it empties the fields. With
        // empty fields at the start, a setText() that did nothing would pass as well.
        w.setFields(Q({"9", "9", "9", "9"}));
        const bool valid = verdicts[i][0] == '1';
        EXPECT_EQ(w.edit->setText(QString::fromStdString(texts[i])), valid);
        if (!valid) {
            EXPECT_EQ(w.fields(), Q({"", "", "", ""}));
            EXPECT_EQ(w.edit->text(), QString());
            continue;
        }
        const std::string address = verdicts[i].substr(2, verdicts[i].find(' ', 2) - 2);
        const std::string value = verdicts[i].substr(verdicts[i].rfind(' ') + 1);
        const std::string text = w.edit->text().toStdString();
        EXPECT_EQ(text, address);
        EXPECT_EQ(std::to_string(kyr::parseIpv4(text.c_str(), AF_INET)), value);
    }
}

// The signals fire per field whose text changes, not per call, so one setText() gives up to four
// of them, each with the address as composed at that moment. Only the last one shows the finished
// address, so a listener must expect intermediate ones.
TEST(IpAddrEdit, SignalsCarryTheComposedAddressOncePerChangedField) {
    struct Case {
        const char* before;
        const char* set;
        int emits;
        const char* last;
    };
    // When a refused text empties a full address, the last signal carries "...", while text()
    // returns an empty string for the same four empty fields, as the test above shows. Code that
    // compares a signal's argument with text() has to allow for this.
    const Case cases[] = {
        {"", "192.168.1.20", 4, "192.168.1.20"},
        {"192.168.1.20", "192.168.1.20", 0, ""},
        {"192.168.1.20", "192.168.5.20", 1, "192.168.5.20"},
        {"192.168.1.20", "192.168.1", 4, "..."},  // emptied field by field
        {"192.168.1.20", "256.1.1.1", 4, "..."},
        {"", "192.168.001.010", 4, "192.168.1.10"},  // decimal values, not the typed zeros
        {"", "", 0, ""},
    };
    EditWindow<IpAddrEdit> w;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.before) + " -> " + c.set);
        w.edit->setText(QString::fromLatin1(c.before));
        // The spies are made after the starting address is set, so its signals are not counted.
        // They end with the loop body, so each case counts from zero.
        QSignalSpy changed(w.edit, &IpAddrEdit::textchanged);
        QSignalSpy edited(w.edit, &IpAddrEdit::textedited);
        w.edit->setText(QString::fromLatin1(c.set));
        // Fatal, because the checks below index both spies up to the expected count, and last()
        // must not be called on an empty spy.
        ASSERT_EQ(changed.count(), c.emits);
        ASSERT_EQ(edited.count(), c.emits);
        for (int i = 0; i < c.emits; ++i) EXPECT_EQ(changed[i][0], edited[i][0]);
        if (c.emits) {
            EXPECT_EQ(changed.last()[0].toString(), QString::fromLatin1(c.last));
        }
    }
    // Partly filled frames keep their empty fields empty.
    w.setFields(Q({"192", "168", "", ""}));
    EXPECT_EQ(w.edit->text(), QString("192.168.."));
    // The composed address uses the field's number, not its digits: "007" gives 7. The field
    // itself may keep its zeros, as the "001" case of the next test shows.
    w.setFields(Q({"007", "", "", ""}));
    EXPECT_EQ(w.edit->text(), QString("7..."));
}

TEST(IpAddrEdit, KeysMoveBetweenFields) {
    struct Case {
        const char* name;
        std::vector<const char*> before;
        int start;       // field given the focus first
        int cursor;      // its cursor position, -1 to leave the selection
        std::vector<int> keys;
        std::vector<const char*> after;
        int focus;
        int cursorAfter;  // in the focused field, -1 not checked
    };
    // A field hands on the focus once no further digit could fit. After 30 another digit gives at
    // least 300, so it jumps at two digits; 25 may still become 250 to 255, so it waits. In the
    // whole address, 10 and 0 need the period, 99 jumps by itself (990 is too large), and the
    // final period finds no next field. Backspace in an empty field also deletes the last
    // character of the previous one, so "23" becomes "2".
    const Case cases[] = {
        {"30 jumps after the 0", {"", "", "", ""}, 0, -1, {Qt::Key_3, Qt::Key_0}, {"30", "", "", ""}, 1, -1},
        {"25 waits", {"", "", "", ""}, 0, -1, {Qt::Key_2, Qt::Key_5}, {"25", "", "", ""}, 0, -1},
        {"255 jumps after the third digit", {"", "", "", ""}, 0, -1,
         {Qt::Key_2, Qt::Key_5, Qt::Key_5}, {"255", "", "", ""}, 1, -1},
        {"256 is refused", {"", "", "", ""}, 0, -1, {Qt::Key_2, Qt::Key_5, Qt::Key_6}, {"25", "", "", ""}, 0, -1},
        {"00 waits, 001 jumps", {"", "", "", ""}, 0, -1,
         {Qt::Key_0, Qt::Key_0, Qt::Key_1}, {"001", "", "", ""}, 1, -1},
        {"whole address typed", {"", "", "", ""}, 0, -1,
         {Qt::Key_1, Qt::Key_0, Qt::Key_Period, Qt::Key_0, Qt::Key_Period, Qt::Key_9, Qt::Key_9, Qt::Key_1,
          Qt::Key_2, Qt::Key_Period},
         {"10", "0", "99", "12"}, 3, -1},
        {"period in an empty field stays", {"", "", "", ""}, 0, -1, {Qt::Key_Period}, {"", "", "", ""}, 0, -1},
        {"period in the last field stays", {"1", "2", "3", "4"}, 3, 1, {Qt::Key_Period}, {"1", "2", "3", "4"}, 3, -1},
        {"backspace from empty field 2", {"1", "23", "", ""}, 2, 0, {Qt::Key_Backspace}, {"1", "2", "", ""}, 1, 1},
        {"backspace from empty field 0", {"", "5", "", ""}, 0, 0, {Qt::Key_Backspace}, {"", "5", "", ""}, 0, 0},
        {"backspace in a filled field", {"1", "23", "4", ""}, 2, 1, {Qt::Key_Backspace}, {"1", "23", "", ""}, 2, 0},
        {"left at 0 of field 1", {"12", "34", "", ""}, 1, 0, {Qt::Key_Left}, {"12", "34", "", ""}, 0, 2},
        {"left at 0 of field 0", {"12", "34", "", ""}, 0, 0, {Qt::Key_Left}, {"12", "34", "", ""}, 0, 0},
        {"left inside a field", {"12", "34", "", ""}, 1, 1, {Qt::Key_Left}, {"12", "34", "", ""}, 1, 0},
        {"right at the end of field 0", {"12", "34", "", ""}, 0, 2, {Qt::Key_Right}, {"12", "34", "", ""}, 1, 0},
        {"right at the end of field 3", {"1", "2", "3", "45"}, 3, 2, {Qt::Key_Right}, {"1", "2", "3", "45"}, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window per case, so that neither focus, cursor nor selection carries over from the
        // case before.
        EditWindow<IpAddrEdit> w;
        w.setFields(Q({c.before[0], c.before[1], c.before[2], c.before[3]}));
        w.part(c.start)->setFocus();
        if (c.cursor >= 0) w.part(c.start)->setCursorPosition(c.cursor);
        Type(c.keys);
        EXPECT_EQ(w.fields(), Q({c.after[0], c.after[1], c.after[2], c.after[3]}));
        EXPECT_EQ(w.focusField(), c.focus);
        // Backspace and the arrow keys must arrive with a bare cursor, unlike the forward jump,
        // which selects the next field's text. Checking for no selection keeps the two apart,
        // since a cursor position alone could hide one.
        if (c.cursorAfter >= 0 && c.focus >= 0) {
            EXPECT_EQ(w.part(c.focus)->cursorPosition(), c.cursorAfter);
            EXPECT_FALSE(w.part(c.focus)->hasSelectedText());
        }
    }
}

TEST(IpAddrEdit, JumpsSelectTheNextFieldsText) {
    EditWindow<IpAddrEdit> w;
    w.setFields(Q({"", "168", "", ""}));
    w.part(0)->setFocus();
    // 99 is complete at two digits, since a third would give at least 990, so the second 9 moves
    // the focus without a period.
    Type({Qt::Key_9, Qt::Key_9});
    ASSERT_EQ(w.focusField(), 1);
    EXPECT_EQ(w.part(1)->selectedText(), QString("168"));
    // Typing then replaces the selected text.
    Type({Qt::Key_7});
    EXPECT_EQ(w.edit->text(), QString("99.7.."));
}

TEST(IpAddrEdit, CommittedStopsMoveOnFromAFilledField) {
    struct Case {
        const char* name;
        QString commit;
        const char* field0;
        int focus;
    };
    // The IPv4 fields take the ASCII and the ideographic full stop as the sign to move on, but not
    // the colon, which belongs to the MAC edit. The stop itself never enters the field, so the
    // expected text stays "12".
    const Case cases[] = {
        {"full stop", QString("."), "12", 1},
        {"ideographic full stop", QString(QChar(0x3002)), "12", 1},
        {"full stop in an empty field", QString("."), "", 0},
        {"colon is no stop here", QString(":"), "12", 0},
        {"digit", QString("3"), "123", 1},  // the third digit completes the field
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditWindow<IpAddrEdit> w;
        // The starting text is derived from the expected one: a result beginning with 1 starts
        // from "12", also in the digit case, where the committed 3 makes "123". Only the
        // empty-field case starts empty. A new case whose result begins with another digit would
        // need this changed.
        w.setFields(Q({c.field0[0] == '1' ? "12" : "", "", "", ""}));
        w.part(0)->setFocus();
        // Puts the cursor at the end without a selection, so the commit is added to the text
        // instead of replacing it.
        w.part(0)->end(false);
        Commit(w.part(0), c.commit);
        EXPECT_EQ(w.part(0)->text(), QString::fromLatin1(c.field0));
        EXPECT_EQ(w.focusField(), c.focus);
    }
}

TEST(IpAddrEdit, DigitsOutsideAsciiAreRefusedByTheFields) {
    EditWindow<IpAddrEdit> w;
    w.part(0)->setFocus();
    for (const QString& digit : Q({"\xEF\xBC\x91", "\xD9\xA3"})) {  // full-width 1, Arabic-Indic 3
        // The character travels as the event's text with an unknown key code, since Qt::Key has no
        // value for these digits. Both are decimal digits in Unicode, so a check with
        // QChar::isDigit() would accept them; the fields must allow ASCII digits only.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, digit);
        QApplication::sendEvent(w.part(0), &press);
    }
    Commit(w.part(0), QString::fromUtf8("\xEF\xBC\x92"));                   // full-width 2
    EXPECT_EQ(w.part(0)->text(), QString());
    EXPECT_EQ(w.edit->text(), QString());
}

TEST(IpAddrEdit, ZeroIfIncomplete) {
    struct Case {
        std::vector<const char*> fields;
        bool result;
        const char* text;
    };
    const Case cases[] = {
        {{"10", "0", "", "1"}, true, "0.0.0.0"},
        {{"", "", "", ""}, true, "0.0.0.0"},
        {{"10", "0", "0", "1"}, false, "10.0.0.1"},
        {{"1", "2", "3", "4"}, false, "1.2.3.4"},
    };
    EditWindow<IpAddrEdit> w;
    for (const Case& c : cases) {
        w.setFields(Q({c.fields[0], c.fields[1], c.fields[2], c.fields[3]}));
        EXPECT_EQ(w.edit->zeroIfIncomplete(), c.result);
        EXPECT_EQ(w.edit->text(), QString::fromLatin1(c.text));
    }
}

// The valid indexes are 0 to 3 for IPv4 and 0 to 5 for MAC; -1 and the first index past the end
// must give null. EditWindow's loops stop on that null.
TEST(AddrEdits, PartIndexRangeAndReadOnly) {
    EditWindow<IpAddrEdit> ip;
    EXPECT_NE(ip.edit->part(0), nullptr);
    EXPECT_NE(ip.edit->part(3), nullptr);
    EXPECT_EQ(ip.edit->part(4), nullptr);
    EXPECT_EQ(ip.edit->part(-1), nullptr);
    EditWindow<MacAddrEdit> mac;
    EXPECT_NE(mac.edit->part(5), nullptr);
    EXPECT_EQ(mac.edit->part(6), nullptr);
    EXPECT_EQ(mac.edit->part(-1), nullptr);

    ip.edit->setReadOnly(true);
    ip.part(0)->setFocus();
    Type({Qt::Key_1});
    EXPECT_EQ(ip.edit->text(), QString());
    EXPECT_TRUE(ip.edit->setText("1.2.3.4"));  // the program still fills it
}

// A part edit only moves the focus inside its own kind of frame; in any
// other parent it is a plain field.
TEST(AddrEdits, PartEditOutsideItsFrameMovesNothing) {
    // Stack widgets with a parent must be declared after it, so that they are destroyed first and
    // leave its child list. Otherwise the parent would delete objects it did not allocate. The
    // same holds for otherKind and stray below.
    QWidget parent;
    MyIpPartLineEdit a(&parent, 1);
    MyIpPartLineEdit b(&parent, 2);
    a.setNextPart(&b);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    // The field is empty with its cursor at 0, the state in which Backspace and Left would go to
    // the previous field inside an IpAddrEdit. Here the parent is a plain QWidget, so there is no
    // frame to ask for one.
    b.setFocus();
    QTest::keyClick(&b, Qt::Key_Backspace);
    QTest::keyClick(&b, Qt::Key_Left);
    EXPECT_EQ(a.text(), QString());

    // A MacAddrEdit is an address frame too, but of the other kind. An IPv4 part inside it must
    // not take it for its own frame, even though index 1 would have a field before it.
    MacAddrEdit otherKind(&parent);
    MyIpPartLineEdit stray(&otherKind, 1);
    QTest::keyClick(&stray, Qt::Key_Backspace);
    QTest::keyClick(&stray, Qt::Key_Left);
    EXPECT_EQ(otherKind.text(), QString());
}

// The border colour in the middle of the frame's left side.
QColor LeftBorder(QWidget* frame) {
    // grab() renders the frame at once, so no paint event has to be awaited. Column 0 is the
    // border, and half height keeps clear of the corners.
    const QImage image = frame->grab().toImage();
    return image.pixelColor(0, image.height() / 2);
}

// Straight-line distance in RGB. Callers only compare two such distances, so a slightly different
// shade from the style or the platform does not fail a test.
double Distance(const QColor& a, const QColor& b) {
    const int r = a.red() - b.red(), g = a.green() - b.green(), bl = a.blue() - b.blue();
    return std::sqrt(double(r * r + g * g + bl * bl));
}

TEST(AddrEdits, FocusSwitchesTheBorder) {
    // The two colours differ by 47, 34 and 64 in red, green and blue, about 86 apart, so asking
    // which one is nearer leaves a wide margin.
    const QColor idle(103, 111, 116), focused(56, 145, 180);
    // Goes out, in and out again, so that a border which switches on but never back is caught as
    // well. The fields passed in are a middle one and the last one, since focus in any field has
    // to light the frame.
    auto check = [&](QWidget* frame, QLineEdit* field, QWidget* other) {
        other->setFocus();
        EXPECT_LT(Distance(LeftBorder(frame), idle), Distance(LeftBorder(frame), focused));
        field->setFocus();
        EXPECT_LT(Distance(LeftBorder(frame), focused), Distance(LeftBorder(frame), idle));
        other->setFocus();
        EXPECT_LT(Distance(LeftBorder(frame), idle), Distance(LeftBorder(frame), focused));
    };
    {
        SCOPED_TRACE("IPv4");
        EditWindow<IpAddrEdit> w;
        check(w.edit, w.part(2), w.other);
    }
    {
        SCOPED_TRACE("MAC");
        EditWindow<MacAddrEdit> w;
        check(w.edit, w.part(5), w.other);
    }
}

// True when the box holds a nearly black pixel (the separators are black;
// the fields' text is grey and the background white).
bool HasBlack(const QImage& image, const QRect& box) {
    // QRect's bottom() and right() are the last row and column inside the box, hence the <=. The
    // box must lie within the image.
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() < 60 && c.green() < 60 && c.blue() < 60) return true;
        }
    }
    return false;
}

TEST(AddrEdits, SeparatorsAreDrawnBetweenTheFields) {
    auto check = [](QWidget* frame, QWidget* other, int fields) {
        other->setFocus();  // no text cursor in a field
        const QImage image = frame->grab().toImage();
        const int w = image.width(), y = image.height() * 2 / 3;
        // n fields have n - 1 separators, the i-th near i * w / n. For IPv4 at 240 pixels the
        // first is looked for in columns 58 to 65 and the blank stretch in 27 to 32; for MAC these
        // are 38 to 45 and 17 to 22. With a height of 30, y is 20 and the boxes cover rows 8 to
        // 21.
        for (int i = 1; i < fields; ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(HasBlack(image, QRect(i * w / fields - 2, y - 12, 8, 14)));
            // Half-way between two separators nothing is drawn.
            EXPECT_FALSE(HasBlack(image, QRect((2 * i - 1) * w / (2 * fields) - 3, y - 12, 6, 14)));
        }
    };
    {
        SCOPED_TRACE("IPv4");
        EditWindow<IpAddrEdit> w;
        check(w.edit, w.other, 4);
    }
    {
        SCOPED_TRACE("MAC");
        EditWindow<MacAddrEdit> w;
        check(w.edit, w.other, 6);
    }
}

// ---------------------------------------------------------------- MAC

TEST(MacAddrEdit, SetTextAgreesWithPythonHexPairs) {
    // Two literals are split in the middle because a C++ hex escape takes in every hex digit that
    // follows: written in one piece, the A after \xA1 and the B after \x9A would become part of
    // the escape.
    const std::vector<std::string> texts = {
        "AA:bb:01:23:45:67", "aa:bb:cc:dd:ee:ff", "00:00:00:00:00:00", "AA:BB:CC:DD:EE",
        "AA:BB:CC:DD:EE:FF:00", "A:BB:CC:DD:EE:FF", "AA:BB:CC:DD:EE:F", "AA-BB-CC-DD-EE-FF",
        "GG:00:00:00:00:00", "\xEF\xBC\xA1" "A:00:00:00:00:00" /* full-width A */, "AA:BB:CC:DD:EE:FF ",
        "AA\xEF\xBC\x9A" "BB:CC:DD:EE:FF" /* full-width colon */, "", ":::::", "0x:00:00:00:00:00",
    };
    // Each part is checked for exactly two ASCII hex digits before bytes.fromhex() sees it,
    // because fromhex() skips whitespace and would be too lenient alone. The result is printed in
    // lower case.
    const std::string program = R"(
import string, sys
for text in sys.argv[1:]:
    parts = text.split(':')
    ok = len(parts) == 6 and all(len(p) == 2 and all(c in string.hexdigits for c in p) for p in parts)
    print(':'.join('%02x' % b for b in bytes.fromhex(''.join(parts))) if ok else 0)
)";
    const std::vector<std::string> verdicts = testsupport::Lines(testsupport::PythonOutput(program, texts));
    ASSERT_EQ(verdicts.size(), texts.size());
    EditWindow<MacAddrEdit> w;
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        // The whole verdict is compared, not its first character as in the IPv4 test, because a
        // valid address may itself begin with 0, as "00:00:00:00:00:00" does.
        const bool valid = verdicts[i] != "0";
        EXPECT_EQ(w.edit->setText(QString::fromStdString(texts[i])), valid);
        if (!valid) {
            // Valid addresses come first in the list, so the first refused text meets a filled
            // edit and this shows that the old address is cleared, not kept.
            EXPECT_EQ(w.edit->text(), QString());
            continue;
        }
        // Stored as given, case and all.
        EXPECT_EQ(w.edit->text().toStdString(), texts[i]);
        // Python prints lower case, so only this comparison folds the case; the one above checks
        // that the edit itself keeps it.
        EXPECT_EQ(w.edit->text().toLower().toStdString(), verdicts[i]);
        EXPECT_TRUE(kyr::isMacText(texts[i].c_str(), ':'));
    }
}

TEST(MacAddrEdit, TypingAndStops) {
    struct Case {
        const char* name;
        const char* field0;  // before
        const char* typed;   // characters typed where the focus is
        QString commit;      // then committed by an input method, unless empty
        const char* field0After;
        int focus;
    };
    // The stops differ by how they arrive: as a key the period moves on and the colon does not,
    // while as a commit the colon, ASCII or full-width, moves on and the ideographic full stop
    // does not. A stop works after a single digit, but not in an empty field.
    const Case cases[] = {
        {"one digit waits", "", "A", QString(), "A", 0},
        {"two digits jump", "", "A0", QString(), "A0", 1},
        {"case kept", "", "fE", QString(), "fE", 1},
        {"no hex", "", "g", QString(), "", 0},
        {"period jumps", "", "b.", QString(), "b", 1},
        {"colon key does not", "", "b:", QString(), "b", 0},
        {"committed colon", "C", "", QString(":"), "C", 1},
        {"committed full-width colon", "C", "", QString(QChar(0xFF1A)), "C", 1},
        {"committed colon in an empty field", "", "", QString(QChar(0xFF1A)), "", 0},
        {"committed full stop", "C", "", QString(QChar(0x3002)), "C", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditWindow<MacAddrEdit> w;
        w.part(0)->setText(QString::fromLatin1(c.field0));
        w.part(0)->setFocus();
        w.part(0)->end(false);
        // Characters go to whichever field has the focus at that moment, so one typed after a jump
        // would land in the next field. Field 0's expected text therefore also shows where the
        // jump happened.
        for (const char* t = c.typed; *t; ++t) QTest::keyClick(QApplication::focusWidget(), *t);
        if (!c.commit.isEmpty()) Commit(QApplication::focusWidget(), c.commit);
        EXPECT_EQ(w.part(0)->text(), QString::fromLatin1(c.field0After));
        EXPECT_EQ(w.focusField(), c.focus);
    }
}

TEST(MacAddrEdit, ZeroIfIncompleteNeedsTwoDigitsPerField) {
    struct Case {
        std::vector<const char*> fields;
        bool result;
        const char* text;
    };
    // Stricter than the IPv4 edit, where one digit fills a field: a lone "F" makes the whole
    // address incomplete. A complete address is left as it is, mixed case included.
    const Case cases[] = {
        {{"AA", "BB", "CC", "DD", "EE", "F"}, true, "00:00:00:00:00:00"},
        {{"AA", "", "CC", "DD", "EE", "FF"}, true, "00:00:00:00:00:00"},
        {{"", "", "", "", "", ""}, true, "00:00:00:00:00:00"},
        {{"AA", "bb", "CC", "DD", "EE", "FF"}, false, "AA:bb:CC:DD:EE:FF"},
    };
    EditWindow<MacAddrEdit> w;
    for (const Case& c : cases) {
        w.setFields(Q({c.fields[0], c.fields[1], c.fields[2], c.fields[3], c.fields[4], c.fields[5]}));
        EXPECT_EQ(w.edit->zeroIfIncomplete(), c.result);
        EXPECT_EQ(w.edit->text(), QString::fromLatin1(c.text));
    }
}

TEST(MacAddrEdit, SignalsAndBackspaceAcrossFields) {
    EditWindow<MacAddrEdit> w;
    QSignalSpy changed(w.edit, &MacAddrEdit::textchanged);
    ASSERT_TRUE(w.edit->setText("AA:bb:01:23:45:67"));
    // All six fields were empty, so each one changes and signals once. This is checked before the
    // edits below, which would add to the count.
    EXPECT_EQ(changed.count(), 6);
    EXPECT_EQ(changed.last()[0].toString(), QString("AA:bb:01:23:45:67"));
    w.part(2)->setText("");
    w.part(2)->setFocus();
    Type({Qt::Key_Backspace});
    EXPECT_EQ(w.focusField(), 1);
    // Backspace in the emptied field 2 moved to field 1 and took its last character, turning "bb"
    // into "b". The empty field stays visible as two colons in a row.
    EXPECT_EQ(w.edit->text(), QString("AA:b::23:45:67"));
}

}  // namespace
