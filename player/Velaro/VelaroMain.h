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

#include "platform/win/mediatypes.h"
#include "platform/win/wintypes.h"
#include "player/Common/sdcard/sdcard.h"
#include "player/Velaro/V3Files.h"
#include "player/Velaro/cardgate.h"
#include "player/Velaro/picrecord.h"
#include "player/widgets/downloadinfo.h"

#include <QDate>
#include <QDialog>
#include <QTextCharFormat>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CDecodeDisplay;
class CVanta_VoiceCodec;
struct StoreFrame;
class CRecordManager;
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
class QDate;
class QDateTimeEdit;
class QTime;
class QFrame;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

// What a playback reads: the span, and the channel of a store recording.
struct PlayStartBlock {
    int nFirstFile = 0;     // older layout: data-file numbers
    int nLastFile = 0;
    int64_t llStart = 0;    // store: seconds; older layout: microseconds
    int64_t llEnd = 0;
    GUID channel{};
    bool v3 = false;
};

// The reader's pacing: frames go out by their own times, up to a lead
// ahead of the time they play at; paused time does not count.
class PlayPacer {
public:
    static constexpr int64_t kLeadUs = 1000000;
    static constexpr int64_t kGapUs = 2000000;
    // How long (microseconds, >= 0) to hold the frame of time `frameUs`
    // when the clock reads `nowUs`; the first frame and a frame more than
    // the gap after the one before it set the base, an earlier one goes at
    // once.
    int64_t Hold(uint64_t frameUs, int64_t nowUs);
    void Pause(int64_t nowUs);
    void Resume(int64_t nowUs);

private:
    bool m_based = false;
    bool m_paused = false;
    uint64_t m_baseFrame = 0;
    int64_t m_baseClock = 0;
    uint64_t m_lastFrame = 0;
    int64_t m_pausedAt = 0;
};

// Test hooks of the playback and the picture view: the reader's clock
// (microseconds; null: the steady clock), a look at each frame the reader
// hands on, and a failure of the first picture decode.
namespace velaro_play_hooks {
void SetClock(std::function<int64_t()> clock);
void SetFrameObserver(std::function<void(const StoreFrame&)> observer);
void SetFailFirstPictureDecode(bool fail);
}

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
    // The card is gone (or about to be replaced): the playback stops, the
    // calendar gets its formats back and the lists are emptied.
    void slot_updateSDInfo_V4();

    // --- Calendar and day lists (VelaroMainCalendar.cpp) -----------------
    void slot_updateRec_V4();
    void slot_updatePic_V4();
    void slot_updateFacePic_V4();
    void slot_updateVehiclePic_V4();
    void slot_ResetCalendarColor_V4();
    void slot_CalendarPageChanged(int year, int month);
    void slot_calendarWidget(const QDate& date);

    // --- Searches and lists (VelaroMainRecords.cpp, VelaroMainPictures.cpp)
    void slot_btnSearch();
    void slot_btnSearch_V4Rec();
    void slot_btnSearch_V4Pic();
    void slot_btnSearch_SnapVehicleLog();
    void slot_btnSearch_SnapFaceLog();
    void slot_currentItemSnapFaceLogChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void slot_itemSnapFaceLogPressed(QTreeWidgetItem* item, int column);
    void slot_currentItemSnapVehicleLogChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void slot_itemSnapVehicleLogPressed(QTreeWidgetItem* item, int column);
    void slot_rstTypeClick(bool flag);
    void slot_plateNumClick(bool flag);
    void slot_selectPlateClick(bool flag);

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
    // Each with the flag it sets when its work has ended.
    std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> m_workers;

    // ---- Older card layout (V3): reading the card's files ----------------
    // The card's root folder is m_strV3Root (set by the card detection).
    // The list readers run on the caller's thread and reach the calendar
    // only by a queued slot call; a missing event or picture file counts as
    // empty (logged) and the others are still read.
public:
    // The recordings (Event1, Event4, Event8 in that order) into
    // m_listRecV3; true when all three files were read. Posts
    // slot_updateRec_V3 when the calendar shows recordings.
    bool ReadRecListV3();
    static uint32_t ReadRecListV3Proc(void* window);  // thread form, returns 0
    bool ReadRecListV3Run();
    // One event file (type 1, 4 or 8) appended to m_listRecV3; true when it
    // was opened.
    bool ReadEventFileV3(int eventType);
    // The pictures (Pic00001.dat .. Pic00003.dat) into m_listPic; true when
    // all three were read. Posts slot_updatePic_V3 when the calendar shows
    // pictures.
    bool ReadPicListV3();
    static uint32_t ReadPicListV3Proc(void* window);  // thread form, returns 0
    bool ReadPicListV3Run();
    bool ReadPicFileV3(int fileNo);
    // A V3 picture's bytes in a new[] buffer with one zero byte after them
    // (the caller frees); false with the outputs unchanged when they cannot
    // be read.
    bool GetOnePicV3(_sd_dat_info picture, uint8_t** data, int* length);

private:
    // The V3 recordings of the card, in file order; the list owns them.
    std::list<std::unique_ptr<MY_EVENT_FILE_INFO_EX>> m_listRecV3;
    // m_strV3Root and m_listPic are declared with the card detection and
    // the picture lists.
    // ---- Older card layout (V3): calendar and lists ----------------------
    // The calendar marks the local days of the card's recordings or
    // pictures (the readers queue these slots; the tab switch through the
    // Update...CalendarV3 calls); a time with no local date marks nothing.
private slots:
    void slot_updateRec_V3();
    void slot_updatePic_V3();

private:
    bool UpdateRecCalendarV3();  // queue the slot; true
    bool UpdatePicCalendarV3();
    // Marks the days of the times (microseconds) for the kind and makes it
    // the kind shown, on a V3 card.
    void ColourDatesV3(int kind, const std::vector<uint64_t>& times);
    // The searches filter the card's lists into the list views: the
    // calendar's selected day, the edits' times of day; false (the box
    // shown) when the start is not before the end.
    bool SearchRecV3();
    void AddRecItemV3(MY_EVENT_FILE_INFO_EX* record);
    bool SearchPicV3();
    // A local time on the calendar's selected day; one whose time of day
    // lies within the edits' (none when the end's lies before the start's).
    bool OnSelectedDayV3(const SYSTEMTIME& t) const;
    bool InEditDayTimes(const SYSTEMTIME& t) const;
    // A local time as the lists show it: "yyyymmddhhmmss" and milliseconds.
    static QString LocalStampText(const SYSTEMTIME& t);
    // ---- end of the V3 readers --------------------------------------------

    // ---- Older card layout (V3): playback and export ----------------------
    // A V3 recording is read from its data files first..last (m_strV3Root):
    // by the playback reader, paced, paused and ended as a store playback
    // is, and by the export worker straight into the AVI writer.
public:
    // The playback of a V3 recording: its frames from `start` handed to
    // SetEncodeDataV3 (reader thread). The time of the last frame handed
    // on, or -1.
    int64_t ReadRecFileV3(int firstFile, int lastFile, int64_t start, int64_t end);
    // One V3 frame into the playback frame list (reader thread); takes the
    // payload over.
    void SetEncodeDataV3(_sd_dat_info frame);
    // One V3 frame to the running export's writer (export thread); takes the
    // payload over. The writer's result (RECORD_INPUT_STOPPED: the export
    // ended).
    int WriteEncodeDataV3(_sd_dat_info frame, const std::function<void(int)>& progress);
    // The voice codec type of a V3 audio codec: 2 for 36 (mu-law), 1 for 34
    // (A-law) and any other.
    static unsigned short VoiceTypeOfV3Codec(uint32_t codec);
    // The export's percentage of a frame at `time` in the span start..end:
    // 1 to 100, 0 outside.
    static int ExportPercentV3(uint64_t time, uint64_t start, uint64_t end);

private:
    friend class VelaroV3PlayAccess;  // tests list and select V3 rows
    // The data files of the V3 recording being played (GUI thread).
    int m_nFirstDataFileV3 = 0;
    int m_nLastDataFileV3 = 0;
    // The V3 record a row of the video list names, when it is one of
    // m_listRecV3; null otherwise.
    MY_EVENT_FILE_INFO_EX* RecordOfRowV3(QTreeWidgetItem* item) const;
    // `record` when m_listRecV3 holds it, else null.
    MY_EVENT_FILE_INFO_EX* ListedRecordV3(const void* record) const;
    // The readers' pause and pace (both layouts, reader thread): true when
    // the playback was paused and the wait has ended; the hold of a frame
    // until its time is due (paused time not counted).
    bool WaitWhilePaused(PlayPacer& pacer);
    void HoldUntilDue(PlayPacer& pacer, uint64_t frameUs);
    // The first-frame hand-shake of a frame (both layouts, reader thread):
    // false when the frame goes before the stream's first video key frame
    // (dropped); that key frame sets the stream's codec and size, wakes
    // StartPlayback and queues the video-format record.
    bool TakeFirstFrame(bool videoKey, uint64_t time, uint32_t codec, uint32_t width, uint32_t height);
    // An audio record of decoded PCM (new[], `pcmBytes` of it) into the
    // playback frame list (both layouts, reader thread).
    void QueuePcmRecord(_encode_frame_info record, BYTE* pcm, uint32_t pcmBytes);
    // The running export's stream formats: the last video key frame's codec
    // and size, and 16-bit PCM (export thread).
    void ExportFormats(BITMAPINFOHEADER* video, WAVEFORMATEX* audio) const;
    // ---- end of the V3 playback and export --------------------------------

    // The list tests look at the lists and day replies through this.
    friend struct VelaroMainProbe;

    // --- Card generations (VelaroMainCard.cpp) ---------------------------
    // Raised by the card watch each time the card in use is lost; a worker's
    // result that arrives under another generation than it started with
    // belongs to a gone card and is dropped.
    std::atomic<unsigned> m_nCardGeneration{0};
    // The generation whose card-gone slot the window has run.
    std::atomic<unsigned> m_nCardGoneDone{0};
    // Marks the card in use lost, posts the card-gone slot and waits until
    // the window has run it (or the watch stops): false when stopped.
    bool MarkCardGone();
    // Runs `work` on a worker that holds the card gate (shared) meanwhile
    // and hands its result to `onGui` on the GUI thread, unless the card
    // was lost in between (then `dropped` runs there instead).
    template <class Result>
    void StartCardWorker(std::function<Result()> work, std::function<void(Result&)> onGui,
                         std::function<void()> dropped = nullptr);
    // Whether a worker of `generation` should give up waiting for the gate.
    bool WorkerStopping(unsigned generation) const;
    // The no-card information box of a search, and the box of a range
    // whose start is not before its end.
    void NoCardBox();
    void StartAfterEndBox();
    // The calendar's, the search button's, the vehicle filters' and the
    // snapshot lists' signals to their slots.
    void ConnectListSignals();

    // --- Older-layout card detection (VelaroMainCard.cpp) ----------------
    struct V3Markers {
        QString root;
        uint32_t recTime = 0;
        uint32_t picTime = 0;
    };
    // The roots ("E:\\") of the removable drives, in letter order.
    static QStringList GetRemovableDrives();
    // A marker file of the card root (name found as the card's files are),
    // up to its first four bytes into *value; false when it does not open.
    static bool ReadTimeFile(const QString& root, const char* name, uint32_t* value);
    // The first removable drive holding both marker files.
    static bool FindV3Card(V3Markers* out);
    void TakeV3Markers(const V3Markers& markers);
    void PostV3Markers(const V3Markers& markers);
    // The older-layout card is gone: calendar restored, rows, then lists freed.
    void ForgetV3Card();
    void RunRestartScript();
    // The older layout's readers fill and free its lists (ReadPicListV3,
    // ReadRecListV3); until they come these do nothing.
    void LoadV3Lists();
    void FreeV3Lists();
    QString m_strV3Root;
    uint32_t m_dwRecTime = 0;
    uint32_t m_dwPicTime = 0;

    // --- Calendar and day lists (VelaroMainCalendar.cpp) -----------------
    // The four kinds in calendar order: 0 recordings, 1 pictures, 2 face
    // snapshots, 3 vehicle snapshots.
    enum { kKindRec = 0, kKindPic = 1, kKindFace = 2, kKindVehicle = 3 };
    void StartRecDateThread();
    void StartPicDateThread();
    void StartFaceDateThread();
    void StartVehicleDateThread();
    void StartDateThread(int kind);
    // The card call of a kind on its worker: the reply text, false when none came.
    bool FetchDayList(int kind, std::string* reply);
    // The GUI's part of a reply: keeps the text and parses it when the
    // calendar shows its kind.
    void TakeDayList(int kind, const std::string& reply);
    bool ParseRecDate(const char* text);
    bool ParsePicDate(const char* text);
    bool ParseFaceDate(const char* text);
    bool ParseVehicleDate(const char* text);
    bool ParseDayList(int kind, const char* text);
    void ColourDays(int kind);
    void RestoreCalendarFormat();
    void SetDateColor(const QDate& date, const QColor& colour);
    // Forgets the days and replies of every kind (the card is gone).
    void ForgetDayLists();
    std::string* DayText(int kind);
    std::list<_pic_date_info>* DayList(int kind);
    std::map<QDate, QTextCharFormat>* DayFormats(int kind);

    std::string m_strRecDateXml, m_strPicDateXml, m_strFaceDateXml, m_strVehicleDateXml;
    std::list<_pic_date_info> m_listRecDate, m_listPicDate, m_listFaceDate, m_listVehicleDate;
    std::map<QDate, QTextCharFormat> m_mapRecDateFormat, m_mapPicDateFormat, m_mapFaceDateFormat,
        m_mapVehicleDateFormat;

    // --- Searches and lists (VelaroMainRecords.cpp, VelaroMainPictures.cpp)
    // The lists below are GUI-thread data: workers fill lists of their own
    // and the GUI moves them in after clearing the tree whose rows point
    // into them.
    bool SearchRecV4();
    void SearchRecV4Run(uint32_t start, uint32_t end, std::vector<RecordLogEntry>* found);
    void FillRecTreeV4();
    static bool LessByStartTime(const RecordLogEntry& a, const RecordLogEntry& b);
    bool SearchPicV4();
    bool SearchVehicleLogV4();
    bool SearchFaceLog();
    void AddPicItem(_sd_dat_info* record);
    void FreePicList();
    void FreeFaceList();
    // Numbers the rows of a list from the top (text n + 1, role 33 n),
    // logs how many it lists of what (the plural word), and returns how many
    // there are.
    static int NumberRows(QTreeWidget* list, const char* what);
    // The two edits as local search seconds.
    void EditTimes(int64_t* start, int64_t* end) const;
    // A V4 search's checks, boxes included: -1 no card, 0 start not before
    // end, 1 search (the range in *start, *end).
    int CheckSearch(int64_t* start, int64_t* end);
    // The workers' card calls of the picture and vehicle searches.
    std::vector<PictureLogEntry> SearchPicV4Run(uint32_t start, uint32_t end);
    std::list<VehicleLogEntry> SearchVehicleLogRun(uint32_t start, uint32_t end, int listType,
                                                   const std::string& plate);

    // The lists (public: the playback and picture tests fill them directly).
public:
    std::vector<RecordLogEntry> m_vecRecordV4;
    int m_nRecCount = 0;
    RecordLogEntry* m_pCurRecV4 = nullptr;
    std::list<_sd_dat_info*> m_listPic;  // owns the records
    int m_nPicCount = 0;
    std::list<MARLO_DEFINE::SNAP_FACE_KEY_WORD*> m_listSnapFace;  // owns the keys
    std::list<VehicleLogEntry> m_listSnapVehicle;
    MARLO_DEFINE::SNAP_FACE_KEY_WORD* m_pCurSnapFace = nullptr;
    VehicleLogEntry* m_pCurSnapVehicle = nullptr;

private:
    // The face and vehicle key lists of the card reader are shared by the
    // snapshot day lists and the snapshot searches: one at a time.
    std::mutex m_snapKeysLock;

    // The folder of the picture view's temporary file.
    QString m_strPicDir;

    // --- Playback, frame conversion, picture view and slide show ----------
public:
    // One stored frame into the playback frame list (reader thread).
    void SetEncodeData(PlaybackFrame frame);
    // The start block of a video row of a store card (GUI thread): the
    // row's record, its channel and span; false for a row without one.
    bool PlayStartOfRow(QTreeWidgetItem* item, PlayStartBlock* out) const;
    // A fresh conversion: nothing converted yet, the first video key frame
    // awaited; no playback may be running.
    void BeginFrameConversion();
    // Starts a playback of the block's span from m_llSeekTime (GUI thread).
    void StartPlayback(const PlayStartBlock& block);
    // The picture view.
    int ShowPic(BYTE* data, int length);
    bool GetOnePicV4(_sd_dat_info record, BYTE** data, int* length);
    // The size of a baseline JPEG (its SOF0); the count of SOF0 and APP0
    // segments minus one, -1 for bytes that are no JPEG (size untouched).
    static int GetJpegSize(const BYTE* data, unsigned int length, int* width, int* height);
    // The mark text of a key frame's data (16 characters and a zero): false
    // when the data does not end with the mark trailer.
    static bool MarkTextOf(const BYTE* data, uint32_t length, char text[17]);
    // The slider value of a seek to `value` into a span of `range` (ms).
    static int64_t SeekTimeOf(int64_t start, int64_t end, int range, int value);

    // What tests look at.
    bool IsPlaying() const;
    int PlaySliderRange() const;
    int64_t SeekTime() const { return m_llSeekTime; }
    size_t QueuedFrames();
    bool StopQueued();
    uint64_t LastFrameTime() const { return m_llLastFrameTime.load(); }
    int VideoCodecOfStream();
    QSize PicFitSize() const { return QSize(m_nPicRatioW, m_nPicRatioH); }
    CDecodeDisplay* Pipeline() const { return m_pDecodeDisplay; }
    // The picture view's temporary file (in a folder of the window's own).
    QString PicTempFile();
    const std::list<_encode_frame_info>& FrameListForTest() const { return m_listFrame; }

public slots:
    void slot_itemVideoDoubleClicked(QTreeWidgetItem* item, int column);
    void slot_itemVideoPressed(QTreeWidgetItem* item, int column);
    void slot_currentItemVideoChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void slot_btnPlayClicked();
    void slot_btnPauseClicked();
    void slot_btnStop();
    void slot_btnMuteClicked(bool checked);
    void slot_btnMarkClicked(bool on);
    void slot_sliderVideoClicked(int value);
    void slot_setValue_Video(int value);

    void slot_itemPicDoubleClicked(QTreeWidgetItem* item, int column);
    void slot_currentItemPicChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void slot_itemPicPressed(QTreeWidgetItem* item, int column);
    void slot_btnPicPlayClicked();
    void slot_btnPicPauseClicked();
    void slot_btnPicNext();
    void slot_btnPicPre();
    void slot_sliderPicClicked(int value);
    void slot_timeout();
    void slot_itemSnapFaceLogDoubleClicked(QTreeWidgetItem* item, int column);
    void slot_itemSnapVehicleLogDoubleClicked(QTreeWidgetItem* item, int column);

private:
    void ConnectPlayAndPictures();
    void EncodeStoreFrame(const StoreFrame& frame);
    // The reader's and the feeder's thread procedures.
    static int PlaybackReadProc(VelaroMain* window, PlayStartBlock block, unsigned generation);
    static int VideoProc(VelaroMain* window, unsigned generation);
    void PlaybackReadRun(PlayStartBlock block, unsigned generation);
    void VideoProcRun(unsigned generation);
    void FeedRecord(_encode_frame_info& record);
    void ClearFrameList();
    bool ReadRunning();
    void EndReading();
    void RequestStop(unsigned generation);
    void QueueSliderValue(unsigned generation, int value);
    void ShowLoadedPixmap(const QPixmap& pixmap, const BYTE* jpeg, int length);
    bool LoadThroughTempFile(const BYTE* data, int length, QPixmap* out, bool logExisting);
    int ShowPicBytes(BYTE* data, int length, bool rowClick);
    void GoToPicRow(QTreeWidget* list, int index);
    bool FetchRowPicture(int tab, QTreeWidgetItem* row, BYTE** data, int* length);
    QTreeWidget* CurrentPicList() const;
    void StepPicture(int step);

    // Playback. Lock order: m_csDisplay before m_csFrameList; m_csRead and
    // m_csFirstFrame are taken alone.
    std::mutex m_csFirstFrame;
    std::condition_variable m_hFirstFrameEvent;
    bool m_bWaitFirstFrame = false;     // under m_csFirstFrame
    bool m_bFirstFrameSignalled = false;  // under m_csFirstFrame
    int m_nVideoCodec = -1;             // under m_csFirstFrame
    int m_nVideoWidth = 0;
    int m_nVideoHeight = 0;
    uint16_t m_nLastAudioCodec = 0;     // reader thread
    std::atomic<uint64_t> m_llLastFrameTime{0};
    CVanta_VoiceCodec* m_pVoiceCodec = nullptr;  // reader thread while it runs

    std::mutex m_csRead;
    std::atomic<bool> m_bReadRun{false};  // written under m_csRead
    std::atomic<bool> m_bReadEnd{false};
    std::thread m_hReadThread;

    std::mutex m_csFrameList;
    std::list<_encode_frame_info> m_listFrame;  // under m_csFrameList

    std::mutex m_csDisplay;
    std::condition_variable m_hDisplayChanged;  // pause, run flags
    bool m_bDisplayRun = false;         // under m_csDisplay
    bool m_bPause = false;              // under m_csDisplay
    bool m_bPlaying = false;            // under m_csDisplay
    bool m_bStopQueued = false;         // under m_csDisplay
    WAVEFORMATEX m_waveFormat{};        // under m_csDisplay
    std::thread m_hDisplayThread;
    // Each playback's number: queued stops and slider values of an earlier
    // one are dropped.
    std::atomic<unsigned> m_nPlayGeneration{0};

    PlayStartBlock m_playBlock;         // GUI thread
    int64_t m_llPlayStart = 0;
    int64_t m_llPlayEnd = 0;
    int64_t m_llSeekTime = 0;
    int m_nPlaySeconds = 0;

    // Picture view.
    _sd_dat_info* m_pCurPic = nullptr;
    std::unique_ptr<QTemporaryDir> m_picTempDir;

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
    GUID m_exportChannel{};                 // the recording's channel (export thread)
    uint64_t m_llExportStart = 0;
    uint64_t m_llExportEnd = 0;
    MY_EVENT_FILE_INFO_EX* m_pCurRecV3 = nullptr;
    // The running worker's copies; written by a slot before it starts the
    // worker, then read by the worker only (the slots idle meanwhile).
    VideoExportJob m_videoJob;
    std::vector<PicSaveItem> m_picItems;
};
