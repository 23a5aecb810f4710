// The player's main window: four caption labels acting as tabs (recordings,
// pictures, face snapshots, vehicle snapshots), the day calendar, the search
// times, one list per tab, the video display with its playback controls and
// the picture display with its slide-show controls, all at fixed pixel
// positions except the display area, which grows with the window.
//
// Threads: everything here runs on the GUI thread. Worker threads the window
// starts are kept (StartWorker) and joined by a safe exit before anything
// they use is freed; they reach the GUI only through queued slot calls
// (QueueSlot) and closures posted through the dispatcher's key 0, which are
// dropped once the window is gone.
#pragma once

#include "platform/win/wintypes.h"
#include "player/Velaro/cardgate.h"

#include <QDialog>
#include <QPixmap>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CDecodeDisplay;
class CSdcard;
class DownloadProcessDlg;
class KYRButton;
class KYRCheckBox;
class KYRComboBox;
class KYRLabel;
class KYRLineEdit;
class KYRSlider;
class MyQCalendarWidget;
class QDate;
class QDateTimeEdit;
class QTime;
class QFrame;
class QTimer;
class QTreeWidget;
class QWidget;

class VelaroMain : public QDialog {
    Q_OBJECT

public:
    // Both arguments are accepted and not used: the window is always a
    // top-level window.
    explicit VelaroMain(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    // With [CONFIG] SafeExit false (the default) the process ends here with
    // exit code 0 (log written, no exit handlers run); with it true the
    // workers are joined and the card closed first.
    ~VelaroMain() override;

    // Finds the card (the last one, else any removable drive holding one)
    // and opens it; shows the no-card box and returns false when there is
    // none. GUI thread, once.
    bool InitSdCard();

    // The words of the event types, from the language texts; any thread.
    static QString GetRecEventTypeText(uint32_t code, bool oldLayout);
    static QString GetPicEventTypeText(uint32_t code);
    // Their language keys: null for the older layout's code 0 (no word).
    static const char* RecEventTypeKey(uint32_t code, bool oldLayout);
    static const char* PicEventTypeKey(uint32_t code);

    // The aspect fit of an image of ratio w:h into an area of aw x ah: false
    // (nothing written) when the ratio or the area is empty or the fit
    // would be less than a pixel either way.
    static bool FitRect(int ratioW, int ratioH, int aw, int ah, int* x, int* y, int* width, int* height);

    // The window size for a primary screen of w x h.
    static QSize InitialSize(int screenWidth, int screenHeight);

    void SetVideoButtonsEnabled(bool play, bool pause, bool stop, bool mute, bool mark, bool slider);
    void SetPicButtonsEnabled(bool play, bool pause, bool next, bool pre, bool slider);

    // Queued calls of the window's slots by name, from worker threads; a
    // name that does not resolve is logged.
    bool QueueSlot(const char* slot);
    bool QueueSlot(const char* slot, int value);
    bool QueueSlot(const char* slot, const QString& value);

    // Starts a worker thread that a safe exit joins.
    void StartWorker(std::function<void()> work);

    // --- Time conversions (VelaroMainTime.cpp) ---------------------------
    // The edits' local (utc false) or UTC date and time as seconds since
    // 1970; -1 when the C library cannot convert it.
    static int64_t DateTimeToTime(bool utc, const QDate& date, const QTime& time);
    // Seconds as the store takes them: clamped to 0 .. 0xFFFFFFFF.
    static uint32_t ClampToStoreSeconds(int64_t seconds);
    // Local calendar time of microseconds since 1970 and of a FILETIME;
    // all fields zero for a time the system refuses.
    static SYSTEMTIME MicrosecondsToLocalTime(uint64_t microseconds);
    static SYSTEMTIME FileTimeToLocalTime(uint64_t fileTime);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void slot_adjustVideoShow();
    // The card is gone (or about to be replaced): the playback stops and the
    // lists are emptied.
    void slot_updateSDInfo_V4();

private:
    void SetCurrentTab(int tab);
    void ShowVideoPage(bool video);
    void AdjustPicShow(int& width, int& height);
    void StopPlayback();
    bool PostClosureToGui(const std::function<void()>& closure);
    void RegisterGuiPoster();
    void UnregisterGuiPoster();
    void JoinWorkers();

    bool ProbeDriveAtStart(char letter, bool* found);
    bool ProbeDriveInWatch(char letter, bool* found);
    // The card watch: a pass every 3000 ms until stopped.
    void StartCardWatch();
    void SdCardWatchProc();
    void StopCardWatch();
    bool WatchStopping();

    // Widgets (owned by the window through Qt's parent tree); each carries
    // its member name as object name.
    QFrame* m_frameTitle = nullptr;
    QFrame* m_frameLine = nullptr;
    KYRLabel* m_labelVersion = nullptr;
    KYRLabel* m_labelTabVideo = nullptr;
    KYRLabel* m_labelTabPicture = nullptr;
    KYRLabel* m_labelTabSnapFace = nullptr;
    KYRLabel* m_labelTabSnapVehicle = nullptr;
    MyQCalendarWidget* m_calendar = nullptr;
    KYRLabel* m_labelStartTime = nullptr;
    QDateTimeEdit* m_dateTimeStart = nullptr;
    KYRLabel* m_labelEndTime = nullptr;
    QDateTimeEdit* m_dateTimeEnd = nullptr;
    KYRButton* m_btnSearch = nullptr;
    KYRCheckBox* m_checkVehicleType = nullptr;
    KYRComboBox* m_comboVehicleType = nullptr;
    KYRCheckBox* m_checkPlateNum = nullptr;
    KYRLineEdit* m_editPlateNum = nullptr;
    QTreeWidget* m_treeVideo = nullptr;
    QWidget* m_widgetVideo = nullptr;
    KYRButton* m_btnPlay = nullptr;
    KYRButton* m_btnPause = nullptr;
    KYRButton* m_btnStop = nullptr;
    KYRButton* m_btnMute = nullptr;
    KYRButton* m_btnMark = nullptr;
    KYRSlider* m_sliderVideo = nullptr;
    QTreeWidget* m_treePic = nullptr;
    KYRLabel* m_labelPic = nullptr;
    KYRButton* m_btnPicPlay = nullptr;
    KYRButton* m_btnPicPause = nullptr;
    KYRButton* m_btnPicNext = nullptr;
    KYRButton* m_btnPicPre = nullptr;
    KYRSlider* m_sliderPic = nullptr;
    QTreeWidget* m_treeSnapFace = nullptr;
    QTreeWidget* m_treeSnapVehicle = nullptr;
    KYRButton* m_btnDownloadOne = nullptr;
    KYRButton* m_btnDownloadAll = nullptr;
    QTimer* m_timerSlideShow = nullptr;
    DownloadProcessDlg* m_dlgProgress = nullptr;

    // Window and tab state.
    std::atomic<bool> m_bExiting{false};
    int m_nCurrentTab = 0;
    int m_nScreenWidth = 0;
    int m_nScreenHeight = 0;
    int m_nPicRatioW = 4;
    int m_nPicRatioH = 3;
    int m_nCalendarKind = 0;
    int m_nSlideShow = 0;
    int m_nPicItemCount = 0;
    int m_nVideoItemCount = 0;

    // Card state.
    CSdcard* m_pSdcard = nullptr;
    std::atomic<int> m_nCardLayout{0};  // 0 none, 1 older layout, 2 store
    std::atomic<bool> m_bCardOpen{false};
    std::atomic<bool> m_bV3Card{false};
    bool m_bCheckV3SDCard = false;

    // Playback.
    CDecodeDisplay* m_pDecodeDisplay = nullptr;
    void* m_hVideoWnd = nullptr;  // the display's window handle (HWND) of m_widgetVideo
    std::atomic<bool> m_bSoundOn{true};
    QPixmap m_pixmapPic;

    // The card watch and the gate it shares with the card's users.
    CardGate m_cardGate;
    std::thread m_hWatchThread;
    std::mutex m_watchLock;
    std::condition_variable m_hWatchStopEvent;
    bool m_bWatchStop = false;  // under m_watchLock

    // Workers a safe exit joins.
    std::mutex m_workersLock;
    std::vector<std::thread> m_workers;
};
