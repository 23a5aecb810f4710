// The download dialogs: their layout and focus order, the download folder
// (chosen, made, saved and offered again; Python's configparser reads the
// saved setting back), their error boxes (found by a timer, as a user finds
// them), browsing, and the export request made of a recording of either
// card layout (Python's zoneinfo for local clock times).
#include "common/env/inifile.h"
#include "common/text/convert.h"
#include "player/widgets/downloaddlg.h"
#include "player/widgets/kyrcontrols.h"
#include "tests/common/text/time_zones.h"
#include "tests/player/widgets/widgetapp.h"
#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTest>
#include <QTimeEdit>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

using widgettest::ModalSeen;
using widgettest::WithModals;

namespace {

// A home folder of the test's own with an empty Documents folder, and no
// XDG settings, so that the documents folder is <home>/Documents and the
// per-user files lie under <home>/.local/share. Made once per process: the
// per-user configuration keeps the file it found first.
const std::string& Home() {
    // Has to run before anything asks for the per-user configuration, since the path found then
    // stays for the whole process. The folder is a static, so it lasts until the process ends and
    // is shared by the tests, which clean up inside it.
    static testsupport::TempDir dir("velaro-home");
    static bool ready = [] {
        ::setenv("HOME", dir.path().c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_DATA_HOME");
        std::filesystem::create_directory(dir.file("Documents"));
        return true;
    }();
    (void)ready;
    return dir.path();
}

// Narrows the path character by character, which is right as long as it is plain ASCII, as under
// the test's own home folder.
std::string UserIniPath() {
    const std::wstring& path = kyr::IniFile::userIni().path();
    return std::string(path.begin(), path.end());
}

// The saved download folder as Python's configparser reads it; "<none>"
// without one.
std::string SavedFolder() {
    // RawConfigParser leaves percent signs alone, and optionxform = str keeps the key's capitals,
    // which would otherwise be lowered. The fallback covers a missing file, section and key alike,
    // as read() skips files it cannot find. Writing bytes makes the output UTF-8 whatever the
    // locale.
    std::string out = testsupport::PythonOutput(
        "import configparser, sys\n"
        "c = configparser.RawConfigParser()\n"
        "c.optionxform = str\n"
        "c.read(sys.argv[1], encoding='utf-8')\n"
        "sys.stdout.buffer.write(c.get('CONFIG', 'DownloadDirectory', fallback='<none>').encode('utf-8'))\n",
        {UserIniPath()});
    return out;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The dialogs show the string keys themselves as texts here, so a key finds its button. With no
// match the test is marked as failed and null comes back.
KYRButton* Button(QWidget* dialog, const char* key) {
    for (KYRButton* b : dialog->findChildren<KYRButton*>())
        if (b->text() == QLatin1String(key)) return b;
    ADD_FAILURE() << "no button " << key;
    return nullptr;
}

// The type picks out the folder field in the video dialog too: the editors inside its time edits
// are plain QLineEdits.
KYRLineEdit* FolderEdit(QWidget* dialog) { return dialog->findChild<KYRLineEdit*>(); }

// Presses OK; the boxes that came up.
std::vector<ModalSeen> PressOk(QDialog* dialog) {
    // A message box run by the click keeps mouseClick from returning until it is closed, so the
    // click has to happen inside WithModals. An empty result means that OK raised no box.
    return WithModals([&] { QTest::mouseClick(Button(dialog, "IDCS_OK"), Qt::LeftButton); });
}

class Folders : public ::testing::Test {
protected:
    // Home() comes first, as UserIniPath() fixes the configuration's path on first use. Then the
    // setting and the contents of Documents are removed, so that no test sees a folder saved or
    // made by the one before; removing a file that is not there is no error.
    void SetUp() override {
        m_home = Home();
        QCoreApplication::setApplicationName("Velaro");
        std::filesystem::remove(UserIniPath());
        for (const auto& e : std::filesystem::directory_iterator(m_home + "/Documents"))
            std::filesystem::remove_all(e.path());
    }

    std::string m_home;
};

// Both dialogs, so that each case runs on each.
template <class F>
void ForBothDialogs(F check) {
    {
        // Each dialog lives in its own block, so the first is gone before the second is built, and
        // the second starts with whatever setting the first one saved. A fatal assertion in
        // `check` leaves only that call: the other dialog is still tried.
        SCOPED_TRACE("pictures");
        CDownloadPicDlg dialog;
        check(static_cast<QDialog*>(&dialog));
    }
    {
        SCOPED_TRACE("video");
        CDownloadVideoDlg dialog;
        check(static_cast<QDialog*>(&dialog));
    }
}

}  // namespace

TEST_F(Folders, DialogsLayOutTheirControlsBySize) {
    // For example, x = -150 in a dialog 470 wide is 320, and 550 once it is 700 wide; y = -45 is
    // 80 at a height of 125 and 215 at 260. So negative places follow the right and bottom edges,
    // while positive ones stay put. The height of 30 is common to all rows.
    struct Row {
        const char* key;  // a label's or button's text
        int x, y, w;      // negative x, y: from the right and bottom
    };
    const Row pictures[] = {{"IDCS_PATH", 15, 35, 45},
                            {"IDCS_DEVICE_BROWSER", 395, 35, 60},
                            {"IDCS_OK", -150, -45, 60},
                            {"IDCS_CANCEL", -75, -45, 60}};
    const Row video[] = {{"IDCS_START_TIME", 25, 25, 75}, {"IDCS_END_TIME", 280, 25, 75},
                         {"IDCS_PATH", 25, 65, 45},       {"IDCS_DEVICE_BROWSER", 395, 65, 60},
                         {"IDCS_OK", -170, -40, 60},      {"IDCS_CANCEL", -85, -40, 60}};
    auto check = [](QDialog* dialog, const auto& rows, QSize first, QRect edit) {
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        EXPECT_EQ(dialog->size(), first);
        EXPECT_TRUE(dialog->isWindow());
        // A parent is passed to the constructor below, yet the dialog has none, so it is not freed
        // with that widget.
        EXPECT_EQ(dialog->parentWidget(), nullptr);
        EXPECT_FALSE(dialog->windowFlags() & Qt::WindowContextHelpButtonHint);
        for (QSize size : {first, QSize(700, 260)}) {
            dialog->resize(size);
            // Lets the dialog handle the new size before the places of its controls are read.
            QApplication::processEvents();
            EXPECT_EQ(FolderEdit(dialog)->geometry(), edit);
            for (const auto& r : rows) {
                SCOPED_TRACE(r.key);
                QWidget* w = nullptr;
                // Rows name labels and buttons alike, so both kinds are tried for the text in one
                // pass.
                for (QWidget* c : dialog->findChildren<QWidget*>()) {
                    if (auto* l = qobject_cast<QLabel*>(c); l && l->text() == QLatin1String(r.key)) w = c;
                    if (auto* b = qobject_cast<QPushButton*>(c); b && b->text() == QLatin1String(r.key)) w = c;
                }
                ASSERT_TRUE(w);
                const int x = r.x < 0 ? size.width() + r.x : r.x, y = r.y < 0 ? size.height() + r.y : r.y;
                EXPECT_EQ(w->geometry(), QRect(x, y, r.w, 30));
            }
        }
    };
    QWidget parent;
    CDownloadPicDlg pic(&parent, Qt::Tool);
    check(&pic, pictures, QSize(470, 125), QRect(60, 35, 325, 30));
    CDownloadVideoDlg vid(&parent, Qt::Tool);
    check(&vid, video, QSize(480, 150), QRect(70, 65, 315, 30));
    // findChildren lists siblings in the order of the dialog's child list; the places checked here
    // confirm that the start time comes first, which TimeEdits() relies on.
    auto edits = vid.findChildren<QTimeEdit*>();
    ASSERT_EQ(edits.size(), 2);
    EXPECT_EQ(edits[0]->geometry(), QRect(100, 25, 100, 30));
    EXPECT_EQ(edits[1]->geometry(), QRect(355, 25, 100, 30));
}

TEST_F(Folders, TabGoesFromTheFolderToBrowseOkAndCancel) {
    ForBothDialogs([](QDialog* dialog) {
        widgettest::ShowActive(dialog);
        FolderEdit(dialog)->setFocus();
        std::vector<QWidget*> order{FolderEdit(dialog)};
        // Four Tabs from the folder field must end on it again: that closes the circle and shows
        // that nothing else, such as the video dialog's time edits, takes part in it. Each key
        // goes to whatever has the focus by then.
        for (int i = 0; i < 4; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order.push_back(QApplication::focusWidget());
        }
        std::vector<QWidget*> want{FolderEdit(dialog), Button(dialog, "IDCS_DEVICE_BROWSER"),
                                   Button(dialog, "IDCS_OK"), Button(dialog, "IDCS_CANCEL"), FolderEdit(dialog)};
        EXPECT_EQ(order, want);
    });
}

TEST_F(Folders, WithoutSettingTheDocumentsFolderIsOfferedMadeAndSaved) {
    const QString offered = Q(m_home + "/Documents/Velaro");
    ForBothDialogs([&](QDialog* dialog) {
        // The dialog is already built when this runs, so the removals clear the ground for what OK
        // has to make and save, not for the text offered.
        std::filesystem::remove_all(m_home + "/Documents/Velaro");
        std::filesystem::remove(UserIniPath());
        EXPECT_EQ(FolderEdit(dialog)->text(), offered);
        dialog->show();
        EXPECT_TRUE(PressOk(dialog).empty());
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_TRUE(std::filesystem::is_directory(m_home + "/Documents/Velaro"));
        EXPECT_EQ(SavedFolder(), m_home + "/Documents/Velaro");
    });
    // A folder saved by one dialog is offered at once by the next.
    const std::string chosen = m_home + "/Documents/elsewhere";
    {
        CDownloadPicDlg dialog;
        FolderEdit(&dialog)->setText(Q(chosen));
        dialog.show();
        EXPECT_TRUE(PressOk(&dialog).empty());
    }
    EXPECT_EQ(GetDownloadDirectory(), Q(chosen));
    ForBothDialogs([&](QDialog* dialog) { EXPECT_EQ(FolderEdit(dialog)->text(), Q(chosen)); });
}

// Only the last level of a path may be missing: "missing/below" is refused because "missing" is
// not there, and it must not be half made either. Each refusal has to leave the dialog open, the
// setting unwritten and the disk as it was.
TEST_F(Folders, FoldersThatCannotBeUsedAreRefusedAndNothingIsSaved) {
    testsupport::WriteFileText(m_home + "/Documents/a file", "x");
    struct Case {
        const char* what;
        std::string folder;
        const char* message;
    } cases[] = {
        {"empty", "", "IDCS_PATH_EMPTY"},
        {"two levels missing", m_home + "/Documents/missing/below", "IDCS_PATH_ERROR"},
        {"a file in the way", m_home + "/Documents/a file", "IDCS_PATH_ERROR"},
        // The window's check (a folder on the card): asked before anything is made.
        {"refused by the window", m_home + "/Documents/on the card", "IDCS_PATH_ERROR"},
    };
    const QString refused = Q(m_home + "/Documents/on the card");
    // True means refused. The check is set in every case but answers true for one path alone, so
    // the other rows fail for their own reasons.
    const DownloadFolderCheck check = [&refused](const QString& folder) { return folder == refused; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ForBothDialogs([&](QDialog* dialog) {
            // SetFolderCheck belongs to the two dialog classes and not to QDialog, so the cast
            // finds out which one this is.
            if (auto* video = qobject_cast<CDownloadVideoDlg*>(dialog)) video->SetFolderCheck(check);
            if (auto* pictures = qobject_cast<CDownloadPicDlg*>(dialog)) pictures->SetFolderCheck(check);
            FolderEdit(dialog)->setText(Q(c.folder));
            dialog->show();
            std::vector<ModalSeen> boxes = PressOk(dialog);
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].className, QString("QMessageBox"));
            EXPECT_EQ(boxes[0].title, QString("IDCS_ERROR"));
            EXPECT_EQ(boxes[0].text, QString(c.message));
            EXPECT_TRUE(dialog->isVisible());  // it stays open
            EXPECT_NE(dialog->result(), QDialog::Accepted);
            EXPECT_EQ(SavedFolder(), "<none>");
            EXPECT_FALSE(std::filesystem::exists(m_home + "/Documents/missing"));
            EXPECT_FALSE(std::filesystem::exists(m_home + "/Documents/on the card"));
        });
    }
}

TEST_F(Folders, FoldersAreUtf8AndAtMost259BytesForAVideo) {
    const std::string base = m_home + "/Documents/";
    const std::string unicode = base + "\u0417\u0430\u043f\u0438\u0441\u0438 \u5f55\u50cf";
    // Two bytes per letter: 260 bytes in far fewer characters.
    std::string tooLong = base;
    while (tooLong.size() + 2 <= 260) tooLong += "\u00e9";
    while (tooLong.size() < 260) tooLong += "a";
    std::string longest = tooLong;  // 259 bytes of whole letters
    // If the path ended in "a", dropping it leaves 259 bytes. If it ended in a letter of two
    // bytes, its second byte goes and the lead byte 0xC3 is left, half a letter; that goes as
    // well, and one "b" brings 258 back to 259.
    longest.pop_back();
    if (static_cast<unsigned char>(longest.back()) == 0xC3) longest.pop_back();
    while (longest.size() < 259) longest += "b";
    ASSERT_EQ(tooLong.size(), 260u);
    ASSERT_EQ(longest.size(), 259u);
    // Counted in characters this path would pass the limit, so a refusal shows that bytes are
    // counted.
    ASSERT_LT(QString::fromStdString(tooLong).size(), 259);

    {
        CDownloadVideoDlg dialog;
        FolderEdit(&dialog)->setText(Q(tooLong));
        dialog.show();
        std::vector<ModalSeen> boxes = PressOk(&dialog);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, QString("IDCS_PATH_ERROR"));
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_FALSE(std::filesystem::exists(tooLong));
        EXPECT_EQ(SavedFolder(), "<none>");
    }
    for (const std::string& folder : {unicode, longest}) {
        SCOPED_TRACE(folder);
        CDownloadVideoDlg dialog;
        FolderEdit(&dialog)->setText(Q(folder));
        dialog.show();
        EXPECT_TRUE(PressOk(&dialog).empty());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(std::filesystem::is_directory(folder));
        EXPECT_EQ(SavedFolder(), folder);
        CDownloadVideoDlg next;
        EXPECT_EQ(next.GetPath(), Q(folder));
        // Without a record there is no request at all; a zeroed one is enough to get the path out.
        RecordLogEntry entry{};
        next.SetRecordInfoV4(&entry);
        _download_video_info info;
        ASSERT_TRUE(next.GetDownloadInfo(&info));
        // Reads up to the terminator, so the longest folder must fit into the field with its
        // closing zero, neither cut nor run over.
        EXPECT_EQ(std::string(info.path), folder);
    }
    // Pictures go by the folder's name as it is: no limit there.
    CDownloadPicDlg pictures;
    FolderEdit(&pictures)->setText(Q(tooLong));
    pictures.show();
    EXPECT_TRUE(PressOk(&pictures).empty());
    EXPECT_EQ(pictures.GetPath(), Q(tooLong));
    EXPECT_EQ(SavedFolder(), tooLong);
}

TEST_F(Folders, BrowsingReplacesTheFolderUnlessCancelled) {
    const std::string chosen = m_home + "/Documents/chosen";
    std::filesystem::create_directory(chosen);
    ForBothDialogs([&](QDialog* dialog) {
        const QString before = Q(m_home + "/Documents");
        FolderEdit(dialog)->setText(before);
        dialog->show();
        // The same click serves twice: without a handler WithModals rejects the chooser, and with
        // one the handler plays the user.
        auto browse = [&] { QTest::mouseClick(Button(dialog, "IDCS_DEVICE_BROWSER"), Qt::LeftButton); };
        std::vector<ModalSeen> cancelled = WithModals(browse);  // rejected
        ASSERT_EQ(cancelled.size(), 1u);
        EXPECT_EQ(cancelled[0].className, QString("QFileDialog"));
        EXPECT_EQ(FolderEdit(dialog)->text(), before);
        QString startedAt;
        std::vector<ModalSeen> picked = WithModals(browse, [&](QWidget* w) {
            auto* files = qobject_cast<QFileDialog*>(w);
            ASSERT_TRUE(files);
            startedAt = files->directory().absolutePath();
            EXPECT_TRUE(files->testOption(QFileDialog::ShowDirsOnly));
            EXPECT_TRUE(files->testOption(QFileDialog::DontResolveSymlinks));
            files->setDirectory(Q(chosen));
            // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so
            // the file dialog's own version still runs.
            static_cast<QDialog*>(files)->accept();  // as its Choose button does
        });
        ASSERT_EQ(picked.size(), 1u);
        EXPECT_EQ(startedAt, before);  // the chooser opens at the folder shown
        EXPECT_EQ(FolderEdit(dialog)->text(), Q(chosen));
        EXPECT_EQ(SavedFolder(), "<none>");  // saved only when accepted
    });
}

// ---------------------------------------------------------------- requests

namespace {

// The times of this record are whole seconds, while those of the other one are microseconds; the
// request is in microseconds for both.
RecordLogEntry Entry(uint32_t start, uint32_t end, uint32_t type) {
    RecordLogEntry e{};
    e.dwRecordType = type;
    e.dwStartTime = start;
    e.dwEndTime = end;
    return e;
}

MY_EVENT_FILE_INFO_EX Record(uint64_t start, uint64_t end, uint32_t type) {
    MY_EVENT_FILE_INFO_EX r{};
    r.wStartFileNo = 1;
    r.ullStartTime = start;
    r.wEndFileNo = 2;
    r.ullEndTime = end;
    r.dwEventType = type;
    return r;
}

// value() gives null for an index that is not there, where indexing would be out of bounds, so a
// wrong count is reported by the check above.
std::pair<QTimeEdit*, QTimeEdit*> TimeEdits(CDownloadVideoDlg& dialog) {
    auto edits = dialog.findChildren<QTimeEdit*>();
    EXPECT_EQ(edits.size(), 2);
    return {edits.value(0), edits.value(1)};
}

// The same set-up under a suite name of its own, as TEST_F names the suite after the class.
class Requests : public Folders {};

}  // namespace

TEST_F(Requests, StoreRecordingsExportFromTheirStartForTheirLength) {
    const uint32_t day = 1700006400;  // 2023-11-15 00:00:00 UTC
    // The clocks are the time of day in UTC: 41400 s is 11:30, and 88200 - 86400 = 1800 s is 00:30
    // the next day. 4294967295 is the largest 32-bit time. The whole day shows 00:00:00 twice
    // though its ends are 86400 s apart, so the request cannot be made from the clocks.
    struct Case {
        const char* what;
        uint32_t start, end;
        const char* startClock;
        const char* endClock;
    } cases[] = {
        {"10:00 to 11:30", day + 36000, day + 41400, "10:00:00", "11:30:00"},
        {"over midnight", day + 84600, day + 88200, "23:30:00", "00:30:00"},
        {"a whole day", day, day + 86400, "00:00:00", "00:00:00"},
        {"in 2106", 4294960000u, 4294967295u, "04:26:40", "06:28:15"},
        {"an instant", day + 5, day + 5, "00:00:05", "00:00:05"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CDownloadVideoDlg dialog;
        RecordLogEntry entry = Entry(c.start, c.end, 0x40);
        dialog.SetRecordInfoV4(&entry);
        auto [startEdit, endEdit] = TimeEdits(dialog);
        EXPECT_EQ(startEdit->text(), QString(c.startClock));
        EXPECT_EQ(endEdit->text(), QString(c.endClock));
        _download_video_info info;
        // Filled with a pattern first, so that a field the dialog does not write cannot look right
        // by chance.
        std::memset(&info, 0xAB, sizeof info);
        ASSERT_TRUE(dialog.GetDownloadInfo(&info));
        // Widened before the product: a present-day time in seconds times 1000000 is far beyond 32
        // bits.
        EXPECT_EQ(info.startTime, uint64_t(c.start) * 1000000);
        EXPECT_EQ(info.endTime, uint64_t(c.end) * 1000000);
        EXPECT_EQ(info.eventType, 0x40);
        EXPECT_EQ(QString::fromUtf8(info.path), dialog.GetPath());
    }
}

TEST_F(Requests, TimeEditsStayDisabledAndHiddenUnlessShown) {
    CDownloadVideoDlg dialog;
    // isVisible() is false for every child of a hidden dialog, so the dialog has to be shown
    // before a visible control can be told from a hidden one.
    dialog.show();
    auto [startEdit, endEdit] = TimeEdits(dialog);
    auto label = [&](const char* key) {
        for (QLabel* l : dialog.findChildren<QLabel*>())
            if (l->text() == QLatin1String(key)) return l;
        return static_cast<QLabel*>(nullptr);
    };
    auto check = [&](bool visible) {
        for (QWidget* w : {static_cast<QWidget*>(startEdit), static_cast<QWidget*>(endEdit),
                           static_cast<QWidget*>(label("IDCS_START_TIME")), static_cast<QWidget*>(label("IDCS_END_TIME"))})
            EXPECT_EQ(w->isVisible(), visible);
        EXPECT_FALSE(startEdit->isEnabled());  // shown or not
        EXPECT_FALSE(endEdit->isEnabled());
    };
    check(false);  // hidden from the start
    for (bool visible : {true, false}) {
        EXPECT_TRUE(dialog.SetTimeVisible(visible));
        check(visible);
    }
}

TEST_F(Requests, TheDialogKeepsItsOwnCopyOfTheRecord) {
    _download_video_info info;
    {
        // Freed right after it is set, as the main window may free its list
        // while the dialog runs (AddressSanitizer watches the reads).
        CDownloadVideoDlg dialog;
        auto entry = std::make_unique<RecordLogEntry>(Entry(1000, 2000, 4));
        dialog.SetRecordInfoV4(entry.get());
        entry.reset();
        ASSERT_TRUE(dialog.GetDownloadInfo(&info));
        EXPECT_EQ(info.startTime, 1000000000u);
        EXPECT_EQ(info.endTime, 2000000000u);
    }
    {
        CDownloadVideoDlg dialog;
        // Times that are no whole milliseconds: a detour through seconds or milliseconds would
        // lose the last digits, 5000001 becoming 5000000.
        auto record = std::make_unique<MY_EVENT_FILE_INFO_EX>(Record(5000001, 9000002, 8));
        dialog.SetRecordInfoV3(record.get());
        record.reset();
        ASSERT_TRUE(dialog.GetDownloadInfo(&info));
        EXPECT_EQ(info.startTime, 5000001u);
        EXPECT_EQ(info.endTime, 9000002u);
        EXPECT_EQ(info.eventType, 8);
    }
}

TEST_F(Requests, WithoutARecordThereIsNoRequest) {
    const RecordLogEntry entry = Entry(1000, 2000, 4);
    const MY_EVENT_FILE_INFO_EX record = Record(7000000, 8000000, 1);
    // `start` also tells which record was used: 1000 s makes 1000000000, while the older record's
    // 7000000 is passed on as it is. Without a request it is 0.
    struct Case {
        const char* what;
        std::function<void(CDownloadVideoDlg&)> set;
        bool request;
        uint64_t start;
    } cases[] = {
        {"nothing set", [](CDownloadVideoDlg&) {}, false, 0},
        {"null store record", [](CDownloadVideoDlg& d) { d.SetRecordInfoV4(nullptr); }, false, 0},
        {"null older record", [](CDownloadVideoDlg& d) { d.SetRecordInfoV3(nullptr); }, false, 0},
        {"set, then unset",
         [&](CDownloadVideoDlg& d) {
             d.SetRecordInfoV4(&entry);
             d.SetRecordInfoV4(nullptr);
         },
         false, 0},
        {"both: the store record wins",
         [&](CDownloadVideoDlg& d) {
             d.SetRecordInfoV3(&record);
             d.SetRecordInfoV4(&entry);
         },
         true, 1000000000},
        {"the older record alone", [&](CDownloadVideoDlg& d) { d.SetRecordInfoV3(&record); }, true, 7000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CDownloadVideoDlg dialog;
        c.set(dialog);
        _download_video_info info;
        // The pattern makes sure that a refused call clears the whole structure itself: the
        // comparison below covers each byte, padding included.
        std::memset(&info, 0xAB, sizeof info);
        EXPECT_EQ(dialog.GetDownloadInfo(&info), c.request);
        EXPECT_EQ(info.startTime, c.start);
        if (!c.request) {
            _download_video_info zero;
            std::memset(&zero, 0, sizeof zero);
            EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0);
        }
        // A null target is refused in every case, also when a record is set.
        EXPECT_FALSE(dialog.GetDownloadInfo(nullptr));
    }
}

// The result is `to` minus `from` in seconds, with no step over midnight: from 23:30:00 to
// 00:30:00 is 1800 - 84600 = -82800, that is -23 hours. Parts are not held to clock ranges, so 99
// hours count in full and -1 counts as a negative hour.
TEST(ClockTexts, DifferenceIsPlainArithmeticOnTheFirstThreeParts) {
    struct Case {
        const char* from;
        const char* to;
        int seconds;
    } cases[] = {
        {"10:00:00", "11:30:00", 1 * 3600 + 30 * 60},
        {"23:30:00", "00:30:00", -23 * 3600},
        {"00:00:00", "00:00:00", 0},
        {"12:34:56", "12:34:55", -1},
        {"12", "13", 3600},              // minutes and seconds missing: 0
        {"1:2", "1:3", 60},              // seconds missing
        {"", "1:0:0", 3600},             // nothing at all
        {"a:b:c", "0:0:5", 5},           // not numbers: 0
        {"1::3", "1:2:3", 120},          // an empty part
        {"1:2:3:4", "1:2:4:99", 1},      // a fourth part is not read
        {"99:59:59", "0:0:0", -(99 * 3600 + 59 * 60 + 59)},
        {"-1:0:0", "0:0:0", 3600},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CDownloadVideoDlg::TimeTextDiff(c.from, c.to), c.seconds) << c.from << " -> " << c.to;
}

// ---------------------------------------------------------------- older layout clocks

class OlderLayoutClocks : public ZoneTest {};

TEST_P(OlderLayoutClocks, TimeEditsShowTheLocalClockAroundSummerTimeChanges) {
    // This suite does not use the Folders set-up, so the home folder is set here, before the first
    // dialog can look for the per-user configuration.
    Home();
    // Instants (microseconds) around each change of the zone's offset, with
    // milliseconds, and the local wall clock Python gives for each.
    std::string lines = zonePython(
        "for t in transitions():\n"
        "    for d in (-3600000000 - 1000, -1000, 0, 999000, 1800000000 + 123000, 7200000000 + 456789):\n"
        "        us = t * 1000000 + d\n"
        "        w = (datetime(1970, 1, 1, tzinfo=timezone.utc) + timedelta(microseconds=us)).astimezone(Z)\n"
        "        print(us, '%02d:%02d:%02d.%03d' % (w.hour, w.minute, w.second, w.microsecond // 1000))\n");
    std::vector<std::string> samples = testsupport::Lines(lines);
    // Six samples for each of at least six changes, so that a short or empty list from Python does
    // not pass as success.
    ASSERT_GE(samples.size(), 6u * 6);
    // Neighbouring samples become the start and end of one recording, three recordings to a
    // change: both ends before it, the change itself with 999 ms after it, and half an hour with
    // two hours after it.
    for (size_t i = 0; i + 1 < samples.size(); i += 2) {
        SCOPED_TRACE(samples[i] + " / " + samples[i + 1]);
        // A line is the instant in microseconds, a space and the wall clock with milliseconds.
        auto parse = [](const std::string& line, uint64_t* us, QTime* clock) {
            size_t space = line.find(' ');
            *us = std::stoull(line.substr(0, space));
            *clock = QTime::fromString(QString::fromStdString(line.substr(space + 1)), "HH:mm:ss.zzz");
        };
        uint64_t startUs, endUs;
        QTime startClock, endClock;
        parse(samples[i], &startUs, &startClock);
        parse(samples[i + 1], &endUs, &endClock);
        CDownloadVideoDlg dialog;
        const MY_EVENT_FILE_INFO_EX record = Record(startUs, endUs, 4);
        dialog.SetRecordInfoV3(&record);
        auto [startEdit, endEdit] = TimeEdits(dialog);
        // time() keeps the milliseconds though the text shows only seconds. The last sample of a
        // change has 456789 microseconds: its clock stops at .456, and the request below still has
        // to return all of them.
        EXPECT_EQ(startEdit->time(), startClock);
        EXPECT_EQ(endEdit->time(), endClock);
        EXPECT_EQ(startEdit->text(), startClock.toString("HH:mm:ss"));
        _download_video_info info;
        ASSERT_TRUE(dialog.GetDownloadInfo(&info));
        EXPECT_EQ(info.startTime, startUs);  // exactly the stored times, whatever the clocks
        EXPECT_EQ(info.endTime, endUs);
        EXPECT_EQ(info.eventType, 4);
    }
}

// Besides two whole-hour zones there are two whose offset includes half an hour, and Adelaide, in
// the south, has its summer time across the turn of the year.
INSTANTIATE_TEST_SUITE_P(Zones, OlderLayoutClocks,
                         ::testing::Values("Europe/Berlin", "America/New_York", "Australia/Adelaide",
                                           "America/St_Johns"));
