// The caption labels as tabs, and the window's fixed-pixel layout with the
// aspect fit of the picture and the video inside the display area.
#include "player/Velaro/VelaroMain.h"

#include "common/qt/languagemanager.h"
#include "player/ControlFile/DecodeDisplay.h"
#include "player/widgets/calendar.h"
#include "player/widgets/kyrcombobox.h"
#include "player/widgets/kyrcontrols.h"

#include <QDateTimeEdit>
#include <QEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QFrame>
#include <QResizeEvent>
#include <QStyleOptionSpinBox>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>
#include <cstdarg>

namespace {

QString tr_(const char* key) { return kyr::LanguageManager::instance().text(key); }

const char kCaptionSheet[] =
    "KYRLabel{background-color:rgb(245,245,245);font:17px;color:rgb(112,118,127);"
    "border-left:1px solid rgb(205,213,214);border-right:1px solid rgb(205,213,214);"
    "border-top:1px solid rgb(205,213,214);border-bottom:1px solid rgb(205,213,214);"
    "border-top-left-radius:3px;border-top-right-radius:3px;}";
const char kCaptionSelectedSheet[] =
    "KYRLabel{background-color:rgb(255,255,255);font:17px;color:rgb(112,118,127);"
    "border-left:1px solid rgb(205,213,214);border-right:1px solid rgb(205,213,214);"
    "border-top:1px solid rgb(205,213,214);border-bottom:1px solid rgb(255,255,255);"
    "border-top-left-radius:3px;border-top-right-radius:3px;}";

int GetLabelTextWidth(const QLabel* label) { return label->fontMetrics().horizontalAdvance(label->text()); }
int GetButtonTextWidth(const QAbstractButton* button) {
    return button->fontMetrics().horizontalAdvance(button->text());
}

// The largest of the minimum and margin + text width of each button.
int GetMaxTextWidth(int minimum, int margin, std::initializer_list<const QAbstractButton*> buttons) {
    int width = minimum;
    for (const QAbstractButton* b : buttons) width = std::max(width, margin + GetButtonTextWidth(b));
    return width;
}

// Whether the edit's field, beside its step arrows and at its present size,
// shows the widest text of its form whole: the text with the two pixels
// the line edit keeps on either side and the cursor after it.
bool TextFitsBesideArrows(const QDateTimeEdit* edit) {
    QStyleOptionSpinBox option;
    option.initFrom(edit);
    option.buttonSymbols = QAbstractSpinBox::UpDownArrows;
    option.frame = edit->hasFrame();
    option.subControls = QStyle::SC_SpinBoxFrame | QStyle::SC_SpinBoxEditField | QStyle::SC_SpinBoxUp |
                         QStyle::SC_SpinBoxDown;
    const QRect field = edit->style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxEditField, edit);
    const QString widest = edit->locale().toString(edit->maximumDateTime(), edit->displayFormat());
    const int cursor = edit->style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, edit);
    // To the pixel above: the line edit lays its text out at fractional
    // positions.
    const QFontMetricsF metrics(edit->font());
    const double text = std::max(metrics.horizontalAdvance(widest), metrics.horizontalAdvance(edit->text()));
    return std::ceil(text) + 2 * 2 + cursor <= field.width();
}

// The search range row under the calendar, across its width (x 15 to 495,
// y 265, 30 high): each label as wide as its text and a small gap, the two
// edits sharing the rest equally with a wider gap between the pairs. The
// pixel widths of the layout were made for a narrower font and cut the
// texts with a wider one. An edit keeps its step arrows only when its
// whole text still fits beside them; without them, the keys and the wheel
// step the section under the cursor as before.
void LayOutSearchRange(QLabel* startLabel, QDateTimeEdit* start, QLabel* endLabel, QDateTimeEdit* end) {
    constexpr int kLeft = 15, kWidth = 480, kTop = 265, kHeight = 30;
    constexpr int kLabelGap = 4, kPairGap = 8;
    const int a = GetLabelTextWidth(startLabel) + kLabelGap;
    const int b = GetLabelTextWidth(endLabel) + kLabelGap;
    const int edits = kWidth - a - b - kPairGap;
    const int first = edits / 2;
    startLabel->setGeometry(kLeft, kTop, a, kHeight);
    start->setGeometry(kLeft + a, kTop, first, kHeight);
    endLabel->setGeometry(kLeft + a + first + kPairGap, kTop, b, kHeight);
    end->setGeometry(kLeft + kWidth - (edits - first), kTop, edits - first, kHeight);
    for (QDateTimeEdit* edit : {start, end})
        edit->setButtonSymbols(TextFitsBesideArrows(edit) ? QAbstractSpinBox::UpDownArrows
                                                          : QAbstractSpinBox::NoButtons);
}

}  // namespace

void VelaroMain::SetCurrentTab(int tab) {
    for (KYRLabel* caption : {m_labelTabVideo, m_labelTabPicture, m_labelTabSnapFace, m_labelTabSnapVehicle})
        caption->setStyleSheet(QString::fromLatin1(kCaptionSheet));
    const std::initializer_list<QWidget*> filters = {m_checkVehicleType, m_comboVehicleType, m_checkPlateNum,
                                                     m_editPlateNum};
    for (QWidget* w : filters) w->hide();
    const QString selected = QString::fromLatin1(kCaptionSelectedSheet);
    switch (tab) {
    case 0:
        m_labelTabVideo->setStyleSheet(selected);
        m_treeVideo->setEnabled(false);
        break;
    case 1:
        m_labelTabPicture->setStyleSheet(selected);
        m_treePic->setEnabled(false);
        break;
    case 2:
        m_labelTabSnapFace->setStyleSheet(selected);
        m_treeSnapFace->setEnabled(false);
        break;
    case 3:
        for (QWidget* w : filters) w->show();
        m_labelTabSnapVehicle->setStyleSheet(selected);
        m_treeSnapVehicle->setEnabled(false);
        break;
    default:
        break;
    }
}

void VelaroMain::ShowVideoPage(bool video) {
    for (QWidget* w : std::initializer_list<QWidget*>{m_treeVideo, m_btnPlay, m_btnPause, m_btnStop, m_btnMute,
                                                      m_sliderVideo, m_btnMark})
        w->setVisible(video);
    for (QWidget* w : std::initializer_list<QWidget*>{m_treePic, m_labelPic, m_btnPicPlay, m_btnPicPause,
                                                      m_btnPicNext, m_btnPicPre, m_sliderPic})
        w->setVisible(!video);
}

bool VelaroMain::eventFilter(QObject* watched, QEvent* event) {
    const bool result = QDialog::eventFilter(watched, event);
    if (event->type() != QEvent::MouseButtonPress) return result;
    int tab = -1;
    if (watched == m_labelTabVideo) tab = 0;
    else if (watched == m_labelTabPicture) tab = 1;
    else if (watched == m_labelTabSnapFace) tab = 2;
    else if (watched == m_labelTabSnapVehicle) tab = 3;
    if (tab < 0) return result;

    m_nCurrentTab = tab;
    RestoreCalendarFormat();
    SetCurrentTab(tab);
    ShowVideoPage(tab == 0);
    m_treeSnapFace->setVisible(tab == 2);
    m_treeSnapVehicle->setVisible(tab == 3);

    static const char* const kDownloadKeys[4][2] = {
        {"IDCS_DOWNLOAD_VIDEO", "IDCS_DOWNLOAD_ALL_VIDEO"},
        {"IDCS_DOWNLOAD_PIC", "IDCS_DOWNLOAD_ALL"},
        {"IDCS_DOWNLOAD_SNAPFACE", "IDCS_DOWNLOAD_ALL_SNAPFACE"},
        {"IDCS_DOWNLOAD_SNAPVEHICLE", "IDCS_DOWNLOAD_ALL_VEHICLE"},
    };
    m_btnDownloadOne->setText(tr_(kDownloadKeys[tab][0]));
    m_btnDownloadAll->setText(tr_(kDownloadKeys[tab][1]));

    m_nSlideShow = 0;
    // Every caption press ends a playback first: the recordings caption
    // disables the video controls too, and a playback left running would
    // have no control left to stop it.
    StopPlayback();
    if (tab == 0) {
        SetVideoButtonsEnabled(false, false, false, false, false, false);
        m_bSoundOn = true;
        m_treeVideo->setEnabled(m_nVideoItemCount != 0);
        // The picture records go with their rows: rows first.
        m_treePic->clear();
        if (m_nCardLayout == 2) FreePicList();
    } else {
        SetPicButtonsEnabled(false, false, false, false, false);
        QTreeWidget* list = tab == 1 ? m_treePic : tab == 2 ? m_treeSnapFace : m_treeSnapVehicle;
        list->setEnabled(m_nPicItemCount != 0);
        m_treeVideo->clear();
        m_pCurRecV4 = nullptr;
    }
    m_sliderPic->setValue(0);
    m_labelPic->clear();
    // The calendar shows the new tab's kind: from the reply kept for it on a
    // store card, from the card's lists on an older-layout one (whose
    // snapshot tabs show its pictures).
    if (m_nCardLayout == 2) {
        const std::string text = *DayText(tab);
        ParseDayList(tab, text.c_str());
    } else if (m_nCardLayout == 1) {
        if (tab == 0) UpdateRecCalendarV3();
        else UpdatePicCalendarV3();
    }
    return result;
}

bool VelaroMain::FitRect(int ratioW, int ratioH, int aw, int ah, int* x, int* y, int* width, int* height) {
    if (ratioW <= 0 || ratioH <= 0 || aw <= 0 || ah <= 0) return false;
    const float r = static_cast<float>(ratioW) / static_cast<float>(ratioH);
    const float a = static_cast<float>(aw) / static_cast<float>(ah);
    int w, h, px, py;
    if (a >= r) {
        h = ah;
        w = static_cast<int>(ah * static_cast<double>(r));
        px = (aw - w) / 2;
        py = 0;
    } else {
        w = aw;
        h = static_cast<int>(aw / static_cast<double>(r));
        px = 0;
        py = (ah - h) / 2;
    }
    // A fit under one pixel would lose the ratio for every later fit.
    if (w < 1 || h < 1) return false;
    *x = px;
    *y = py;
    *width = w;
    *height = h;
    return true;
}

void VelaroMain::AdjustPicShow(int& width, int& height) {
    int x, y, w, h;
    if (!FitRect(width, height, m_widgetVideo->width(), m_widgetVideo->height(), &x, &y, &w, &h)) return;
    width = w;
    height = h;
    m_labelPic->setGeometry(x + m_widgetVideo->x(), y + m_widgetVideo->y(), w, h);
}

void VelaroMain::slot_adjustVideoShow() {
    int x, y, w, h;
    if (!FitRect(m_nPicRatioW, m_nPicRatioH, m_widgetVideo->width(), m_widgetVideo->height(), &x, &y, &w, &h)) return;
    if (m_pDecodeDisplay) m_pDecodeDisplay->SetDisplayRect(x, y, x + w, y + h);
}

void VelaroMain::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    const int W = event->size().width();
    const int H = event->size().height();
    m_frameTitle->setGeometry(0, 46, W, H - 46);
    m_frameLine->setGeometry(0, 44, W, 1);
    const int a = GetLabelTextWidth(m_labelVersion) + 10;
    m_labelVersion->setGeometry(W - a, 15, a, 30);
    m_labelTabVideo->setGeometry(15, 15, 237, 30);
    m_labelTabPicture->setGeometry(267, 15, 237, 30);
    m_labelTabSnapFace->setGeometry(519, 15, 237, 30);
    m_labelTabSnapVehicle->setGeometry(771, 15, 237, 30);
    m_calendar->setGeometry(15, 60, 480, 200);
    LayOutSearchRange(m_labelStartTime, m_dateTimeStart, m_labelEndTime, m_dateTimeEnd);
    m_btnDownloadOne->setGeometry(25, 300, 168, 30);
    m_btnDownloadAll->setGeometry(203, 300, 168, 30);
    m_btnSearch->setGeometry(411, 300, 84, 30);
    m_checkVehicleType->setGeometry(15, 335, 92, 30);
    m_comboVehicleType->setGeometry(112, 335, 167, 30);
    m_checkPlateNum->setGeometry(284, 335, 85, 30);
    m_editPlateNum->setGeometry(374, 335, 120, 30);
    for (QTreeWidget* list : {m_treeVideo, m_treePic, m_treeSnapFace, m_treeSnapVehicle})
        list->setGeometry(15, 370, 480, H - 370);
    m_widgetVideo->setGeometry(510, 60, W - 525, H - 150);
    m_sliderVideo->setGeometry(510, H - 80, W - 525, 25);
    m_sliderPic->setGeometry(510, H - 80, W - 525, 25);
    m_btnPlay->setGeometry(510, H - 45, 84, 30);
    m_btnPicPlay->setGeometry(510, H - 45, 84, 30);
    m_btnPause->setGeometry(606, H - 45, 84, 30);
    m_btnPicPause->setGeometry(606, H - 45, 84, 30);
    m_btnStop->setGeometry(702, H - 45, 84, 30);
    m_btnPicPre->setGeometry(702, H - 45, 84, 30);
    const int w1 = GetMaxTextWidth(84, 20, {m_btnMute, m_btnPicNext});
    m_btnMute->setGeometry(798, H - 45, w1, 30);
    m_btnPicNext->setGeometry(798, H - 45, w1, 30);
    const int w2 = GetMaxTextWidth(84, 20, {m_btnMark});
    m_btnMark->setGeometry(798 + w1 + 12, H - 45, w2, 30);

    slot_adjustVideoShow();
    AdjustPicShow(m_nPicRatioW, m_nPicRatioH);
    if (!m_pixmapPic.isNull())
        m_labelPic->setPixmap(
            m_pixmapPic.scaled(m_nPicRatioW, m_nPicRatioH, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    if (m_treePic->isVisible()) m_labelPic->show();
}
