// The floating strips: the export progress strip centred over its parent by
// both real sizes, the progress bar and wait dialogs at their offsets, and
// what each does without a parent. Parents are top-level windows placed
// with move(), as the window system would place them.
#include "player/widgets/downloadprocessdlg.h"
#include "player/widgets/kyrcontrols.h"
#include "player/widgets/progressdlgs.h"
#include "tests/player/widgets/widgetapp.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMovie>
#include <QPointer>
#include <QProgressBar>
#include <QTest>
#include <QTranslator>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Gives each test a visible top-level window at a known place. The position is checked here,
// before a dialog is measured against it, so a window that did not land at `at` shows up as its
// own failure. The caller owns the window. Tests that keep the dialog on the stack declare it
// after this pointer, so the dialog is destroyed first and the parent never tries to delete it as
// a child.
std::unique_ptr<QWidget> Parent(QPoint at, QSize size) {
    auto parent = std::make_unique<QWidget>();
    parent->resize(size);
    parent->move(at);
    parent->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(parent.get()));
    EXPECT_EQ(parent->pos(), at);
    return parent;
}

// Returns once the dialog is exposed or the wait times out, so that size and position are read
// after the work done at showing.
template <class Dialog>
void ShowDialog(Dialog& dialog) {
    dialog.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
}

}  // namespace

// The expected place is worked out from the strip's size as read after showing, because the layout
// may change its height then; only the width is fixed, at 450.
TEST(Strips, ProgressStripIsCentredOverItsParentByBothRealSizes) {
    struct Case {
        QPoint at;
        QSize size;
    } cases[] = {
        {{100, 50}, {1000, 700}},
        {{100, 50}, {1001, 701}},  // odd differences: halves rounded toward zero
        {{300, 200}, {301, 21}},   // smaller than the strip: negative halves, toward zero too
        {{-40, 7}, {640, 480}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size.width());
        auto parent = Parent(c.at, c.size);
        DownloadProcessDlg strip(parent.get());
        ShowDialog(strip);
        const QSize own = strip.size();
        EXPECT_EQ(own.width(), 450);
        const int dx = (c.size.width() - own.width()) / 2, dy = (c.size.height() - own.height()) / 2;
        EXPECT_EQ(strip.pos(), c.at + QPoint(dx, dy));
    }
    // The figures of a 1000 x 700 parent at (100, 50) written out, for the
    // strip's real height.
    auto parent = Parent({100, 50}, {1000, 700});
    DownloadProcessDlg strip(parent.get());
    ShowDialog(strip);
    // x is 100 + (1000 - 450) / 2 = 375. This does not repeat the formula of the loop above for x,
    // so a mistake shared by that formula and the dialog would still show.
    EXPECT_EQ(strip.pos(), QPoint(375, 50 + (700 - strip.height()) / 2));
}

TEST(Strips, WithoutParentTheDialogsStayWhereTheyArePut) {
    DownloadProcessDlg strip(nullptr);
    CProgressBarDlg bar;
    CWaitDlg wait;
    for (QDialog* d : std::initializer_list<QDialog*>{&strip, &bar, &wait}) {
        SCOPED_TRACE(d->metaObject()->className());
        d->move(37, 41);
        d->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(d));
        EXPECT_EQ(d->pos(), QPoint(37, 41));
        d->hide();
        d->show();  // and again when shown again
        EXPECT_EQ(d->pos(), QPoint(37, 41));
    }
}

TEST(Strips, ProgressStripShowsItsMessageAndValue) {
    auto parent = Parent({0, 0}, {800, 600});
    DownloadProcessDlg strip(parent.get());
    EXPECT_EQ(strip.objectName(), QString("DownloadProcessDlgClass"));
    EXPECT_TRUE(strip.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(strip.windowTitle(), QString("DownloadProcessDlg"));
    auto* message = strip.findChild<QLabel*>("message");
    auto* bar = strip.findChild<QProgressBar*>("progressBar");
    auto* layout = strip.findChild<QVBoxLayout*>("verticalLayout");
    // Stops the test before a missing child is dereferenced; the three are looked up by object
    // name, so renaming one in the dialog ends here.
    ASSERT_TRUE(message && bar && layout);
    EXPECT_EQ(message->text(), QString::fromUtf8("正在下载..."));
    EXPECT_EQ(layout->spacing(), 6);
    EXPECT_EQ(layout->contentsMargins(), QMargins(11, 11, 11, 11));
    EXPECT_EQ(layout->indexOf(message), 0);
    EXPECT_EQ(layout->indexOf(bar), 1);
    EXPECT_FALSE(bar->isTextVisible());
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(strip.size(), QSize(450, 30));  // before the layout has its say at showing
    strip.setText("IDS_DOWNLOADING");
    strip.setValue(42);
    EXPECT_EQ(message->text(), QString("IDS_DOWNLOADING"));
    EXPECT_EQ(bar->value(), 42);
    strip.setValue(125);  // past the end: Qt keeps the value
    EXPECT_EQ(bar->value(), 42);
}

namespace {

// Translates the strip's two texts, to show which texts it asks for.
class StripTranslator : public QTranslator {
public:
    // A null string means "no translation", and Qt then falls back to the source text. A text
    // asked for under another context or with other wording would thus stay untranslated and fail
    // the test.
    QString translate(const char* context, const char* source, const char*, int) const override {
        if (QByteArray(context) != "DownloadProcessDlgClass") return QString();
        if (QString::fromUtf8(source) == QString::fromUtf8("正在下载...")) return "Downloading now";
        if (QByteArray(source) == "DownloadProcessDlg") return "Export";
        return QString();
    }
    // A QTranslator that has loaded no file counts as empty; this one answers from code, so it has
    // to say otherwise.
    bool isEmpty() const override { return false; }
};

}  // namespace

TEST(Strips, ProgressStripTextsAreTranslatedInTheirContext) {
    StripTranslator translator;
    QCoreApplication::installTranslator(&translator);
    DownloadProcessDlg strip(nullptr);
    // The translator is gone before the texts are read, so they must have been fetched during
    // construction.
    QCoreApplication::removeTranslator(&translator);
    EXPECT_EQ(strip.windowTitle(), QString("Export"));
    EXPECT_EQ(strip.findChild<QLabel*>("message")->text(), QString("Downloading now"));
}

// The bar's offset is (-225, -15), minus half of its 450 x 30, which centres it on the parent's
// top left corner: 200 - 225 = -25 and 100 - 15 = 85. The wait dialog's offset is (125, 78).
TEST(Strips, BarAndWaitDialogsFloatAtTheirOffsets) {
    auto parent = Parent({200, 100}, {640, 480});
    CProgressBarDlg bar(parent.get(), Qt::Tool);
    CWaitDlg wait(parent.get(), Qt::Tool);
    for (QDialog* d : std::initializer_list<QDialog*>{&bar, &wait}) {
        EXPECT_TRUE(d->windowFlags() & Qt::FramelessWindowHint);
        EXPECT_EQ(d->windowType(), Qt::Tool);
    }
    EXPECT_EQ(bar.size(), QSize(450, 30));
    EXPECT_EQ(wait.size(), QSize(56, 56));
    ShowDialog(bar);
    ShowDialog(wait);
    EXPECT_EQ(bar.pos(), QPoint(-25, 85));
    EXPECT_EQ(wait.pos(), QPoint(325, 178));
    parent->move(260, 140);  // they follow the parent when shown again
    // Showing a visible widget does nothing in Qt, so both are hidden first to make the next show
    // place them afresh.
    bar.hide();
    wait.hide();
    ShowDialog(bar);
    ShowDialog(wait);
    EXPECT_EQ(bar.pos(), QPoint(35, 125));
    EXPECT_EQ(wait.pos(), QPoint(385, 218));
}

TEST(Strips, BarFillsItsDialogWhileThePictureKeepsItsSquare) {
    CProgressBarDlg bar;
    auto* progress = bar.findChild<QProgressBar*>();
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->minimum(), 0);
    EXPECT_EQ(progress->maximum(), 100);
    EXPECT_EQ(progress->value(), 0);
    bar.setValue(64);
    EXPECT_EQ(progress->value(), 64);
    CWaitDlg wait;
    auto* picture = wait.findChild<KYRLabel*>();
    ASSERT_TRUE(picture);
    // The first two heights, 30 and 44, are less than the picture's 56, so it must keep its square
    // even where the dialog cuts it off. From the second size on, the dialogs are resized while
    // visible.
    for (QSize size : {QSize(450, 30), QSize(300, 44), QSize(120, 90)}) {
        bar.resize(size);
        wait.resize(size);
        ShowDialog(bar);
        ShowDialog(wait);
        EXPECT_EQ(progress->geometry(), QRect(QPoint(0, 0), size));
        EXPECT_EQ(picture->geometry(), QRect(0, 0, 56, 56));
    }
}

TEST(Strips, TheWaitingAnimationRunsFromConstructionAndGoesWithTheParent) {
    auto parent = std::make_unique<QWidget>();
    auto* wait = new CWaitDlg(parent.get());
    // QPointer turns null when its object is deleted, which lets the end of the test ask about
    // objects that are gone; the plain `wait` dangles by then.
    QPointer<QMovie> movie = wait->findChild<QMovie*>();
    QPointer<CWaitDlg> dialog = wait;
    ASSERT_TRUE(movie);
    EXPECT_EQ(movie->fileName(), QString(":/skin/wait.gif"));
    EXPECT_TRUE(movie->isValid());
    EXPECT_EQ(movie->state(), QMovie::Running);  // not shown, and running
    EXPECT_EQ(wait->findChild<KYRLabel*>()->movie(), movie.data());
    const int first = movie->currentFrameNumber();
    // The wait runs the event loop, which the movie's timer needs to advance; any frame other than
    // the first one seen will do, within five seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return movie->currentFrameNumber() != first; }, 5000));
    parent.reset();
    EXPECT_TRUE(dialog.isNull());
    EXPECT_TRUE(movie.isNull());
}
