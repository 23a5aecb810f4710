// The picture view: one JPEG at a time in the picture label, fitted into
// the display area at its own ratio; row clicks, next and previous, the
// one-second slide show and the picture slider walk the list of the current
// tab (pictures, face snapshots or vehicle snapshots). All on the GUI
// thread; fetches from the card try the card gate once.
#include "common/log/logcall.h"
#include "common/qt/languagemanager.h"
#include "player/Common/sdcard/sdcard.h"
#include "player/Velaro/VelaroMain.h"
#include "player/widgets/kyrcontrols.h"

#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QCursor>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QTimer>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <algorithm>
#include <atomic>

namespace {

QString tr_(const char* key) { return kyr::LanguageManager::instance().text(key); }

// The row's number, kept beside the record address in Qt::UserRole; stepping and the slider find
// their row by it.
constexpr int kRowIndexRole = Qt::UserRole + 1;

// One-shot switch: ShowPicBytes reads and clears it in a single exchange, so just the next picture
// skips the in-memory decode and takes the temporary-file path.
std::atomic<bool> g_failFirstDecode{false};

// The row carries a bare address, so the pointer may be stale: pass it to Holds before reading
// through it. A null row gives null.
template <class T>
T* RowPointer(QTreeWidgetItem* row) {
    return row ? reinterpret_cast<T*>(row->data(0, Qt::UserRole).value<quintptr>()) : nullptr;
}

// Whether `p` is one of the list's elements (rows may outlive a result).
template <class T>
bool Holds(const std::list<T*>& list, const T* p) {
    // Compares addresses without reading through p, so a stale pointer can be asked about.
    return std::find(list.begin(), list.end(), p) != list.end();
}
template <class T>
bool Holds(const std::list<T>& list, const T* p) {
    // Rows hold the address of the list's own element; std::list nodes do not move, so that
    // address stays valid until the element is erased.
    for (const T& e : list)
        if (&e == p) return true;
    return false;
}

}  // namespace

namespace velaro_play_hooks {
void SetFailFirstPictureDecode(bool fail) { g_failFirstDecode = fail; }
}

// Walks the marker segments up to the start of scan. The result is the number of 0xC0 and 0xE0
// segments less one: one of each gives 1, neither gives -1, the same as a missing start marker.
// Width and height are written only from a complete 0xC0 segment, so the caller must preset them.
int VelaroMain::GetJpegSize(const BYTE* d, unsigned int n, int* width, int* height) {
    if (!d || n < 2 || d[0] != 0xFF || d[1] != 0xD8) return -1;
    unsigned int i = 2;
    int counted = 0;
    while (i < n) {
        while (i < n && d[i] != 0xFF) ++i;
        while (i < n && d[i] == 0xFF) ++i;
        if (i >= n) break;
        const BYTE marker = d[i++];
        // These markers stand alone without a length field; reading one would take picture data
        // for a size.
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (n - i < 2) break;
        // Big-endian, and it counts its own two bytes: 00 10 is 16, so adding it to i lands just
        // behind the segment.
        const unsigned int length = (unsigned(d[i]) << 8) | d[i + 1];
        if (marker == 0xC0) {
            // Length, precision, then height and width.
            if (n - i >= 7) {
                *height = (d[i + 3] << 8) | d[i + 4];
                *width = (d[i + 5] << 8) | d[i + 6];
            }
            ++counted;
        } else if (marker == 0xE0) {
            ++counted;
        }
        // Compressed picture data follows the start of scan, and it is not laid out in segments.
        if (marker == 0xDA) break;
        // A length under 2 would not move past its own bytes.
        const unsigned int step = std::max(length, 2u);
        // Compared with the bytes left instead of adding first, so i neither wraps nor passes n.
        if (step >= n - i) break;
        i += step;
    }
    return counted - 1;
}

// The directory is made on first use and kept, so each call names the same file. The result is
// empty when the directory could not be made.
QString VelaroMain::PicTempFile() {
    if (!m_picTempDir) m_picTempDir.reset(new QTemporaryDir);
    return m_picTempDir->isValid() ? m_picTempDir->filePath(QStringLiteral("PIC.jpg")) : QString();
}

// Second way to decode: the bytes go to disk, QImage reads them back, and the pixmap is loaded
// from an in-memory PNG copy. The buffer stays the caller's. An unusable directory, a failed open,
// a short write or an unreadable image all give false.
bool VelaroMain::LoadThroughTempFile(const BYTE* data, int length, QPixmap* out, bool logExisting) {
    const QString path = PicTempFile();
    if (path.isEmpty()) return false;
    const QByteArray name = path.toLocal8Bit();
    if (logExisting && QFile::exists(path)) KYR_LOG_ERROR("%s is exists", name.constData());
    QFile file(path);
    // A file left from before is replaced whole: no old tail behind a
    // shorter picture.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        KYR_LOG_ERROR("open %s failed", name.constData());
        return false;
    }
    const bool written = file.write(reinterpret_cast<const char*>(data), length) == length;
    // Closing flushes what QFile still buffers; QImage opens the path by itself and would
    // otherwise see a cut-off picture.
    file.close();
    bool loaded = false;
    if (written) {
        QImage image(path);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!image.isNull() && image.save(&buffer, "PNG", 20)) loaded = out->loadFromData(png);
    }
    // Reached whether or not the decode worked, so a failed picture is not left behind either.
    QFile::remove(path);
    return loaded;
}

// Takes the size from the JPEG header, lets AdjustPicShow fit it to the display, and keeps the
// fitted size as the ratio before scaling the pixmap to it.
void VelaroMain::ShowLoadedPixmap(const QPixmap& pixmap, const BYTE* jpeg, int length) {
    int w = 0, h = 0;
    GetJpegSize(jpeg, static_cast<unsigned int>(length), &w, &h);
    // Without a baseline frame header (a progressive JPEG) the decoded
    // picture gives the size.
    if (w <= 0 || h <= 0) {
        w = pixmap.width();
        h = pixmap.height();
    }
    int fw = w, fh = h;
    AdjustPicShow(fw, fh);
    // A size that was unusable and came back unchanged is stored as 0 by 0, not as a half-valid
    // pair such as 0 by 5.
    if (fw == w && fh == h && (w <= 0 || h <= 0)) fw = fh = 0;
    m_nPicRatioW = fw;
    m_nPicRatioH = fh;
    if (fw <= 0 || fh <= 0) return;
    // fw and fh are already the fitted size, so Qt must not fit the picture a second time.
    m_pixmapPic = pixmap.scaled(fw, fh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    m_labelPic->setPixmap(m_pixmapPic);
    m_labelPic->show();
}

int VelaroMain::ShowPic(BYTE* data, int length) { return ShowPicBytes(data, length, false); }

// Takes over the new[] buffer and frees it whether or not the picture could be shown; the caller
// must not touch it afterwards. Returns 0 for a null buffer and 1 otherwise, so 1 does not mean a
// picture is on screen. rowClick only decides which problems are logged.
int VelaroMain::ShowPicBytes(BYTE* data, int length, bool rowClick) {
    if (!data) return 0;
    if (length > 0) {
        QPixmap pixmap;
        bool loaded = false;
        if (!g_failFirstDecode.exchange(false))
            loaded = pixmap.loadFromData(data, static_cast<uint>(length) + 1);
        if (!loaded) {
            if (rowClick) KYR_LOG_ERROR("loadFromData failed");
            loaded = LoadThroughTempFile(data, length, &pixmap, !rowClick);
        }
        if (loaded) ShowLoadedPixmap(pixmap, data, length);
    }
    delete[] data;
    return 1;
}

bool VelaroMain::GetOnePicV4(_sd_dat_info record, BYTE** data, int* length) {
    *data = nullptr;
    *length = 0;
    // A busy gate counts as a failed fetch, so the GUI thread does not wait for a card that is
    // being re-opened.
    if (!m_pSdcard || !m_cardGate.TryLockShared()) return false;
    const bool got = m_pSdcard->GetPicture(record.pictureTime, data, length);
    m_cardGate.UnlockShared();
    // A reported success without a buffer is still a failure to the caller.
    return got && *data;
}

QTreeWidget* VelaroMain::CurrentPicList() const { return PicViewOfTab(m_nCurrentTab); }

// On true the caller owns *data and hands it to ShowPic or ShowPicBytes, which free it. On false
// *data is null. The row's pointer is looked up in its list before it is read, so a row that
// outlived its result fetches nothing.
bool VelaroMain::FetchRowPicture(int tab, QTreeWidgetItem* row, BYTE** data, int* length) {
    *data = nullptr;
    *length = 0;
    if (tab == 1) {
        _sd_dat_info* record = RowPointer<_sd_dat_info>(row);
        if (!record || !Holds(m_listPic, record)) {
            KYR_LOG_ERROR("invalid data");
            return false;
        }
        // payloadLength serves as a tag here: SearchPicV4 stamps this value on its records, and
        // other records are read through GetOnePicV3.
        const bool store = record->payloadLength == kStorePictureLength;
        if (store ? GetOnePicV4(*record, data, length) : GetOnePicV3(*record, data, length)) return true;
        *data = nullptr;
        *length = 0;
        // The name the picture would be saved under: its time in microseconds.
        const uint64_t us = store ? (record->pictureTime - 116444736000000000ull) / 10 : record->index.time;
        // Qt wants milliseconds: a pictureTime of 116444736010000000 gives us = 1000000 and 1000
        // here, one second after the start of 1970.
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(us / 1000));
        const QString name = m_strPicDir + QStringLiteral("/") + t.toString(QStringLiteral("yyyyMMddHHmmsszzz")) +
                             GetPicEventTypeText(static_cast<uint32_t>(record->eventType)) + QStringLiteral(".jpg");
        KYR_LOG_INFO("file: %s", name.toUtf8().constData());
        return false;
    }
    if (!m_pSdcard || !m_cardGate.TryLockShared()) return false;
    // Stays negative for a stale row or another tab, so both end as a failed fetch after the gate
    // has been released.
    int n = -1;
    if (tab == 2) {
        auto* key = RowPointer<MARLO_DEFINE::SNAP_FACE_KEY_WORD>(row);
        if (key && Holds(m_listSnapFace, key)) n = m_pSdcard->GetSnapFaceByKey(data, key->snapTime, key->snapId);
    } else if (tab == 3) {
        auto* vehicle = RowPointer<VehicleLogEntry>(row);
        if (vehicle && Holds(m_listSnapVehicle, vehicle))
            n = m_pSdcard->GetSnapVehicleByKey(data, vehicle->snapTime, vehicle->snapId);
    }
    // Released before n is judged, so both returns below leave the gate free.
    m_cardGate.UnlockShared();
    if (n < 0) {
        *data = nullptr;
        return false;
    }
    *length = n;
    return *data != nullptr;
}

// ConnectPlayAndPictures binds this to itemClicked, so a single click already opens the picture.
void VelaroMain::slot_itemPicDoubleClicked(QTreeWidgetItem* item, int /*column*/) {
    BYTE* data = nullptr;
    int length = 0;
    if (FetchRowPicture(1, item, &data, &length)) ShowPicBytes(data, length, true);
}

void VelaroMain::slot_itemSnapFaceLogDoubleClicked(QTreeWidgetItem* item, int /*column*/) {
    BYTE* data = nullptr;
    int length = 0;
    if (FetchRowPicture(2, item, &data, &length)) ShowPic(data, length);
}

void VelaroMain::slot_itemSnapVehicleLogDoubleClicked(QTreeWidgetItem* item, int /*column*/) {
    BYTE* data = nullptr;
    int length = 0;
    if (FetchRowPicture(3, item, &data, &length)) ShowPic(data, length);
}

// Shared by the next and previous buttons and the slide show. At either end it pauses instead of
// wrapping round: with 5 rows, row 4 and step 1, 4 + 1 >= 5 holds.
void VelaroMain::StepPicture(int step) {
    QTreeWidget* list = CurrentPicList();
    if (!list) return;
    QTreeWidgetItem* current = list->currentItem();
    if (!current) {
        KYR_LOG_SEVERE("invalid index");
        return;
    }
    const int i = current->data(0, kRowIndexRole).toInt();
    // The show ends at the last row the list holds (not at the count of
    // results, which a time-of-day filter may have thinned).
    if ((step > 0 && i + 1 >= list->topLevelItemCount()) || (step < 0 && i <= 0)) {
        slot_btnPicPauseClicked();
        return;
    }
    GoToPicRow(list, i + step);
}

// Finds the row by its stored index, selects it and shows its picture. If no row matches or the
// fetch fails, data stays null, ShowPic does nothing and the earlier picture remains, though a
// matching row is still selected.
void VelaroMain::GoToPicRow(QTreeWidget* list, int index) {
    BYTE* data = nullptr;
    int length = 0;
    for (QTreeWidgetItemIterator it(list); *it; ++it) {
        if ((*it)->data(0, kRowIndexRole).toInt() != index) continue;
        // The slider moves before the selection because slot_currentItemPicChanged reads it. The
        // other way round, stepping from row 0 to row 1 would still find 0 there and reset the
        // buttons in the middle of a show.
        m_sliderPic->setValue(index);
        list->setCurrentItem(*it);
        FetchRowPicture(m_nCurrentTab, *it, &data, &length);
        break;
    }
    ShowPic(data, length);
}

void VelaroMain::slot_btnPicNext() { StepPicture(1); }
void VelaroMain::slot_btnPicPre() { StepPicture(-1); }

void VelaroMain::slot_sliderPicClicked(int value) {
    // The slider serves the list of the current tab.
    if (QTreeWidget* list = CurrentPicList()) GoToPicRow(list, value);
}

void VelaroMain::slot_btnPicPlayClicked() {
    // Only marks the show as running; slot_timeout makes the steps while this is 1.
    m_nSlideShow = 1;
    SetPicButtonsEnabled(false, true, true, true, true);
}

void VelaroMain::slot_btnPicPauseClicked() {
    // 2 means paused. Any value but 1 makes slot_timeout idle, and the picture and vehicle
    // searches set 0.
    m_nSlideShow = 2;
    SetPicButtonsEnabled(true, false, true, true, true);
}

void VelaroMain::slot_timeout() {
    if (m_nSlideShow == 1) slot_btnPicNext();
}

void VelaroMain::slot_currentItemPicChanged(QTreeWidgetItem*, QTreeWidgetItem*) {
    if (m_sliderPic->value() == 0) SetPicButtonsEnabled(true, false, true, true, true);
}

void VelaroMain::slot_itemPicPressed(QTreeWidgetItem* item, int /*column*/) {
    // itemPressed comes for every button. The test is for equality, so right held together with
    // left opens no menu.
    if (QApplication::mouseButtons() != Qt::RightButton) return;
    _sd_dat_info* record = RowPointer<_sd_dat_info>(item);
    if (!record || !Holds(m_listPic, record)) return;
    // Set before the menu opens, because its actions fire while exec is still running.
    m_pCurPic = record;
    KYRMenu menu(this);
    QAction* one = menu.addAction(tr_("IDCS_DOWNLOAD_PIC"));
    QAction* all = menu.addAction(tr_("IDCS_DOWNLOAD_ALL"));
    QObject::connect(one, SIGNAL(triggered(bool)), this, SLOT(slot_downloadPic(bool)));
    QObject::connect(all, SIGNAL(triggered(bool)), this, SLOT(slot_downloadPicAll(bool)));
    menu.exec(QCursor::pos());
}

// Needs the widgets and the timer to exist and must run once: a second call would double each
// connection, and one click on next would step two pictures.
void VelaroMain::ConnectPlayAndPictures() {
    connect(m_treeVideo, &QTreeWidget::itemClicked, this, &VelaroMain::slot_itemVideoDoubleClicked);
    connect(m_treeVideo, &QTreeWidget::itemPressed, this, &VelaroMain::slot_itemVideoPressed);
    connect(m_treeVideo, &QTreeWidget::currentItemChanged, this, &VelaroMain::slot_currentItemVideoChanged);
    connect(m_btnPlay, &QAbstractButton::clicked, this, &VelaroMain::slot_btnPlayClicked);
    connect(m_btnPause, &QAbstractButton::clicked, this, &VelaroMain::slot_btnPauseClicked);
    connect(m_btnStop, &QAbstractButton::clicked, this, &VelaroMain::slot_btnStop);
    connect(m_btnMute, &QAbstractButton::clicked, this, &VelaroMain::slot_btnMuteClicked);
    connect(m_btnMark, &QAbstractButton::clicked, this, &VelaroMain::slot_btnMarkClicked);
    connect(m_sliderVideo, &KYRSlider::sig_clicked, this, &VelaroMain::slot_sliderVideoClicked);

    connect(m_treePic, &QTreeWidget::itemClicked, this, &VelaroMain::slot_itemPicDoubleClicked);
    connect(m_treePic, &QTreeWidget::itemPressed, this, &VelaroMain::slot_itemPicPressed);
    connect(m_treePic, &QTreeWidget::currentItemChanged, this, &VelaroMain::slot_currentItemPicChanged);
    connect(m_treeSnapFace, &QTreeWidget::itemClicked, this, &VelaroMain::slot_itemSnapFaceLogDoubleClicked);
    connect(m_treeSnapVehicle, &QTreeWidget::itemClicked, this, &VelaroMain::slot_itemSnapVehicleLogDoubleClicked);
    connect(m_btnPicPlay, &QAbstractButton::clicked, this, &VelaroMain::slot_btnPicPlayClicked);
    connect(m_btnPicPause, &QAbstractButton::clicked, this, &VelaroMain::slot_btnPicPauseClicked);
    connect(m_btnPicNext, &QAbstractButton::clicked, this, &VelaroMain::slot_btnPicNext);
    connect(m_btnPicPre, &QAbstractButton::clicked, this, &VelaroMain::slot_btnPicPre);
    // Not bound to valueChanged, which Qt also emits for the setValue in GoToPicRow; the picture
    // would then be fetched twice.
    connect(m_sliderPic, &KYRSlider::sig_clicked, this, &VelaroMain::slot_sliderPicClicked);
    connect(m_timerSlideShow, &QTimer::timeout, this, &VelaroMain::slot_timeout);
}
