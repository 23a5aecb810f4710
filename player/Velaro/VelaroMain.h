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

#include "player/Common/sdcard/sdcard.h"
#include "player/Velaro/cardgate.h"
#include "player/widgets/downloadinfo.h"

#include <QDialog>
#include <QPixmap>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CDecodeDisplay;
class CRecordManager;
struct BITMAPINFOHEADER;
struct WAVEFORMATEX;
struct _encode_frame_info;
class CSdcard;
class DownloadProcessDlg;
class KYRButton;
class KYRCheckBox;
class KYRComboBox;
class KYRLabel;
class KYRLineEdit;
class KYRSlider;
class MyQCalendarWidget;
class QDateTimeEdit;
class QFrame;
class QTimer;
class QTreeWidget;
class QWidget;

// ---- Records of the picture lists (the searches fill them; the downloads read them) ----
// The index entry of an older-layout data or picture file, as stored.
#pragma pack(push, 1)
struct _sd_dat_index {
    uint8_t byKind;       // data file: 0 video, 1 audio; picture file: alarm type 4 or 8
    uint8_t byKeyFrame;
    uint32_t dwLength;
    uint32_t dwPosition;  // counted back from the end of the file
    uint32_t dwWidth;
    uint64_t ullTime;     // microseconds since 1970
    uint32_t dwHeight;
    uint32_t dwStamp;
    uint32_t dwCodec;
};
#pragma pack(pop)
static_assert(sizeof(_sd_dat_index) == 34, "_sd_dat_index is 34 bytes");

// One picture of either layout (a V4 picture has the length -1 and is
// fetched by its FILETIME), or an older-layout frame. Memory only.
struct _sd_dat_info {
    int32_t nEventType = 0;
    _sd_dat_index index{};
    BYTE* pData = nullptr;
    int32_t nLength = 0;
    uint64_t ullPicTime = 0;  // FILETIME, V4 pictures
    int32_t nOffset = 0;      // V3 pictures
    int32_t nFileNo = 0;      // V3 pictures, 1 to 3
};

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

    // The stream formats the AVI writer gets with each exported frame: the
    // video format from a record's decoder type, width and height (the
    // compression code by decoder type); the audio format is always 16-bit
    // PCM, 8000 Hz, mono. Both fill the out-record and return true.
    static bool MakeVideoFormat(BITMAPINFOHEADER* out, _encode_frame_info record);
    static bool MakeAudioFormat(WAVEFORMATEX* out, _encode_frame_info record);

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

    // ---- Lists the downloads read (filled by the searches; rows point into them) ----
    std::vector<RecordLogEntry> m_vecRecordV4;
    std::list<_sd_dat_info*> m_listPic;                          // owns the records
    std::list<MARLO_DEFINE::SNAP_FACE_KEY_WORD*> m_listSnapFace;  // owns the keys
    std::list<VehicleLogEntry> m_listSnapVehicle;
    QString m_strV3Root;
    uint64_t m_llLastFrameTime = 0;

    // ---- Exports of recordings (AVI) and saving of pictures (JPEG) ----
    // Workers copy what they need on the GUI thread; while one runs, the
    // download slots do nothing.
public:
    // The folder the player must not write into: one on the device of the
    // card in use, or inside an older-layout card's root (links resolved).
    bool ExportFolderRefused(const QString& folder) const;
    // One stored frame to the AVI writer of the running export: the writer's
    // result (RECORD_INPUT_STOPPED ends the export). Export thread.
    int WriteEncodeData(const PlaybackFrame& frame);

private slots:
    void slot_downloadVideo(bool checked = false);
    void slot_downloadAllVideo(bool checked = false);
    void slot_downloadPic(bool checked = false);
    void slot_downloadPicAll(bool checked = false);
    void slot_downloadOne();
    void slot_downloadAll();
    void slot_progressStatus(int status);
    void slot_progressValue(int iValue);
    void slot_MessageBox(QString strPicName);
    void slot_VideoMessageBox(QString strRecName);

private:
    friend class VelaroExportAccess;  // tests fill the lists and rows

    // One recording to export, copied on the GUI thread.
    struct VideoExportItem {
        int row = 0;  // its row number in the video list, from 1
        RecordLogEntry recV4{};
        MY_EVENT_FILE_INFO_EX recV3{};
    };
    struct VideoExportJob {
        bool v3 = false;
        QString folder;  // the chosen download folder
        std::vector<VideoExportItem> items;
    };
    // One picture or snapshot to save, copied on the GUI thread.
    struct PicSaveItem {
        int row = 0;
        int tab = 0;  // 1 picture, 2 face, 3 vehicle
        _sd_dat_info pic{};
        MARLO_DEFINE::SNAP_FACE_KEY_WORD face{};
        VehicleLogEntry vehicle{};
    };
    using ProgressCallback = std::function<void(int)>;

    void ConnectExportSlots();
    // Runs the video dialog for the selection (copied into `selected`) and
    // checks the folder; false when the operation ends there.
    bool AskVideoRequest(bool all, VideoExportItem* selected, QString* folder);
    // The AVI writer for the folder, started; null (the box shown) when the
    // folder has no room.
    CRecordManager* PrepareWriter(const QString& folder, const QString& baseName);
    // Thread procedures (the window as untyped pointer; 0) and their bodies,
    // which read the job the slot left in m_videoJob or m_picItems.
    static int DownloadVideoProc(void* window);
    static int DownloadAllVideoProc(void* window);
    static int DownloadAllProc(void* window);
    void DownloadVideoRun();
    void DownloadAllVideoRun();
    // False when the writer stopped (no room, a file that failed).
    bool DownloadVideoSpan(int firstFile, int lastFile, int64_t start, int64_t end, const ProgressCallback& progress);
    // One store recording under the card gate, its channel played.
    bool ExportRecordV4(const RecordLogEntry& record, const ProgressCallback& progress);
    void BeginExportFormat();
    int64_t DownloadRecV4(int firstFile, int lastFile, int64_t start, int64_t end, const ProgressCallback& progress);
    // The older-layout reader's export of one data file: the time of the
    // last frame handed on, or -1.
    int64_t DownloadRecFileV3(int fileNo, int lastFile, int64_t start, int64_t end, const ProgressCallback& progress);
    bool GetOnePicV3(_sd_dat_info record, BYTE** data, int* length);
    void ReportProgressValue(int value);
    void SetProgressTextOnGui(const QString& text);
    void DownloadAllRun();
    // The overwrite decision of a worker of an "all" operation for an
    // existing file: true to write it (the old file removed).
    bool OverwriteDecision(const QString& path, const QString& name, const char* questionSlot);
    void AskOverwrite(const char* kindKey, const QString& name);
    // Records the worker of an "all" operation that waits for answers.
    void RegisterAllWorker(bool video);
    // Ends a worker: the strip goes, then the failure box when it failed.
    void FinishWorker(bool failed);
    // The bytes of one item (new[], with a zero byte after them), under the
    // card gate; false when none came.
    bool ReadItemBytes(const PicSaveItem& item, bool gui, BYTE** data, int* length);
    // The download buttons: the current row (all: the top row when none is)
    // of the list the calendar shows becomes the selection of its kind.
    void DownloadFromButton(bool all);
    bool TakeSelection(int tab, PicSaveItem* item);
    QTreeWidget* PicViewOfTab(int tab) const;
    std::vector<PicSaveItem> ListedItems(int tab) const;
    static QString PicFileName(const PicSaveItem& item);
    static QString VideoBaseName(int row, uint32_t eventType, int64_t startSeconds);

    CRecordManager* m_pRecordManager = nullptr;
    std::atomic<bool> m_bExportRunning{false};
    int m_nExportVideoCodec = 0;
    int m_nExportWidth = 0;
    int m_nExportHeight = 0;
    unsigned short m_nExportVoiceType = 1;  // of the last audio format block seen
    bool m_bExportStopped = false;          // the writer ended the export (export thread)
    uint64_t m_llExportStart = 0;
    uint64_t m_llExportEnd = 0;
    RecordLogEntry* m_pCurRecV4 = nullptr;
    MY_EVENT_FILE_INFO_EX* m_pCurRecV3 = nullptr;
    _sd_dat_info* m_pCurPic = nullptr;
    MARLO_DEFINE::SNAP_FACE_KEY_WORD* m_pCurSnapFace = nullptr;
    VehicleLogEntry* m_pCurSnapVehicle = nullptr;
    QString m_strPicDir;
    // The running worker's copies; written by a slot before it starts the
    // worker, then read by the worker only (the slots idle meanwhile).
    VideoExportJob m_videoJob;
    std::vector<PicSaveItem> m_picItems;
};
