#include "player/Velaro/VelaroMain.h"

#include "common/env/app.h"
#include "common/env/inifile.h"
#include "common/log/logcall.h"
#include "common/qt/languagemanager.h"
#include "platform/d3d9/videowindow.h"
#include "platform/log/ILog.h"
#include "player/Common/sdcard/sdcard.h"
#include "player/ControlFile/DecodeDisplay.h"
#include "player/widgets/calendar.h"
#include "player/widgets/downloadprocessdlg.h"
#include "player/widgets/kyrcombobox.h"
#include "player/widgets/kyrcontrols.h"

#include <QAbstractItemView>
#include <QDateTimeEdit>
#include <QFontMetricsF>
#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QTableView>
#include <QTextCharFormat>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

QString tr_(const char* key) { return kyr::LanguageManager::instance().text(key); }

template <class W>
W* named(W* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// The search range edits show one form whatever the locale: the locale's
// own (Qt's default) may leave out the seconds the search uses, and its
// month names make the text wider than the row has room for. Digits only,
// largest unit first, as the lists show their times.
const char kRangeFormat[] = "yyyy-MM-dd HH:mm:ss";

// The longest time text of the recordings list: an older-layout card's
// local time with milliseconds (17 digits).
const char kLongestRecTime[] = "00000000000000000";

const char kTreeSelection[] = "QTreeView::item:selected{background-color:rgb(51,153,255,255)}";
const char kDisplaySheet[] = " background-color: rgb(30,25,20);  border-bottom: none;";

// A list with its header, columns and widths; disabled.
QTreeWidget* makeList(QWidget* parent, const char* name, std::initializer_list<const char*> keys,
                      std::initializer_list<int> widths, bool selectionStyle) {
    QTreeWidget* tree = named(new QTreeWidget(parent), name);
    QHeaderView* header = new QHeaderView(Qt::Horizontal, tree);
    header->setStretchLastSection(true);
    tree->setHeader(header);
    QStringList labels;
    for (const char* key : keys) labels << tr_(key);
    tree->setColumnCount(labels.size());
    tree->setHeaderLabels(labels);
    int column = 0;
    for (int width : widths) tree->setColumnWidth(column++, width);
    tree->setSortingEnabled(false);
    if (selectionStyle) tree->setStyleSheet(QString::fromLatin1(kTreeSelection));
    tree->setEnabled(false);
    return tree;
}

// The width a list cell needs to show the text whole: the text in the
// list's font, to the pixel above (the text is laid out at fractional
// positions and elided when a fraction wider than its room), and the
// margins its style keeps on either side of an item's text (the focus
// frame's margin and one pixel).
int ItemTextWidth(const QTreeWidget* tree, const QString& text) {
    const int margin = tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1;
    return static_cast<int>(std::ceil(QFontMetricsF(tree->font()).horizontalAdvance(text))) + 2 * margin;
}

}  // namespace

QSize VelaroMain::InitialSize(int screenWidth, int screenHeight) {
    // The divisors are the single-precision values of 1.1 and 1.2, so a
    // 1080-line screen gives 899 lines, not 900.
    const double w = screenWidth / static_cast<double>(1.1f);
    const double h = screenHeight / static_cast<double>(1.2f);
    return QSize(static_cast<int>(w), static_cast<int>(h));
}

VelaroMain::VelaroMain(QWidget* /*parent*/, Qt::WindowFlags /*flags*/) : QDialog(nullptr) {
    RegisterGuiPoster();

    m_bCheckV3SDCard = kyr::IniFile::mainIni().getBool(std::string("checkV3SDCard"), false, std::string("CONFIG"));
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        m_nScreenWidth = screen->geometry().width();
        m_nScreenHeight = screen->geometry().height();
    }

    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    resize(InitialSize(m_nScreenWidth, m_nScreenHeight));
    setWindowTitle(tr_("IDCS_TITLE"));

    m_frameTitle = named(new QFrame(this), "m_frameTitle");
    m_frameTitle->setStyleSheet(QStringLiteral("QFrame { background-color: rgb(255,255,255);}"));
    m_frameLine = named(new QFrame(this), "m_frameLine");
    m_frameLine->setStyleSheet(QStringLiteral("QFrame { background-color: rgb(205,213,214);}"));
    struct Caption {
        KYRLabel** member;
        const char* name;
        const char* key;
    } captions[] = {
        {&m_labelTabVideo, "m_labelTabVideo", "IDCS_VIDEO"},
        {&m_labelTabPicture, "m_labelTabPicture", "IDCS_PICTURE"},
        {&m_labelTabSnapFace, "m_labelTabSnapFace", "IDCS_SNAPFACE"},
        {&m_labelTabSnapVehicle, "m_labelTabSnapVehicle", "IDCS_SNAPVEHICLE"},
    };
    for (const Caption& c : captions) {
        *c.member = named(new KYRLabel(tr_(c.key), this), c.name);
        (*c.member)->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        (*c.member)->installEventFilter(this);
    }
    m_labelVersion = named(new KYRLabel(this), "m_labelVersion");
    m_labelVersion->setText(tr_("IDCS_VERSION") + QStringLiteral(":") +
                            QString::fromStdWString(kyr::App::instance().fullVersion()));

    m_calendar = named(new MyQCalendarWidget(this), "m_calendar");
    m_calendar->setHorizontalHeaderFormat(QCalendarWidget::ShortDayNames);
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    m_calendar->setGridVisible(true);
    if (QTableView* view = m_calendar->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"))) {
        view->clearFocus();
        view->setFocusPolicy(Qt::NoFocus);
        view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        view->verticalHeader()->setDefaultSectionSize(25);
        QPalette palette = view->palette();
        for (QPalette::ColorRole role : {QPalette::Base, QPalette::AlternateBase, QPalette::Window})
            palette.setColor(role, QColor(32, 32, 32));
        palette.setColor(QPalette::Active, QPalette::Text, QColor(172, 172, 172));
        palette.setColor(QPalette::Inactive, QPalette::Text, QColor(172, 172, 172));
        palette.setColor(QPalette::Disabled, QPalette::Text, QColor(58, 58, 58));
        palette.setColor(QPalette::HighlightedText, Qt::white);
        palette.setColor(QPalette::Highlight, QColor(0, 0, 172));
        view->setPalette(palette);
    }
    QTextCharFormat weekend;
    weekend.setForeground(QColor(172, 172, 172));
    m_calendar->setWeekdayTextFormat(Qt::Saturday, weekend);
    m_calendar->setWeekdayTextFormat(Qt::Sunday, weekend);

    const QDate today = QDate::currentDate();
    m_labelStartTime = named(new KYRLabel(tr_("IDCS_START_TIME"), this), "m_labelStartTime");
    m_dateTimeStart = named(new QDateTimeEdit(QDateTime(today, QTime(0, 0, 0)), this), "m_dateTimeStart");
    m_dateTimeStart->setContextMenuPolicy(Qt::NoContextMenu);
    m_dateTimeStart->setDisplayFormat(QString::fromLatin1(kRangeFormat));
    m_labelEndTime = named(new KYRLabel(tr_("IDCS_END_TIME"), this), "m_labelEndTime");
    m_dateTimeEnd = named(new QDateTimeEdit(QDateTime(today, QTime(23, 59, 59)), this), "m_dateTimeEnd");
    m_dateTimeEnd->setContextMenuPolicy(Qt::NoContextMenu);
    m_dateTimeEnd->setDisplayFormat(QString::fromLatin1(kRangeFormat));
    m_btnSearch = named(new KYRButton(tr_("IDCS_SEARCHH"), this), "m_btnSearch");
    m_btnSearch->setFocusPolicy(Qt::ClickFocus);

    m_checkVehicleType = named(new KYRCheckBox(tr_("IDCS_VEHICLETYPE"), this), "m_checkVehicleType");
    m_checkVehicleType->setLayoutDirection(Qt::RightToLeft);
    m_checkPlateNum = named(new KYRCheckBox(tr_("IDCS_PLATENUM"), this), "m_checkPlateNum");
    m_checkPlateNum->setLayoutDirection(Qt::RightToLeft);
    m_comboVehicleType = named(new KYRComboBox(this), "m_comboVehicleType");
    for (const char* key : {"IDCS_VEHICLE_TEMPORARY", "IDCS_VEHICLE_ALLOWLIST", "IDCS_VEHICLE_BLOCKLIST",
                            "IDCS_VEHICLE_STRANGER"})
        m_comboVehicleType->addItem(tr_(key));
    m_comboVehicleType->setEnabled(false);
    m_editPlateNum = named(new KYRLineEdit(this), "m_editPlateNum");
    m_editPlateNum->setEnabled(false);

    m_treeVideo = makeList(this, "m_treeVideo", {"IDCS_EVENT_INDEX", "IDCS_EVENT_TYPE", "IDCS_START_TIME", "IDCS_END_TIME"},
                           {45, 75, 150, 150}, false);
    // The start column was sized for 14 digits in a narrower font; it takes
    // the room that 17 digits need in the font it has (the end column is
    // the last and stretches).
    m_treeVideo->setColumnWidth(2, std::max(m_treeVideo->columnWidth(2),
                                            ItemTextWidth(m_treeVideo, QString::fromLatin1(kLongestRecTime))));

    // The display draws into the widget through the video-window stand-in;
    // the widget never becomes a native window, so the picture label can lie
    // over it.
    m_widgetVideo = named(new QWidget(this), "m_widgetVideo");
    m_hVideoWnd = platform::d3d9::RegisterVideoWindow(m_widgetVideo);
    m_widgetVideo->setStyleSheet(QString::fromLatin1(kDisplaySheet));

    m_btnDownloadOne = named(new KYRButton(tr_("IDCS_DOWNLOAD_VIDEO"), this), "m_btnDownloadOne");
    m_btnDownloadOne->setFocusPolicy(Qt::NoFocus);
    m_btnDownloadAll = named(new KYRButton(tr_("IDCS_DOWNLOAD_ALL_VIDEO"), this), "m_btnDownloadAll");
    m_btnDownloadAll->setFocusPolicy(Qt::NoFocus);
    m_btnPlay = named(new KYRButton(tr_("IDCS_PLAY"), this), "m_btnPlay");
    m_btnPause = named(new KYRButton(tr_("IDCS_PAUSE"), this), "m_btnPause");
    m_btnStop = named(new KYRButton(tr_("IDCS_STOP"), this), "m_btnStop");
    m_btnMute = named(new KYRButton(tr_("IDCS_MUTE"), this), "m_btnMute");
    m_btnMark = named(new KYRButton(tr_("IDCS_OPEN_MARK"), this), "m_btnMark");
    m_btnMark->setCheckable(true);
    m_btnMark->setVisible(true);
    m_sliderVideo = named(new KYRSlider(Qt::Horizontal, this), "m_sliderVideo");
    SetVideoButtonsEnabled(false, false, false, false, false, false);

    m_treePic = makeList(this, "m_treePic", {"IDCS_EVENT_INDEX", "IDCS_EVENT_TYPE", "IDCS_TIME"}, {60, 75, 150}, true);
    m_treePic->hide();
    m_treeSnapFace = makeList(this, "m_treeSnapFace", {"IDCS_EVENT_INDEX", "IDCS_FACE_ID", "IDCS_SNAPFACE_TIME"},
                              {60, 100, 130}, true);
    m_treeSnapFace->hide();
    m_treeSnapVehicle =
        makeList(this, "m_treeSnapVehicle", {"IDCS_EVENT_INDEX", "IDCS_VEHICLE_ID", "IDCS_PLATENUM", "IDCS_SNAPFACE_TIME"},
                 {60, 100, 80, 130}, true);
    m_treeSnapVehicle->hide();

    m_labelPic = named(new KYRLabel(this), "m_labelPic");
    m_labelPic->setStyleSheet(QString::fromLatin1(kDisplaySheet));
    m_btnPicPlay = named(new KYRButton(tr_("IDCS_PLAY"), this), "m_btnPicPlay");
    m_btnPicPause = named(new KYRButton(tr_("IDCS_PAUSE"), this), "m_btnPicPause");
    m_btnPicNext = named(new KYRButton(tr_("IDCS_NEXT"), this), "m_btnPicNext");
    m_btnPicPre = named(new KYRButton(tr_("IDCS_PRE"), this), "m_btnPicPre");
    m_sliderPic = named(new KYRSlider(Qt::Horizontal, this), "m_sliderPic");
    SetPicButtonsEnabled(false, false, false, false, false);

    m_nCurrentTab = 0;
    SetCurrentTab(0);
    ShowVideoPage(true);
    m_nPicRatioW = 4;
    m_nPicRatioH = 3;

    m_timerSlideShow = named(new QTimer(this), "m_timerSlideShow");
    m_timerSlideShow->start(1000);

    m_dlgProgress = named(new DownloadProcessDlg(this), "m_dlgProgress");
    m_dlgProgress->setModal(false);
    m_dlgProgress->hide();

    ConnectListSignals();
    ConnectPlayAndPictures();
    ConnectExportSlots();
}

VelaroMain::~VelaroMain() {
    m_bExiting = true;
    if (!kyr::IniFile::mainIni().getBool(std::string("SafeExit"), false, std::string("CONFIG"))) {
        KYR_LOG_ERROR("exit");
        // Workers, the store and the decoders may still be running: the exit
        // handlers and static destructors must not run under them. The log
        // writes each line at once; standard streams are flushed here.
        std::fflush(nullptr);
        ::_exit(0);
    }
    StopCardWatch();
    JoinWorkers();
    StopPlayback();
    if (m_pSdcard) m_pSdcard->Quit();
    // The rows go before the records they point at.
    m_treePic->clear();
    FreePicList();
    m_treeSnapFace->clear();
    FreeFaceList();
    UnregisterGuiPoster();
}

void VelaroMain::StartWorker(std::function<void()> work) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard<std::mutex> lock(m_workersLock);
    // Workers that have ended are joined here, so that a long session of
    // searches does not keep one ended thread per search.
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (it->second->load()) {
            it->first.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
    m_workers.emplace_back(std::thread([work = std::move(work), done] {
                               work();
                               done->store(true);
                           }),
                           done);
}

void VelaroMain::JoinWorkers() {
    std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> workers;
    {
        std::lock_guard<std::mutex> lock(m_workersLock);
        workers.swap(m_workers);
    }
    for (auto& w : workers)
        if (w.first.joinable()) w.first.join();
}

namespace {

bool queued(QObject* target, const char* slot, QGenericArgument argument = QGenericArgument()) {
    const bool ok = QMetaObject::invokeMethod(target, slot, Qt::QueuedConnection, argument);
    if (!ok) KYR_LOG_ERROR("queued call of %s failed: no such slot", slot ? slot : "(null)");
    return ok;
}

}  // namespace

bool VelaroMain::QueueSlot(const char* slot) { return queued(this, slot); }
bool VelaroMain::QueueSlot(const char* slot, int value) { return queued(this, slot, Q_ARG(int, value)); }
bool VelaroMain::QueueSlot(const char* slot, const QString& value) {
    return queued(this, slot, Q_ARG(QString, value));
}

void VelaroMain::SetVideoButtonsEnabled(bool play, bool pause, bool stop, bool mute, bool mark, bool slider) {
    m_btnPlay->setEnabled(play);
    m_btnPause->setEnabled(pause);
    m_btnStop->setEnabled(stop);
    m_btnMute->setEnabled(mute);
    m_btnMark->setEnabled(mark);
    m_sliderVideo->setEnabled(slider);
}

void VelaroMain::SetPicButtonsEnabled(bool play, bool pause, bool next, bool pre, bool slider) {
    m_btnPicPlay->setEnabled(play);
    m_btnPicPause->setEnabled(pause);
    m_btnPicNext->setEnabled(next);
    m_btnPicPre->setEnabled(pre);
    m_sliderPic->setEnabled(slider);
}
