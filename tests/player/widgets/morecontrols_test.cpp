// The further controls: the validating edits under typed input, the
// link-like buttons' cursors, signals and fit, the label buttons' looks
// (sampled from grabs: panel colour, icon cell, text colour), their
// placement and their paint loop, the drop-down button's arrow area and
// menu, and the eliding label. Input goes through QTest; looks are compared
// by structure, never with stored pictures.
#include "player/widgets/labelbuttons.h"
#include "player/widgets/morecontrols.h"
#include "player/widgets/toolbutton.h"
#include "tests/player/widgets/widgetapp.h"

#include <QApplication>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>
#include <memory>

using widgettest::Grab;
using widgettest::ShowActive;

namespace {

// Runs the edit's own validator on a whole text at once, with no key events, so a text that typing
// could never produce can still be judged. The edit must have a validator, since the pointer is
// used unchecked. The text is taken by value because validate() wants a reference it may modify.
QValidator::State Validate(const QLineEdit& edit, QString text) {
    int pos = 0;
    return edit.validator()->validate(text, pos);
}

// The text after typing `keys` into a fresh, focused edit.
template <class Edit>
QString Typed(const QString& keys) {
    // Each key goes through the edit's validator separately: a character that would make the text
    // Invalid is dropped and the next one is tried against what is already there. The result is
    // therefore what survives, not simply the input cut short.
    Edit edit;
    ShowActive(&edit);
    QTest::keyClicks(&edit, keys);
    return edit.text();
}

}  // namespace

// ---------------------------------------------------------------- edits

TEST(Edits, APortIsADecimalNumberFrom0To65535) {
    // Intermediate and Invalid have different effects here. 65536 has as many digits as the upper
    // bound and is only Intermediate, so it can be typed but isn't acceptable. A separator, a sign
    // or a letter is Invalid and is refused as a key.
    PortLineEdit edit;
    struct Case {
        const char* text;
        QValidator::State state;
    } cases[] = {
        {"0", QValidator::Acceptable},       {"65535", QValidator::Acceptable},
        {"80", QValidator::Acceptable},      {"65536", QValidator::Intermediate},
        {"99999", QValidator::Intermediate}, {"6,553", QValidator::Invalid},
        {"1,000", QValidator::Invalid},      {"-1", QValidator::Invalid},
        {"8o", QValidator::Invalid},
    };
    for (const auto& c : cases) EXPECT_EQ(Validate(edit, c.text), c.state) << c.text;
    // In a locale that groups with '.', the port edit still takes none.
    const QLocale before;
    // The default locale belongs to the whole process. The edit below has to be built while the
    // German one is in force to be tested under it, and the old default is put back afterwards so
    // that later tests don't inherit it. The checks between are EXPECTs, which do not return
    // early, so the restoring line is reached even when one fails.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    PortLineEdit german;
    EXPECT_EQ(Validate(german, "6.553"), QValidator::Invalid);
    EXPECT_EQ(Validate(german, "6,553"), QValidator::Invalid);
    QLocale::setDefault(before);

    struct Typing {
        const char* keys;
        const char* text;
        bool acceptable;
    } typing[] = {
        {"+80", "80", true},       // '+' has no effect at all
        {"8+0", "80", true},       //
        {"6,553", "6553", true},   // the separator is refused
        {"65536", "65536", false}, // typed, but not an acceptable port
        {"0", "0", true},
    };
    for (const auto& t : typing) {
        // A new edit for each row, so no text carries over. For "6,553" the comma is refused after
        // the 6 and the remaining digits still go in, which gives "6553".
        PortLineEdit typed;
        ShowActive(&typed);
        QTest::keyClicks(&typed, t.keys);
        EXPECT_EQ(typed.text(), t.text) << t.keys;
        EXPECT_EQ(typed.hasAcceptableInput(), t.acceptable) << t.keys;
    }
    // A plain edit with the same range would keep the '+'.
    QLineEdit plain;
    // The edit is the validator's parent and deletes it. This is the control case: the same range
    // in a stock edit keeps the '+', so the results above come from PortLineEdit and not from the
    // range.
    plain.setValidator(new QIntValidator(0, 65535, &plain));
    ShowActive(&plain);
    QTest::keyClicks(&plain, "+80");
    EXPECT_EQ(plain.text(), "+80");
}

TEST(Edits, ThePortRangeCanBeChanged) {
    PortLineEdit edit;
    edit.setRange(1024, 2048);
    // 1023 is below the range but has four digits like its bounds, so it counts as unfinished, not
    // as impossible.
    EXPECT_EQ(Validate(edit, "1023"), QValidator::Intermediate);
    EXPECT_EQ(Validate(edit, "2048"), QValidator::Acceptable);
    // Each setter moves one bound and must leave the other alone: 1024..2048 becomes 1024..4000
    // and then 10..4000. Both 3999 and 10 lay outside the first range.
    edit.setTop(4000);
    edit.setBottom(10);
    EXPECT_EQ(Validate(edit, "3999"), QValidator::Acceptable);
    EXPECT_EQ(Validate(edit, "10"), QValidator::Acceptable);
}

TEST(Edits, APhoneNumberIsUpTo15Digits) {
    // Sixteen digits are typed and the last is refused. In the next line the letters, the dash and
    // the space are dropped one by one while the digits around them stay.
    EXPECT_EQ(Typed<PhoneNumLineEdit>("1234567890123456"), "123456789012345");
    EXPECT_EQ(Typed<PhoneNumLineEdit>("12ab3-4 5"), "12345");
    PhoneNumLineEdit edit;
    EXPECT_EQ(Validate(edit, "0123"), QValidator::Acceptable);
    EXPECT_EQ(Validate(edit, "+49"), QValidator::Invalid);
    EXPECT_EQ(Validate(edit, "１２"), QValidator::Invalid);  // wide digits are not 0-9
}

TEST(Edits, AnEMailAddressHasANameAHostAndATopPart) {
    EMailLineEdit edit;
    struct Case {
        const char* text;
        bool acceptable;
    } cases[] = {
        {"a@x.com", true},       {"a-b@x.com", true},      {"a+b@x.com", true},   {"a.b_c@x.com", true},
        {"a@x-y.example.org", true}, {"A9@x.co", true},    {"a,b@x.com", false},  {"a@x,y.com", false},
        {"a@x.c", false},        {"a@x.c-m", false},       {"ax.com", false},     {"@x.com", false},
        {"a@.com", false},       {"a b@x.com", false},     {"a@x.com ", false},
    };
    // Only Acceptable counts as true, so an address that is merely unfinished and one that can
    // never become valid both land in the false rows. The table doesn't tell the two apart.
    for (const auto& c : cases)
        EXPECT_EQ(Validate(edit, c.text) == QValidator::Acceptable, c.acceptable) << c.text;
    // A character that no address may hold cannot even be typed.
    EXPECT_EQ(Typed<EMailLineEdit>("a,b@x.com"), "ab@x.com");
    // Sixty characters at most.
    const QString longest = QString(50, 'n') + "@host.com";  // 59
    // Two more letters are typed after the 59 characters. The first makes 60 and stays, the second
    // is refused. The longer top part still fits the pattern, so only the length can be the cause.
    EXPECT_EQ(Typed<EMailLineEdit>(longest + "mm"), longest + "m");
}

// ---------------------------------------------------------------- link-like buttons

TEST(Buttons, LinkButtonsShowTheHandWhileThePointerIsOverThem) {
    struct Case {
        const char* what;
        std::unique_ptr<QPushButton> button;
        bool focusOutRestores;
    };
    // The table owns the buttons through unique_ptr, which cannot be copied; that is why the loop
    // below takes its rows by reference.
    Case cases[] = {
        {"LinkButton", std::make_unique<LinkButton>("text", "id"), true},
        {"BoardButton", std::make_unique<BoardButton>("text", "id"), true},
        {"KYRLinkButton", std::make_unique<KYRLinkButton>("text", "id"), true},
        {"KeyboardButton", std::make_unique<KeyboardButton>("text"), false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        QPushButton* b = c.button.get();
        EXPECT_EQ(b->cursor().shape(), Qt::ArrowCursor);
        // The events are sent straight to a button that is never shown, so the real pointer plays
        // no part. sendEvent() delivers before it returns and takes no ownership, so the same
        // stack objects can be sent again.
        QEvent enter(QEvent::Enter), leave(QEvent::Leave);
        QFocusEvent focusOut(QEvent::FocusOut);
        QApplication::sendEvent(b, &enter);
        EXPECT_EQ(b->cursor().shape(), Qt::PointingHandCursor);
        QApplication::sendEvent(b, &leave);
        EXPECT_EQ(b->cursor().shape(), Qt::ArrowCursor);
        // The hand has to be showing again before the focus-out event. After the leave the arrow
        // is back already, and a focus-out that did nothing would pass unnoticed.
        QApplication::sendEvent(b, &enter);
        QApplication::sendEvent(b, &focusOut);
        EXPECT_EQ(b->cursor().shape(), c.focusOutRestores ? Qt::ArrowCursor : Qt::PointingHandCursor);
    }
}

TEST(Buttons, ClicksSignalTheCommand) {
    LinkButton link("Link", "cmd-link");
    QSignalSpy linkSpy(&link, &LinkButton::sig_CMDIDSel);
    QTest::mouseClick(&link, Qt::LeftButton);
    // Fatal on purpose: the lines below index the first recorded signal, which must exist.
    ASSERT_EQ(linkSpy.count(), 1);
    // LinkButton's signal carries the button itself, not the id, so the command is read from the
    // sender. The two classes tested next send the id as a string.
    auto* sender = linkSpy.at(0).at(0).value<LinkButton*>();
    EXPECT_EQ(sender, &link);
    EXPECT_EQ(sender->cmdId(), "cmd-link");

    BoardButton board("Board", "cmd-board");
    KYRLinkButton kyrLink("Text link", "cmd-text");
    // The two classes are reached here through QPushButton, which has no sig_CMDIDSel. The spy
    // therefore finds the signal by its signature text at run time, and setCmdId() below is called
    // on the concrete object.
    for (QPushButton* b : std::initializer_list<QPushButton*>{&board, &kyrLink}) {
        SCOPED_TRACE(b->metaObject()->className());
        QSignalSpy spy(b, SIGNAL(sig_CMDIDSel(QString)));
        QTest::mouseClick(b, Qt::LeftButton);
        // The id changes between two clicks. The spy stored the first argument when it was
        // emitted, so the first record must still hold the old id and the second the new one.
        if (b == &board) board.setCmdId("renamed"); else kyrLink.setCmdId("renamed");
        QTest::mouseClick(b, Qt::LeftButton);
        QTest::mouseClick(b, Qt::RightButton);  // not a click
        ASSERT_EQ(spy.count(), 2);
        EXPECT_EQ(spy.at(0).at(0).toString(), b == &board ? "cmd-board" : "cmd-text");
        EXPECT_EQ(spy.at(1).at(0).toString(), "renamed");
    }
}

TEST(Buttons, ABoardButtonSwapsTheCallersSheetsWithThePointer) {
    BoardButton board("Board", "id");
    const QString hover = "BoardButton { color: red; }", normal = "BoardButton { color: blue; }";
    // The order of the two setters matters to the checks: the hover sheet comes first, while no
    // sheet is applied, to show that it stays unused until the pointer enters. Setting the normal
    // sheet then takes effect without any event.
    board.setHoverStyleSheet(hover);
    EXPECT_EQ(board.styleSheet(), "");  // kept for later
    board.setNormalStyleSheet(normal);
    EXPECT_EQ(board.styleSheet(), normal);  // applied at once
    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    QApplication::sendEvent(&board, &enter);
    EXPECT_EQ(board.styleSheet(), hover);
    QApplication::sendEvent(&board, &leave);
    EXPECT_EQ(board.styleSheet(), normal);
}

TEST(Buttons, ATextLinkIsExactlyAsLargeAsItsText) {
    KYRLinkButton unfitted("id");
    // QWIDGETSIZE_MAX is Qt's default maximum, so this shows that no fixed size was imposed on a
    // button without a text.
    EXPECT_EQ(unfitted.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));  // nothing to fit yet

    KYRLinkButton link("Some text", "id");
    const QFontMetrics metrics(link.font());
    EXPECT_EQ(link.size(), QSize(metrics.horizontalAdvance("Some text"), metrics.height()));
    // Equal minimum and maximum mean the size is fixed, so a layout could not stretch the link
    // beyond its text.
    EXPECT_EQ(link.minimumSize(), link.maximumSize());
    link.setText("A rather longer text");
    EXPECT_EQ(link.size(), QSize(metrics.horizontalAdvance("A rather longer text"), metrics.height()));
    // A text set through the Qt base is fitted at the next paint.
    static_cast<QAbstractButton&>(link).setText("Mid");
    link.show();
    // setText() is not virtual in QAbstractButton, so the call through the base skips the link's
    // own version and the old size remains. Grabbing forces the paint in which the size catches
    // up; without it the next check would see the longer text's size.
    Grab(&link);
    EXPECT_EQ(link.size(), QSize(metrics.horizontalAdvance("Mid"), metrics.height()));
}

// ---------------------------------------------------------------- label buttons

namespace {

// A 128 x 32 strip of four flat 32 x 32 cells, one colour each.
const QRgb kCells[4] = {0xffe01010, 0xff10e010, 0xff1010e0, 0xffe0e010};

// The file lives in the caller's temporary directory, which deletes it when destroyed, so the
// directory must outlive every use of the path. PNG is lossless, so the colours read back can be
// compared exactly.
QString WriteStrip(const QTemporaryDir& dir) {
    QImage strip(128, 32, QImage::Format_ARGB32);
    QPainter painter(&strip);
    // Cell i starts at x = 32 * i, so cell 2 covers columns 64 to 95. The four cells cover the
    // whole image, which matters because a new QImage starts with undefined pixels.
    for (int i = 0; i < 4; ++i) painter.fillRect(i * 32, 0, 32, 32, QColor::fromRgba(kCells[i]));
    painter.end();
    const QString path = dir.filePath("strip.png");
    EXPECT_TRUE(strip.save(path));
    return path;
}

// The two labels of a label button: the icon is built first.
QLabel* IconOf(QWidget* button) { return button->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly).at(0); }
QLabel* TextOf(QWidget* button) { return button->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly).at(1); }

// One observed or expected appearance. The cell is 0 to 3, or -1 where no cell colour was
// recognised or the strip is not shown cell by cell.
struct Look {
    QColor panel;
    int cell;  // of the icon strip (beside only)
    QColor text;
};

// What a label button shows now: the panel's colour left of its labels,
// the icon's colour in its middle, the text label's colour.
Look Seen(QWidget* button) {
    const QImage shot = Grab(button);
    QLabel* icon = IconOf(button);
    QLabel* text = TextOf(button);
    // Polishing applies the label's style now, so that the palette read at the end holds the
    // colour in effect.
    text->ensurePolished();
    // The label is a direct child, so its geometry is already in the button's coordinates, which
    // are also those of the grab.
    const QRgb iconColour = shot.pixel(icon->geometry().center());
    int cell = -1;
    for (int i = 0; i < 4; ++i)
        if (iconColour == kCells[i]) cell = i;
    // The panel is sampled two pixels from the left edge at half height, clear of the labels. The
    // text colour comes from the palette and not from the image, where glyph edges may be blended
    // with the panel.
    return {QColor(shot.pixel(2, button->height() / 2)), cell, text->palette().color(QPalette::WindowText)};
}

std::string Describe(const Look& l) {
    // Looks are compared as text, so one EXPECT_EQ covers all three parts and a failure prints
    // them readably, for example "panel #393e42 cell 0 text #a1a1a1" for (57, 62, 66), cell 0 and
    // (161, 161, 161).
    return QString("panel %1 cell %2 text %3").arg(l.panel.name()).arg(l.cell).arg(l.text.name()).toStdString();
}

// A label button in a window of its own at (20, 20), so that pointer input
// can also land outside it.
template <class Button>
struct Placed {
    QWidget window;
    Button* button;
    explicit Placed(const QString& iconPath) {
        window.resize(300, 150);
        // The window is the parent and deletes the button, so the member is a plain pointer that
        // must not be deleted separately.
        button = new Button(iconPath, "Label", &window);
        // The button covers x 20 to 219 and y 20 to 79 of the window. The points below rely on
        // this: (30, 25) is (10, 5) in the button, and (250, 120) misses it on both axes.
        button->setGeometry(20, 20, 200, 60);
        ShowActive(&window);
        Grab(button);  // placed by a first paint
    }
    // Input sent to the QWindow is dispatched by Qt to the widget under the point, as real input
    // is, so a press can start on the button and end outside it. The handle exists once the window
    // has been shown.
    QWindow* handle() { return window.windowHandle(); }
    QPoint inside() { return QPoint(30, 25); }  // on the panel, off the labels
    // The icon's geometry is relative to the button, and adding the button's position turns it
    // into window coordinates. It is only meaningful once the labels have been placed, which the
    // constructor's grab ensures.
    QPoint onIcon() { return IconOf(button)->geometry().center() + button->pos(); }
    QPoint outside() { return QPoint(250, 120); }
};

}  // namespace

TEST(Buttons, TheBesideButtonShowsFourLooksAndClicksOnReleaseInside) {
    QTemporaryDir dir;
    Placed<TextBesideIconButton> p(WriteStrip(dir));
    TextBesideIconButton* b = p.button;
    QSignalSpy clicks(b, &TextBesideIconButton::clicked);
    const Look normal{QColor(57, 62, 66), 0, QColor(161, 161, 161)};
    const Look hover{QColor(106, 114, 119), 1, QColor(Qt::white)};
    const Look pressed{QColor(66, 71, 74), 2, QColor(161, 161, 161)};
    const Look disabled{QColor(28, 29, 30), 3, QColor(70, 73, 77)};
    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    QFocusEvent focusOut(QEvent::FocusOut);
    // The steps form one sequence: each starts from the state the previous one left, and the click
    // count is a running total, not a count per step. Inserting or reordering steps changes what
    // later rows should expect.
    struct Step {
        const char* what;
        std::function<void()> act;
        Look look;
        int clicks;
    } steps[] = {
        {"built", [] {}, normal, 0},
        {"enter", [&] { QApplication::sendEvent(b, &enter); }, hover, 0},
        {"left press on the icon", [&] { QTest::mousePress(p.handle(), Qt::LeftButton, {}, p.onIcon()); }, pressed, 0},
        {"release inside", [&] { QTest::mouseRelease(p.handle(), Qt::LeftButton, {}, p.onIcon()); }, hover, 1},
        {"leave", [&] { QApplication::sendEvent(b, &leave); }, normal, 1},
        {"right press", [&] { QTest::mousePress(p.handle(), Qt::RightButton, {}, p.inside()); }, normal, 1},
        {"right release", [&] { QTest::mouseRelease(p.handle(), Qt::RightButton, {}, p.inside()); }, normal, 1},
        {"left press", [&] { QTest::mousePress(p.handle(), Qt::LeftButton, {}, p.inside()); }, pressed, 1},
        // The pointer has left the button, which then looks normal.
        {"release outside", [&] { QTest::mouseRelease(p.handle(), Qt::LeftButton, {}, p.outside()); }, normal, 1},
        {"enter again", [&] { QApplication::sendEvent(b, &enter); }, hover, 1},
        {"focus out", [&] { QApplication::sendEvent(b, &focusOut); }, normal, 1},
        {"disabled", [&] { b->setEnabled(false); }, disabled, 1},
        {"enter while disabled", [&] { QApplication::sendEvent(b, &enter); }, disabled, 1},
        {"click while disabled", [&] { QTest::mouseClick(p.handle(), Qt::LeftButton, {}, p.inside()); }, disabled, 1},
        {"leave while disabled", [&] { QApplication::sendEvent(b, &leave); }, disabled, 1},
        {"enabled again", [&] { b->setEnabled(true); }, normal, 1},
        {"click", [&] { QTest::mouseClick(p.handle(), Qt::LeftButton, {}, p.inside()); }, hover, 2},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        // Seen() grabs the button anew after each action, so the look is what is painted at that
        // moment, not a remembered state.
        EXPECT_EQ(Describe(Seen(b)), Describe(s.look));
        EXPECT_EQ(clicks.count(), s.clicks);
    }
}

TEST(Buttons, TheUnderButtonShowsItsLooks) {
    QTemporaryDir dir;
    Placed<TextUnderIconButton> p(WriteStrip(dir));
    TextUnderIconButton* b = p.button;
    QSignalSpy clicks(b, &TextUnderIconButton::clicked);
    // The under button paints the strip as one scaled picture, so a cell found at its centre would
    // mean nothing. Setting it to -1 leaves the panel and text colours to compare.
    auto seen = [&] {
        Look l = Seen(b);
        l.cell = -1;  // the whole strip, squeezed
        return Describe(l);
    };
    EXPECT_EQ(seen(), Describe({QColor(43, 44, 49), -1, QColor(161, 161, 161)}));
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(b, &enter);
    EXPECT_EQ(seen(), Describe({QColor(106, 114, 119), -1, QColor(Qt::white)}));
    QTest::mousePress(p.handle(), Qt::LeftButton, {}, p.inside());
    // Pressed shares its panel colour with the normal look and its text colour with the hover
    // look; only the pair of them identifies it.
    EXPECT_EQ(seen(), Describe({QColor(43, 44, 49), -1, QColor(Qt::white)}));
    QTest::mouseRelease(p.handle(), Qt::LeftButton, {}, p.outside());
    // The press began inside but the release fell outside, so nothing was clicked. The complete
    // click that follows brings the count to one.
    EXPECT_EQ(clicks.count(), 0);
    QTest::mouseClick(p.handle(), Qt::LeftButton, {}, p.inside());
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_EQ(seen(), Describe({QColor(106, 114, 119), -1, QColor(Qt::white)}));
    b->setEnabled(false);
    EXPECT_EQ(seen(), Describe({QColor(68, 72, 76), -1, QColor(43, 44, 49)}));
}

TEST(Buttons, LabelButtonsBuiltDisabledLookDisabledAndPaintOnlyWhenAsked) {
    QTemporaryDir dir;
    const QString strip = WriteStrip(dir);
    QWidget window;
    // The window is disabled before the buttons are created, so they start out disabled instead of
    // being switched over later. This covers the first look, which no change of state would have
    // repaired.
    window.setEnabled(false);
    window.resize(300, 100);
    auto* beside = new TextBesideIconButton(strip, "Beside", &window);
    auto* under = new TextUnderIconButton(strip, "Under", &window);
    beside->setGeometry(0, 0, 150, 60);
    under->setGeometry(150, 0, 150, 60);
    int paints = 0;
    // Counts the paint events of both buttons. Returning false lets each event go on to its
    // button, so the counting doesn't alter the painting. Qt drops a filter when the filter object
    // is destroyed, so the counter may go before the window.
    struct Counter : QObject {
        int* count;
        explicit Counter(int* c) : count(c) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++*count;
            return false;
        }
    } counter(&paints);
    beside->installEventFilter(&counter);
    under->installEventFilter(&counter);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(Seen(beside).panel, QColor(28, 29, 30));
    EXPECT_EQ(Seen(beside).cell, 3);
    EXPECT_EQ(Seen(under).panel, QColor(68, 72, 76));
    // Let the first paints and the placements they cause settle; then no
    // paint follows unasked.
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
    // Proves that the counter works at all; otherwise the zero expected below would also pass with
    // a filter that sees nothing. The grabs above have already been counted by now, so they don't
    // disturb the second phase.
    EXPECT_GT(paints, 0);
    paints = 0;
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    // Placing labels inside a paint can request another paint. If that happened on every paint,
    // the buttons would repaint without end and this count would grow with each round.
    EXPECT_EQ(paints, 0);
}

TEST(Buttons, LabelButtonsCentreIconAndTextTogether) {
    QTemporaryDir dir;
    const QString strip = WriteStrip(dir);
    struct Case {
        const char* what;
        std::unique_ptr<QWidget> button;
        QSize size;
        QSize icon;
        bool under;
    };
    Case cases[] = {
        {"beside", std::make_unique<TextBesideIconButton>(strip, "Beside the icon"), QSize(201, 51), QSize(32, 32),
         false},
        {"under", std::make_unique<TextUnderIconButton>(strip, "Under"), QSize(121, 81), QSize(22, 22), true},
        {"beside, narrow", std::make_unique<TextBesideIconButton>(strip, "A text wider than the button"),
         QSize(60, 40), QSize(32, 32), false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.button->resize(c.size);
        c.button->show();
        Grab(c.button.get());
        QLabel* icon = IconOf(c.button.get());
        QLabel* text = TextOf(c.button.get());
        const QFontMetrics metrics = text->fontMetrics();
        // The expected sizes come from the label's own font metrics, so the test holds with
        // whatever font the platform provides.
        const int tw = metrics.horizontalAdvance(text->text()), th = metrics.height();
        const int w = c.size.width(), h = c.size.height();
        EXPECT_EQ(icon->size(), c.icon);
        const int iw = c.icon.width(), ih = c.icon.height();
        if (c.under) {
            // Icon, a gap of 6 and text form one stack, centred vertically as a block, while each
            // is centred horizontally by itself. With a width of 121 the icon starts at (121 - 22)
            // / 2 = 49, the half pixel being dropped.
            EXPECT_EQ(icon->pos(), QPoint((w - iw) / 2, (h - ih - th - 6) / 2));
            EXPECT_EQ(text->pos(), QPoint((w - tw) / 2, (h - ih - th - 6) / 2 + ih + 6));
        } else {
            // Icon, a gap of 14 and text form one row, centred as a whole. In the narrow case the
            // start is negative: with a text 100 wide it is (60 - 32 - 100 - 14) / 2 = -43, and
            // the text begins at 3. The row overflows on both sides and is not pushed to the left
            // edge.
            EXPECT_EQ(icon->pos(), QPoint((w - iw - tw - 14) / 2, (h - ih) / 2));
            EXPECT_EQ(text->pos(), QPoint((w - iw - tw - 14) / 2 + iw + 14, (h - th) / 2));
        }
        EXPECT_EQ(text->size(), QSize(tw, th));  // the whole text shows
    }
}

// ---------------------------------------------------------------- drop-down button

namespace {

// The picture is a row of 23-pixel cells, sampled at their centres: cell 0 at x = 11 and cell 1 at
// x = 34, both at y = 11.
QRgb ArrowCell(int i) { return QImage(":/skin/combox_arrow.png").pixel(i * 23 + 11, 11); }

// A drop-down button in a window of its own at (40, 30).
struct DropDown {
    QWidget window;
    ToolButton* button;
    explicit DropDown(bool withMenu) {
        window.resize(300, 200);
        button = new ToolButton("Choose", withMenu, &window);
        // The tests below count on this size: 150 wide puts the arrow square at columns 127 to
        // 149, and 34 high makes y = 17 in at() the middle row.
        button->setGeometry(40, 30, 150, 34);
        if (withMenu) button->menu()->addAction("first");
        ShowActive(&window);
    }
    QWindow* handle() { return window.windowHandle(); }
    QPoint at(int x) { return button->pos() + QPoint(x, 17); }  // x in the button
};

struct Arrow {
    QRgb square;     // the middle of the arrow square
    QRgb separator;  // the 2-pixel column left of the arrow
};

Arrow ArrowSeen(ToolButton* button) {
    const QImage shot = Grab(button);
    const int w = button->width(), h = button->height();
    // The arrow square sits at the right edge, centred vertically. For 150 x 34 its middle is
    // (138, 16) and the separator is sampled at (124, 17).
    return {shot.pixel(w - 23 + 11, (h - 23) / 2 + 11), shot.pixel(w - 26, h / 2)};
}

}  // namespace

TEST(Buttons, TheDropDownMenuOpensOnlyFromTheArrowUnderIt) {
    struct Case {
        int x;  // of the press, in the button
        bool opens;
    } cases[] = {{150 - 23, true}, {149, true}, {150 - 24, false}, {5, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        DropDown d(true);
        QSignalSpy clicks(d.button, &QAbstractButton::clicked);
        bool shown = false;
        QPoint where;
        Arrow whileOpen{};
        // Queued before the press, because the press does not return while the menu is open and
        // only its nested event loop can run this. Without the close() at the end the test would
        // hang there.
        QTimer::singleShot(0, d.button, [&] {
            QMenu* menu = d.button->menu();
            shown = menu->isVisible();
            where = menu->pos();
            whileOpen = ArrowSeen(d.button);
            menu->close();
        });
        QTest::mousePress(d.handle(), Qt::LeftButton, {}, d.at(c.x));  // returns once the menu has closed
        QTest::mouseRelease(d.handle(), Qt::LeftButton, {}, d.at(c.x));
        // Where no menu opens, this is the last chance for the timer to run and find the menu
        // hidden. The lambda writes to locals by reference, so it has to run before they go out of
        // scope.
        QApplication::processEvents();
        EXPECT_EQ(shown, c.opens);
        // A press that opens the menu uses up the click: the release after it emits nothing.
        // Elsewhere press and release count as one normal click.
        EXPECT_EQ(clicks.count(), c.opens ? 0 : 1);
        if (c.opens) {
            // The menu hangs from the button's bottom edge, y = 34, with its left side at x = 126,
            // one pixel before the arrow square. The position is global, hence the mapping.
            EXPECT_EQ(where, d.button->mapToGlobal(QPoint(0, 0)) + QPoint(150 - 24, 34));
            // While pressed: the first cell with the separator.
            EXPECT_EQ(whileOpen.square, ArrowCell(0));
            EXPECT_EQ(QColor(whileOpen.separator), QColor(61, 64, 69));
        }
        EXPECT_NE(QColor(ArrowSeen(d.button).separator), QColor(61, 64, 69));  // no longer pressed
    }
}

TEST(Buttons, TheArrowShowsItsCellsAndSeparatorByState) {
    DropDown d(true);
    Arrow normal = ArrowSeen(d.button);
    EXPECT_EQ(normal.square, ArrowCell(0));
    EXPECT_NE(QColor(normal.separator), QColor(61, 64, 69));
    // Through the cursor, so that the window system's enter events follow.
    QTest::mouseMove(d.button, QPoint(20, 17));
    // The hover checks mean nothing unless Qt registers the pointer over the button, so the test
    // stops here if it doesn't. The point (20, 17) is far from the arrow: hovering anywhere on the
    // button lights it.
    ASSERT_TRUE(d.button->underMouse());
    Arrow over = ArrowSeen(d.button);
    EXPECT_EQ(over.square, ArrowCell(1));
    EXPECT_EQ(QColor(over.separator), QColor(61, 64, 69));
    QCursor::setPos(QPoint(790, 590));  // away from the windows of later tests

    DropDown plain(false);
    const QImage shot = Grab(plain.button);
    // Without a menu no arrow may be drawn anywhere, so every pixel is searched for the two cell
    // colours. ASSERT ends the test at the first hit instead of reporting up to 5100 pixels one by
    // one.
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            ASSERT_NE(shot.pixel(x, y), ArrowCell(0));
            ASSERT_NE(shot.pixel(x, y), ArrowCell(1));
        }
}

// ---------------------------------------------------------------- small controls

TEST(Controls, AnElidedLabelKeepsItsShortenedText) {
    struct Case {
        Qt::TextElideMode mode;
        bool atEnd;
    } cases[] = {{Qt::ElideRight, true}, {Qt::ElideLeft, false}};
    const QString full = "A text far too long for a narrow label";
    for (const auto& c : cases) {
        KYRElidedLabel label(full);
        label.setElideMode(c.mode);
        label.setFixedWidth(80);
        label.show();
        // Painting replaces the label's text with the shortened one, so text() is read only after
        // a grab. The full text is then gone from the label, which is why widening it to 600
        // brings nothing back.
        Grab(&label);
        const QString shown = label.text();
        EXPECT_NE(shown, full);
        // U+2026 is the single ellipsis character, not three dots; its side shows which end was
        // cut.
        EXPECT_TRUE(c.atEnd ? shown.endsWith(QChar(0x2026)) : shown.startsWith(QChar(0x2026))) << shown.toStdString();
        EXPECT_LE(label.fontMetrics().horizontalAdvance(shown), 80);
        label.setFixedWidth(600);
        Grab(&label);
        EXPECT_EQ(label.text(), shown);  // not restored
    }
    KYRElidedLabel fits("Short");
    fits.setFixedWidth(200);
    fits.show();
    Grab(&fits);
    EXPECT_EQ(fits.text(), "Short");
}

TEST(Controls, TheSpinBoxStepsButCannotBeTypedInto) {
    KYRSpinBox spin;
    spin.setRange(0, 10);
    ShowActive(&spin);
    // 7 lies within the range, so a box that accepted typing would now hold it. The value staying
    // 0 is due to the refused key and not to the limits.
    QTest::keyClicks(&spin, "7");
    EXPECT_EQ(spin.value(), 0);
    QTest::keyClick(&spin, Qt::Key_Up);
    EXPECT_EQ(spin.value(), 1);
    EXPECT_EQ(spin.contextMenuPolicy(), Qt::NoContextMenu);
}

TEST(Controls, TheIconButtonCentresItsIcon) {
    // An even size, an odd one and one with no room to spare. 40 x 30 and 41 x 31 both put the
    // icon at (11, 6), since the halves are rounded down, and 18 x 18 puts it at (0, 0).
    for (QSize size : {QSize(40, 30), QSize(41, 31), QSize(18, 18)}) {
        IconButton button(":/skin/icon.png");
        button.resize(size);
        // Qt holds back the resize event of a hidden widget until it is shown, so the icon's place
        // is read only after this.
        button.show();
        QLabel* icon = button.findChild<QLabel*>();
        EXPECT_EQ(icon->geometry(), QRect((size.width() - 18) / 2, (size.height() - 18) / 2, 18, 18));
    }
}
