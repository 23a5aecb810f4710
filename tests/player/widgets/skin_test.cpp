// The compiled-in skin: the style sheet parses without a word from Qt over
// every control it styles and names only pictures that exist; the pictures
// have the shapes their users cut them by; the waiting animation decodes in
// Qt and in ffmpeg; and every language key of the widget set has an English
// text.
#include "common/qt/languagemanager.h"
#include "player/widgets/calendar.h"
#include "player/widgets/downloaddlg.h"
#include "player/widgets/downloadprocessdlg.h"
#include "player/widgets/kyrcombobox.h"
#include "player/widgets/kyrcontrols.h"
#include "player/widgets/progressdlgs.h"
#include "player/widgets/timeedits.h"
#include "tests/player/widgets/widgetapp.h"
#include "tests/support/command.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QMovie>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>
#include "tests/support/languagekeys.h"

#include <gtest/gtest.h>
#include <set>

namespace {

QString Sheet() {
    QFile file(":/skin/qss/stylesheet.css");
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QString::fromUtf8(file.readAll());
}

// What Qt says while a call runs.
QStringList Messages(const std::function<void()>& call) {
    static QStringList* sink = nullptr;
    QStringList said;
    sink = &said;
    QtMessageHandler old = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        // The offscreen platform's notes on what it cannot do are not about the sheet.
        if (!text.startsWith("This plugin does not support")) sink->append(text);
    });
    call();
    qInstallMessageHandler(old);
    sink = nullptr;
    return said;
}

// Every control the sheet styles, shown so that it is polished and painted.
void ShowEveryControl() {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* combo = new KYRComboBox;
    combo->addItems({"one", "two"});
    auto* tree = new QTreeWidget;
    tree->addTopLevelItem(new QTreeWidgetItem(QStringList{"row"}));
    auto* check = new KYRCheckBox("check");
    check->setChecked(true);
    auto* disabled = new KYRButton("disabled");
    disabled->setEnabled(false);
    for (QWidget* w : std::initializer_list<QWidget*>{
             new KYRLabel("label"), new KYRLineEdit("edit"), new KYRButton("button"), new KYRPushButton("push"),
             disabled, check, new KYRCheckBox("unchecked"), combo, new KYRListView, new KYRSlider(Qt::Horizontal),
             new MYQTimeEdit, new KYRDateTimeEdit, new MyQCalendarWidget, new KYRCalendarWidget, tree,
             new QProgressBar})
        layout->addWidget(w);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.grab();
    combo->showPopup();
    combo->view()->grab();
    combo->hidePopup();
    KYRMenu menu;
    menu.addAction("action");
    menu.addSeparator();
    menu.popup(QPoint(10, 10));
    menu.grab();
    menu.close();
    DownloadProcessDlg strip(&window);
    strip.show();
    strip.grab();
    CWaitDlg wait(&window);
    wait.show();
    wait.grab();
    CDownloadVideoDlg video;
    video.SetTimeVisible(true);
    video.show();
    video.grab();
    QMessageBox box(QMessageBox::Critical, "title", "text", QMessageBox::Ok);
    box.show();
    box.grab();
}

}  // namespace

TEST(Skin, TheSheetParsesSilentlyOverEveryControl) {
    const QString sheet = Sheet();
    ASSERT_FALSE(sheet.isEmpty());
    // The capture hears Qt when a sheet is broken.
    QStringList broken = Messages([] {
        qApp->setStyleSheet("KYRLabel { color: ");
        KYRLabel label("x");
        label.show();
        label.grab();
    });
    EXPECT_FALSE(broken.isEmpty());
    QStringList said = Messages([&] {
        qApp->setStyleSheet(sheet);
        ShowEveryControl();
    });
    EXPECT_TRUE(said.isEmpty()) << said.join("\n").toStdString();
    qApp->setStyleSheet(QString());
}

TEST(Skin, TheSheetNamesOnlyPicturesThatExist) {
    const QString sheet = Sheet();
    QRegularExpression url(R"(url\(([^)]*)\))");
    int named = 0;
    for (auto m = url.globalMatch(sheet); m.hasNext();) {
        const QString path = m.next().captured(1).trimmed();
        SCOPED_TRACE(path.toStdString());
        EXPECT_TRUE(path.startsWith(":/skin/"));
        EXPECT_FALSE(QImage(path).isNull());
        ++named;
    }
    EXPECT_GT(named, 0);
    // Menus are translucent outside what the sheet paints: it paints their
    // background.
    EXPECT_TRUE(QRegularExpression(R"(KYRMenu\s*\{[^}]*background-color)").match(sheet).hasMatch());
}

TEST(Skin, PicturesHaveTheShapesTheirUsersCutThemBy) {
    struct Case {
        const char* path;
        QSize size;
    } cases[] = {
        {":/skin/combox_arrow.png", {46, 23}},     {":/skin/tree_selected_l.png", {14, 36}},
        {":/skin/tree_selected_m.png", {14, 36}}, {":/skin/tree_selected_r.png", {14, 36}},
        {":/skin/tree_hover_l.png", {14, 36}},    {":/skin/tree_hover_m.png", {14, 36}},
        {":/skin/tree_hover_r.png", {14, 36}},
    };
    for (const auto& c : cases) {
        QImage image(c.path);
        EXPECT_EQ(image.size(), c.size) << c.path;
    }
    // The arrow strip's two cells differ (normal, under the pointer); the
    // band's caps mirror each other around an opaque middle.
    QImage arrows(":/skin/combox_arrow.png");
    EXPECT_NE(arrows.copy(0, 0, 23, 23), arrows.copy(23, 0, 23, 23));
    QImage left = QImage(":/skin/tree_selected_l.png").convertToFormat(QImage::Format_ARGB32);
    QImage right = QImage(":/skin/tree_selected_r.png").convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(left.mirrored(true, false), right);
    QImage middle = QImage(":/skin/tree_selected_m.png").convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(qAlpha(middle.pixel(7, 18)), 255);
    EXPECT_LT(qAlpha(left.pixel(0, 0)), 255);  // a rounded corner
}

TEST(Skin, TheWaitingPictureIsAnimatedAndDecodesElsewhereToo) {
    QMovie movie(":/skin/wait.gif");
    ASSERT_TRUE(movie.isValid());
    EXPECT_GT(movie.frameCount(), 1);
    EXPECT_EQ(movie.loopCount(), -1);  // for ever
    std::set<QByteArray> distinct;
    for (int i = 0; i < movie.frameCount(); ++i) {
        ASSERT_TRUE(movie.jumpToFrame(i));
        QImage frame = movie.currentImage().convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(frame.size(), QSize(56, 56));
        EXPECT_GT(movie.nextFrameDelay(), 0);
        distinct.insert(QByteArray(reinterpret_cast<const char*>(frame.constBits()), int(frame.sizeInBytes())));
    }
    EXPECT_EQ(int(distinct.size()), movie.frameCount());

    // ffmpeg's decoder reads the same frames from the file the skin was
    // compiled from.
    const char* dir = std::getenv("VELARO_SKIN_DIR");
    ASSERT_TRUE(dir);
    const std::string gif = std::string(dir) + "/wait.gif";
    int status = -1;
    std::string out = testsupport::RunCommand(
        "ffprobe -v error -count_frames -select_streams v -show_entries stream=width,height,nb_read_frames "
        "-of default=noprint_wrappers=1 " + testsupport::Quote(gif), &status);
    ASSERT_EQ(status, 0) << out;
    auto fields = testsupport::ParseKeyValues(out);
    EXPECT_EQ(fields["width"], "56");
    EXPECT_EQ(fields["height"], "56");
    EXPECT_EQ(fields["nb_read_frames"], std::to_string(movie.frameCount()));
    // Each of ffmpeg's frames is one of Qt's.
    std::string md5s = testsupport::RunCommand("ffmpeg -v error -i " + testsupport::Quote(gif) +
                                                   " -f framemd5 -pix_fmt bgra -", &status);
    ASSERT_EQ(status, 0);
    std::set<std::string> qtSums;
    for (const QByteArray& frame : distinct)
        qtSums.insert(QCryptographicHash::hash(frame, QCryptographicHash::Md5).toHex().toStdString());
    int compared = 0;
    for (const std::string& line : testsupport::Lines(md5s)) {
        if (line.empty() || line[0] == '#') continue;
        const std::string sum = line.substr(line.find_last_of(' ') + 1);
        EXPECT_TRUE(qtSums.count(sum)) << line;
        ++compared;
    }
    EXPECT_EQ(compared, movie.frameCount());
}

TEST(Skin, EveryLanguageKeyOfTheWidgetSetHasAnEnglishText) {
    // The keys the widget set's sources ask for, and the one the main window
    // puts into the progress strip.
    std::set<std::string> keys = testsupport::LanguageKeysIn(QString(VELARO_SOURCE_DIR) + "/player/widgets");
    keys.insert("IDS_DOWNLOADING");
    EXPECT_GE(keys.size(), 12u);
    kyr::LanguageManager language;
    ASSERT_TRUE(language.load(1033, QString(VELARO_SOURCE_DIR) + "/player", "English (United States).ini"));
    for (const std::string& k : keys) EXPECT_FALSE(language.text(k.c_str()).trimmed().isEmpty()) << k;
}
