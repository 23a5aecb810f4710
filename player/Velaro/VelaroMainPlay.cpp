// Playback of a recording in the display area: a reader thread takes the
// recording's frames from the card (holding the card gate over its task)
// and converts them into the frame list, paced by their own times; a
// feeder thread hands the records to the decode-and-display pipeline,
// moves the slider, picks up the mark text and asks for the stop at the
// end. Both are joined by StopPlayback, on the GUI thread, after their run
// flags were cleared; each playback has its own number, so that a stop or a
// slider value queued by an earlier playback is dropped.
#include "common/log/logcall.h"
#include "common/qt/languagemanager.h"
#include "platform/log/ILog.h"
#include "player/Common/avcodec/FrameInfo.h"
#include "player/Common/avcodec/Vanta_VoiceCodec.h"
#include "player/ControlFile/DecodeDisplay.h"
#include "player/Velaro/StoreFrame.h"
#include "player/Velaro/VelaroMain.h"
#include "player/Velaro/velarobox.h"
#include "player/widgets/kyrcontrols.h"

#include <QApplication>
#include <QCursor>
#include <QTreeWidget>

#include <chrono>
#include <cinttypes>
#include <climits>
#include <cstring>

namespace {

QString tr_(const char* key) { return kyr::LanguageManager::instance().text(key); }

// Longest time StartPlayback keeps the GUI thread waiting for the first video key frame.
// EndReading cuts the wait short when the reader finishes without one.
constexpr auto kFirstFrameWait = std::chrono::seconds(10);
// Upper bound of one wait in HoldUntilDue. The reader wakes at least this often to look at the run
// flags and the clock again, even if nobody notifies it.
constexpr int64_t kPaceSliceUs = 20000;
// Feeder passes (about 1 ms each) with every queue empty before a playback
// whose last picture was not shown ends all the same.
constexpr int kDrainedPasses = 300;

// Guards both hooks below, which are set from outside while the reader thread uses them.
std::mutex g_hookLock;
std::function<int64_t()> g_clock;
std::function<void(const StoreFrame&)> g_frameObserver;

int64_t NowUs() {
    {
        std::lock_guard<std::mutex> lock(g_hookLock);
        // The clock hook runs with g_hookLock held, and the pacing code calls NowUs under
        // m_csDisplay, so a hook that took either lock or called SetClock would deadlock. An empty
        // function brings back the steady clock.
        if (g_clock) return g_clock();
    }
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void ObserveFrame(const StoreFrame& f) {
    std::function<void(const StoreFrame&)> observer;
    {
        std::lock_guard<std::mutex> lock(g_hookLock);
        // Copied out so that the observer runs without the lock and may itself replace the hooks.
        observer = g_frameObserver;
    }
    if (observer) observer(f);
}

const BYTE kMarkTrailer[8] = {0x00, 0x00, 0x00, 0x01, 0x66, 0xE5, 0x01, 0x00};

}  // namespace

namespace velaro_play_hooks {
void SetClock(std::function<int64_t()> clock) {
    std::lock_guard<std::mutex> lock(g_hookLock);
    g_clock = std::move(clock);
}
void SetFrameObserver(std::function<void(const StoreFrame&)> observer) {
    std::lock_guard<std::mutex> lock(g_hookLock);
    g_frameObserver = std::move(observer);
}
}  // namespace velaro_play_hooks

// --- Pacing -------------------------------------------------------------------

int64_t PlayPacer::Hold(uint64_t frameUs, int64_t nowUs) {
    // While paused nothing in the pacer moves, so the base and the last frame are still right when
    // Resume shifts the clock.
    if (m_paused) return 0;
    // A gap in the recording (the pipeline jumps it too) starts afresh; a
    // frame stamped before its predecessor goes at once.
    if (!m_based || (frameUs > m_lastFrame && frameUs - m_lastFrame > static_cast<uint64_t>(kGapUs))) {
        // This frame becomes the new zero point: later frames are timed by their distance from it,
        // not from the start of the recording. The test before it checks for a larger stamp first,
        // because the unsigned difference would wrap for an earlier frame.
        m_based = true;
        m_baseFrame = frameUs;
        m_baseClock = nowUs;
        m_lastFrame = frameUs;
        return 0;
    }
    const bool earlier = frameUs < m_lastFrame;
    // Follows the stamps backwards as well. After frames at 12 s and then 11 s, a frame at 12.1 s
    // is measured against 11 s for the gap test, but its due time still comes from the base.
    m_lastFrame = frameUs;
    if (earlier || frameUs < m_baseFrame) return 0;
    // With the base frame at 5,000,000 and its clock at 100,000,000, a frame at 7,000,000 is due
    // at 102,000,000 less the lead. The subtraction cannot wrap, as frames before the base have
    // already returned.
    const int64_t due = m_baseClock + static_cast<int64_t>(frameUs - m_baseFrame) - kLeadUs;
    return due > nowUs ? due - nowUs : 0;
}

void PlayPacer::Pause(int64_t nowUs) {
    // A second call while paused keeps the first pause time; otherwise Resume would shift the base
    // by too little.
    if (m_paused) return;
    m_paused = true;
    m_pausedAt = nowUs;
}

void PlayPacer::Resume(int64_t nowUs) {
    if (!m_paused) return;
    m_paused = false;
    // Moves the base by the length of the pause. Paused at 5,000,000 and resumed at 8,000,000, the
    // base goes 3,000,000 later, so a frame that had 400,000 left to wait still has 400,000.
    if (m_based && nowUs > m_pausedAt) m_baseClock += nowUs - m_pausedAt;
}

// --- Small pieces -------------------------------------------------------------

bool VelaroMain::MarkTextOf(const BYTE* data, uint32_t length, char text[17]) {
    // The last 24 bytes must be there: the 8 trailer bytes, then 16 key bytes. On any false return
    // text is left unwritten.
    if (!data || length < 24) return false;
    if (std::memcmp(data + length - 24, kMarkTrailer, sizeof kMarkTrailer) != 0) return false;
    const BYTE* key = data + length - 16;
    // Spreads 16 sample points over the data before the trailer. A length of 194 gives (194 - 24)
    // / 17 = 10, so bytes 0, 10, up to 150 are read, all below 170. Under 41 bytes the step is 0
    // and byte 0 serves for every character.
    const uint32_t step = (length - 24) / 17;
    // Each character is the sampled byte plus its key byte, modulo 256.
    for (uint32_t i = 0; i < 16; ++i) text[i] = static_cast<char>(static_cast<BYTE>(data[i * step] + key[i]));
    text[16] = 0;
    return true;
}

// Works in whatever unit start and end share, since range and value only form a ratio. Start 1000,
// end 1060, range 60000 and value 30500 give 1000 + 30, the half second being cut off.
int64_t VelaroMain::SeekTimeOf(int64_t start, int64_t end, int range, int value) {
    // A recording that starts and ends in the same second has no range.
    if (range <= 0) return start;
    // Widened before the multiplication, because milliseconds times a span in microseconds
    // overflows an int.
    return start + static_cast<int64_t>(value) * (end - start) / range;
}

// Stays true through a pause, and is still false while StartPlayback waits for the first key
// frame, as the pipeline is created after that wait.
bool VelaroMain::IsPlaying() const { return m_pDecodeDisplay != nullptr; }
int VelaroMain::PlaySliderRange() const { return m_sliderVideo->maximum(); }

size_t VelaroMain::QueuedFrames() {
    std::lock_guard<std::mutex> lock(m_csFrameList);
    return m_listFrame.size();
}

int VelaroMain::VideoCodecOfStream() {
    std::lock_guard<std::mutex> lock(m_csFirstFrame);
    return m_nVideoCodec;
}

// Must run with no reader thread alive: the voice codec is deleted here without a lock.
// StartPlayback calls it after StopPlayback has joined the reader and before it starts the next
// one.
void VelaroMain::BeginFrameConversion() {
    {
        std::lock_guard<std::mutex> lock(m_csFirstFrame);
        m_bWaitFirstFrame = true;
        // If this stayed set from the playback before, the wait in StartPlayback would return at
        // once.
        m_bFirstFrameSignalled = false;
        m_nVideoCodec = -1;
        m_nVideoWidth = m_nVideoHeight = 0;
    }
    m_nLastAudioCodec = 0;
    delete m_pVoiceCodec;
    m_pVoiceCodec = nullptr;
    ClearFrameList();
}

bool VelaroMain::StopQueued() {
    std::lock_guard<std::mutex> lock(m_csDisplay);
    return m_bStopQueued;
}

// Takes no lock, so the wait predicates can call it while they hold m_csDisplay.
bool VelaroMain::ReadRunning() { return m_bReadRun.load() && !m_bExiting.load(); }

void VelaroMain::ClearFrameList() {
    std::lock_guard<std::mutex> lock(m_csFrameList);
    // Records still in the list own their buffers; one that the feeder has popped is no longer
    // reached from here.
    for (_encode_frame_info& r : m_listFrame) delete[] r.pData;
    m_listFrame.clear();
}

void VelaroMain::RequestStop(unsigned generation) {
    // Under m_csDisplay (the feeder): one stop per playback.
    if (m_bStopQueued) return;
    m_bStopQueued = true;
    // Queued rather than called, because slot_btnStop joins the feeder and this runs on the
    // feeder: a direct call would make the thread wait for itself.
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            if (generation == m_nPlayGeneration.load()) slot_btnStop();
        },
        Qt::QueuedConnection);
}

void VelaroMain::QueueSliderValue(unsigned generation, int value) {
    QMetaObject::invokeMethod(
        this,
        [this, generation, value] {
            // Without this test a value queued just before a stop would move the slider away from
            // 0 after StopPlayback had reset it.
            if (generation == m_nPlayGeneration.load()) slot_setValue_Video(value);
        },
        Qt::QueuedConnection);
}

// --- Start and stop -----------------------------------------------------------

bool VelaroMain::PlayStartOfRow(QTreeWidgetItem* item, PlayStartBlock* out) const {
    if (m_nCardLayout == 1) {
        const MY_EVENT_FILE_INFO_EX* v3 = RecordOfRowV3(item);
        if (!v3) return false;
        *out = PlayStartBlock{};
        out->v3 = true;
        out->nFirstFile = v3->wStartFileNo;
        out->nLastFile = v3->wEndFileNo;
        // Older records carry microseconds, while the store records below carry whole seconds.
        // Code that uses llStart and llEnd has to look at v3 to know the unit.
        out->llStart = static_cast<int64_t>(v3->ullStartTime);
        out->llEnd = static_cast<int64_t>(v3->ullEndTime);
        return true;
    }
    if (!item || m_vecRecordV4.empty()) return false;
    // The row names its record; only a record inside the current result is
    // taken, so a row left from an earlier search plays nothing.
    const QVariant data = item->data(0, Qt::UserRole);
    const RecordLogEntry* record = nullptr;
    // A row without this data yields 0, which the range test rejects. The value is compared as a
    // plain number and becomes a pointer only once it is known to hit the start of an element:
    // with 3 elements of, say, 64 bytes, offsets 0, 64 and 128 pass, while 70 and 192 do not.
    const quintptr p = data.value<quintptr>();
    const quintptr first = reinterpret_cast<quintptr>(m_vecRecordV4.data());
    const quintptr end = first + m_vecRecordV4.size() * sizeof(RecordLogEntry);
    if (p >= first && p < end && (p - first) % sizeof(RecordLogEntry) == 0)
        record = reinterpret_cast<const RecordLogEntry*>(p);
    if (!record) return false;
    *out = PlayStartBlock{};
    out->channel = record->ChannelGUID;
    out->llStart = record->dwStartTime;
    out->llEnd = record->dwEndTime;
    return true;
}

void VelaroMain::slot_itemVideoDoubleClicked(QTreeWidgetItem* item, int /*column*/) {
    // Stops the running playback before the row is checked, so a row that plays nothing still ends
    // it.
    StopPlayback();
    PlayStartBlock block;
    if (!PlayStartOfRow(item, &block)) {
        KYR_LOG_ERROR("invalid data");
        return;
    }
    m_llPlayStart = block.llStart;
    m_llPlayEnd = block.llEnd;
    if (block.v3) {
        m_nFirstDataFileV3 = block.nFirstFile;
        m_nLastDataFileV3 = block.nLastFile;
    }
    // Milliseconds: seconds of a store record, microseconds of an older one.
    const int64_t ms = block.v3 ? (block.llEnd - block.llStart) / 1000 : (block.llEnd - block.llStart) * 1000;
    // A store record from 1000 to 1060 gives 60000, as does an older one spanning 60,000,000
    // microseconds. A negative span becomes 0, which SeekTimeOf answers with the start, and a span
    // too long for the slider's int is cut to INT_MAX.
    m_nPlaySeconds = ms < 0 ? 0 : ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
    m_sliderVideo->setRange(0, m_nPlaySeconds);
    m_llSeekTime = m_llPlayStart;
    StartPlayback(block);
    SetVideoButtonsEnabled(false, true, true, true, true, true);
}

void VelaroMain::StartPlayback(const PlayStartBlock& block) {
    // Both thread members must be joined before new threads are assigned to them, since assigning
    // to a joinable std::thread terminates the program.
    StopPlayback();
    m_playBlock = block;
    m_llPlayStart = block.llStart;
    m_llPlayEnd = block.llEnd;
    m_bSoundOn = true;
    m_btnMute->setText(tr_("IDCS_MUTE"));
    const unsigned generation = ++m_nPlayGeneration;
    BeginFrameConversion();
    {
        std::lock_guard<std::mutex> lock(m_csDisplay);
        m_waveFormat = WAVEFORMATEX{};
        m_bStopQueued = false;
    }
    // Cleared before the reader starts; left over from the last playback, it would let the feeder
    // take an empty list for the end.
    m_bReadEnd = false;
    {
        std::lock_guard<std::mutex> lock(m_csRead);
        m_bReadRun = true;
    }
    PlayStartBlock run = block;
    // Only the reader's copy starts at the seek time. m_playBlock and m_llPlayStart keep the whole
    // record, so slider positions and later seeks are still measured from its beginning.
    run.llStart = m_llSeekTime;
    m_hReadThread = std::thread(PlaybackReadProc, this, run, generation);

    bool keyCame;
    {
        std::unique_lock<std::mutex> lock(m_csFirstFrame);
        m_hFirstFrameEvent.wait_for(lock, kFirstFrameWait, [this] { return m_bFirstFrameSignalled; });
        // The signal alone does not prove a key frame, as EndReading raises it too when reading
        // ends early.
        keyCame = !m_bWaitFirstFrame;
    }
    if (!keyCame) {
        // No video key frame in time (a keyless span, an unopenable one, or
        // a card that does not answer): the reader is let go, and the
        // playback ends as an empty one does.
        {
            std::lock_guard<std::mutex> lock(m_csRead);
            m_bReadRun = false;
        }
        { std::lock_guard<std::mutex> lock(m_csDisplay); }
        // The brief hold of m_csDisplay before this keeps the wakeup from being lost. The reader
        // tests its run flag under that lock before it sleeps, but the flag is changed under
        // m_csRead, so without the hold the notify could fall between test and sleep.
        m_hDisplayChanged.notify_all();
        velaro::BoxRequest box;
        box.icon = QMessageBox::Critical;
        box.title = tr_("IDCS_ERROR");
        box.text = tr_("IDCS_TIME_SHORT");
        box.buttons << tr_("IDCS_OK");
        box.defaultButton = 0;
        velaro::ShowBox(box);
    }

    // Created even when no key frame came, so that the feeder can run, find nothing to play and
    // ask for the stop in the usual way.
    m_pDecodeDisplay = new CDecodeDisplay;
    m_pDecodeDisplay->Initial(static_cast<HWND>(m_hVideoWnd), 0, 0, 400, 300);
    m_pDecodeDisplay->OpenSound();
    m_pDecodeDisplay->SetBufferTime(2);
    m_pDecodeDisplay->ShowMark(m_btnMark->isChecked());
    {
        std::lock_guard<std::mutex> lock(m_csDisplay);
        m_bPlaying = true;
        m_bPause = false;
        m_pDecodeDisplay->SetPause(0);
        m_bDisplayRun = true;
    }
    // Started last, when the pipeline is set up and m_bDisplayRun is true; with the flag still
    // false the feeder would leave its loop at once.
    m_hDisplayThread = std::thread(VideoProc, this, generation);
}

// Can be called with nothing playing, as the joins and the deletions are each conditional. The
// caller must not hold m_csDisplay, which is taken here and which both threads need in order to
// finish.
void VelaroMain::StopPlayback() {
    m_sliderVideo->setValue(0);
    // Whatever an earlier playback still has queued is dropped from here on.
    ++m_nPlayGeneration;
    {
        std::lock_guard<std::mutex> lock(m_csDisplay);
        m_bDisplayRun = false;
    }
    m_hDisplayChanged.notify_all();
    // The feeder goes first, because it uses the pipeline that is deleted further down.
    if (m_hDisplayThread.joinable()) m_hDisplayThread.join();
    {
        std::lock_guard<std::mutex> lock(m_csRead);
        m_bReadRun = false;
    }
    { std::lock_guard<std::mutex> lock(m_csDisplay); }
    m_hDisplayChanged.notify_all();
    if (m_hReadThread.joinable()) m_hReadThread.join();
    // Only after both joins: the reader can no longer add records and the feeder can no longer
    // take them.
    ClearFrameList();
    if (!m_pDecodeDisplay) {
        std::lock_guard<std::mutex> lock(m_csDisplay);
        m_bPause = false;
        m_bPlaying = false;
    } else {
        {
            std::lock_guard<std::mutex> lock(m_csDisplay);
            m_bPause = false;
            m_bPlaying = false;
            m_pDecodeDisplay->SetPause(0);
        }
        m_pDecodeDisplay->Stop();
        m_pDecodeDisplay->Quit();
        delete m_pDecodeDisplay;
        m_pDecodeDisplay = nullptr;
    }
    if (m_pVoiceCodec) {
        m_pVoiceCodec->Uninit();
        delete m_pVoiceCodec;
        m_pVoiceCodec = nullptr;
    }
}

// --- The reader ----------------------------------------------------------------

void VelaroMain::EndReading() {
    {
        std::lock_guard<std::mutex> lock(m_csFirstFrame);
        m_bFirstFrameSignalled = true;
    }
    // Wakes StartPlayback even if nothing was read, so an empty or unopenable span does not cost
    // the full wait. Every way out of PlaybackReadRun passes through here, since the feeder cannot
    // see the end without m_bReadEnd.
    m_hFirstFrameEvent.notify_all();
    m_bReadEnd = true;
}

int VelaroMain::PlaybackReadProc(VelaroMain* window, PlayStartBlock block, unsigned generation) {
    window->PlaybackReadRun(block, generation);
    return 0;
}

int VelaroMain::VideoProc(VelaroMain* window, unsigned generation) {
    window->VideoProcRun(generation);
    return 0;
}

void VelaroMain::PlaybackReadRun(PlayStartBlock block, unsigned /*generation*/) {
    if (block.v3) {
        ReadRecFileV3(block.nFirstFile, block.nLastFile, block.llStart, block.llEnd);
        EndReading();
        return;
    }
    auto stopping = [this] { return !ReadRunning(); };
    // The wait for the gate is given up when the playback is stopped, so StopPlayback's join does
    // not hang on a busy card. On false the gate is not held and must not be released.
    if (!m_cardGate.LockShared(stopping)) {
        EndReading();
        return;
    }
    int task = 0;
    if (m_pSdcard->CreatePlayback(&task, static_cast<uint32_t>(block.llStart), static_cast<uint32_t>(block.llEnd),
                                  block.channel)) {
        PlayPacer pacer;
        for (;;) {
            if (!ReadRunning()) break;
            // After a pause the loop starts over, so a stop that ended the pause is noticed before
            // another frame is read.
            if (WaitWhilePaused(pacer)) continue;
            PlaybackFrame frame{};
            if (m_pSdcard->GetPlaybackFrame(task, &frame) != 0) break;
            StoreFrame parsed;
            if (!ParseStoreFrame(frame, &parsed, "PlaybackReadRun")) continue;
            bool waiting;
            {
                std::lock_guard<std::mutex> lock(m_csFirstFrame);
                waiting = m_bWaitFirstFrame;
            }
            // What goes before the first video key frame is dropped at once;
            // from it on each frame waits for its time (the lead ahead).
            if ((parsed.IsVideo() || parsed.IsAudio()) && !(waiting && !(parsed.IsVideo() && parsed.key)))
                HoldUntilDue(pacer, parsed.RealTime());
            // HoldUntilDue also returns when the playback is stopped, and such a frame must not be
            // converted.
            if (!ReadRunning()) break;
            ObserveFrame(parsed);
            EncodeStoreFrame(parsed);
        }
        m_pSdcard->DestroyTask(task);
    } else {
        KYR_LOG_ERROR("CreatePlayback failed: %" PRId64 " - %" PRId64, block.llStart, block.llEnd);
    }
    // The task is destroyed before this, so the gate covers its whole life.
    m_cardGate.UnlockShared();
    EndReading();
}

// Returns true if it had to wait. The pacer learns of the pause on both sides of the wait, so the
// time spent here does not make the following frames look late.
bool VelaroMain::WaitWhilePaused(PlayPacer& pacer) {
    std::unique_lock<std::mutex> lock(m_csDisplay);
    if (!m_bPause) return false;
    pacer.Pause(NowUs());
    m_hDisplayChanged.wait(lock, [this] { return !m_bPause || !ReadRunning(); });
    lock.unlock();
    pacer.Resume(NowUs());
    return true;
}

void VelaroMain::HoldUntilDue(PlayPacer& pacer, uint64_t frameUs) {
    while (ReadRunning()) {
        // The pause is looked at before the frame is found due: a frame
        // held when the pause came stays held until play.
        std::unique_lock<std::mutex> lock(m_csDisplay);
        if (m_bPause) {
            pacer.Pause(NowUs());
            m_hDisplayChanged.wait(lock, [this] { return !m_bPause || !ReadRunning(); });
            lock.unlock();
            pacer.Resume(NowUs());
            continue;
        }
        // Asking again for the same frame is harmless: its stamp equals the last one, so it counts
        // neither as earlier nor as a gap, and only the remaining time shrinks.
        const int64_t hold = pacer.Hold(frameUs, NowUs());
        if (hold <= 0) break;
        // A hold of 50000 is waited out as 20000, 20000 and 10000, computed anew each time. The
        // wait releases m_csDisplay, so the GUI slots and the feeder can go on meanwhile.
        m_hDisplayChanged.wait_for(lock, std::chrono::microseconds(std::min(hold, kPaceSliceUs)));
    }
}

// --- The feeder ----------------------------------------------------------------

void VelaroMain::FeedRecord(_encode_frame_info& r) {
    // Under m_csDisplay.
    switch (r.byFrameType) {
    case FRAME_KIND_VIDEO_FORMAT:
        // The pipeline is restarted before it gets the new format, so the records that follow meet
        // a fresh start.
        m_pDecodeDisplay->Stop();
        m_pDecodeDisplay->Start();
        m_pDecodeDisplay->InputData(&r);
        break;
    case FRAME_KIND_VIDEO:
        if (r.byKeyFrame) {
            char text[17];
            // Read before InputData, since the buffer is not to be touched once it has been handed
            // over.
            if (MarkTextOf(r.pData, r.nLength, text)) m_pDecodeDisplay->SetMarkText(text);
        }
        m_pDecodeDisplay->InputData(&r);
        break;
    case FRAME_KIND_AUDIO: {
        WAVEFORMATEX format;
        MakeAudioFormat(&format, r);
        // StartPlayback and the mute button zero m_waveFormat, so the next audio record differs
        // from it and a format record goes out ahead of the sound.
        if (std::memcmp(&format, &m_waveFormat, sizeof format) != 0) {
            m_waveFormat = format;
            _encode_frame_info f;
            f.byFrameType = FRAME_KIND_AUDIO_FORMAT;
            f.nLength = sizeof format;
            // Given its own heap buffer because it travels as an ordinary record, like those from
            // the list; a pointer to the local format would dangle after the return.
            f.pData = new BYTE[sizeof format];
            std::memcpy(f.pData, &format, sizeof format);
            m_pDecodeDisplay->InputData(&f);
        }
        m_pDecodeDisplay->InputData(&r);
        break;
    }
    default:
        // A kind that is not passed on has no other owner, so its buffer is freed here.
        delete[] r.pData;
        break;
    }
    r.pData = nullptr;
}

void VelaroMain::VideoProcRun(unsigned generation) {
    uint64_t lastFedVideo = 0;
    int drainedPasses = 0;
    while (!m_bExiting) {
        {
            std::unique_lock<std::mutex> lock(m_csDisplay);
            if (!m_bDisplayRun) break;
            if (m_bPause) {
                // Also wakes for m_bDisplayRun, so that StopPlayback can join a paused feeder.
                m_hDisplayChanged.wait(lock, [this] { return !m_bPause || !m_bDisplayRun || m_bExiting; });
                continue;
            }
            CDecodeDisplay* pipeline = m_pDecodeDisplay;
            if (!pipeline) {
                lock.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            const uint64_t pos = pipeline->GetPlayTime();
            if (pos != 0 && m_bPlaying) {
                // A store record holds its end second: it ends where the
                // second after it begins.
                const int64_t end = m_playBlock.v3 ? m_llPlayEnd : (m_llPlayEnd + 1) * 1000000;
                const int64_t start = m_playBlock.v3 ? m_llPlayStart : m_llPlayStart * 1000000;
                if (static_cast<int64_t>(pos) >= end) {
                    RequestStop(generation);
                } else {
                    // Milliseconds from the start of the record, the slider's own unit. For a
                    // store record starting at 1000 s, a position of 1,030,500,000 gives 30500;
                    // with an end second of 1060 the stop comes at 1,061,000,000.
                    const int t = static_cast<int>((static_cast<int64_t>(pos) - start) / 1000);
                    KYR_LOG_DETAIL("pos: %d", t);
                    QueueSliderValue(generation, t);
                }
            }
            int encoded = 0, decoded = 0;
            pipeline->GetQueuedCounts(&encoded, &decoded);
            // Taken inside m_csDisplay and held through FeedRecord. Code that needs both locks
            // must take them in this order, or it can deadlock with the feeder.
            std::lock_guard<std::mutex> list(m_csFrameList);
            // The end: all read and every queue empty. A record the decode
            // thread holds is in neither queue, so the last picture fed must
            // have been shown too (or the queues stayed empty a while: a
            // picture the decoder could not make).
            const bool drained = m_bReadEnd && encoded == 0 && decoded == 0 && m_listFrame.empty();
            if (!drained) {
                // The count is of passes in a row, so one record turning up starts it again.
                drainedPasses = 0;
            } else if (pos >= lastFedVideo || ++drainedPasses > kDrainedPasses) {
                // If no video was fed, lastFedVideo is 0 and the first drained pass gets here.
                // Otherwise the position must reach the last picture, or the 301st drained pass in
                // a row ends it. Later passes may ask again, which RequestStop ignores.
                RequestStop(generation);
            }
            if (!m_listFrame.empty()) {
                // The copy takes over the buffer, and FeedRecord then passes it on or frees it.
                // One record goes out per pass.
                _encode_frame_info r = m_listFrame.front();
                m_listFrame.pop_front();
                if (r.byFrameType == FRAME_KIND_VIDEO) lastFedVideo = r.llRealTime;
                FeedRecord(r);
            }
        }
        // Slept outside both locks, which gives the reader and the GUI slots their turn.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// --- Buttons and slots ----------------------------------------------------------

void VelaroMain::slot_btnPlayClicked() {
    bool resumed = false;
    {
        std::lock_guard<std::mutex> lock(m_csDisplay);
        if (m_bPause && m_pDecodeDisplay) {
            m_bPause = false;
            m_pDecodeDisplay->SetPause(0);
            resumed = true;
        }
    }
    if (resumed) {
        // Both the reader and the feeder may be asleep on this condition, so notify_one would not
        // do.
        m_hDisplayChanged.notify_all();
    } else if (QTreeWidgetItem* row = m_treeVideo->currentItem()) {
        // When nothing is paused, the selected row starts from its beginning, even if it is
        // already playing.
        slot_itemVideoDoubleClicked(row, 0);
    }
    SetVideoButtonsEnabled(false, true, true, true, true, true);
}

void VelaroMain::slot_btnPauseClicked() {
    {
        std::lock_guard<std::mutex> lock(m_csDisplay);
        if (m_pDecodeDisplay) {
            m_bPause = true;
            m_pDecodeDisplay->SetPause(1);
        }
    }
    // Wakes a reader waiting in HoldUntilDue, so it records the pause now and not at the end of
    // its slice.
    m_hDisplayChanged.notify_all();
    SetVideoButtonsEnabled(true, false, true, true, true, true);
}

// Reached from the queued request of the feeder too, so the end of a recording leaves the buttons
// as a stop by hand does: play remains available if a row is selected.
void VelaroMain::slot_btnStop() {
    StopPlayback();
    m_sliderVideo->setValue(0);
    SetVideoButtonsEnabled(m_treeVideo->currentItem() != nullptr, false, false, false, false, false);
}

void VelaroMain::slot_btnMuteClicked(bool /*checked*/) {
    m_btnMute->setText(tr_(m_bSoundOn ? "IDCS_VOICE" : "IDCS_MUTE"));
    std::lock_guard<std::mutex> lock(m_csDisplay);
    if (!m_pDecodeDisplay) return;
    m_bSoundOn = !m_bSoundOn;
    m_pDecodeDisplay->SetSoundEnabled(m_bSoundOn ? 1 : 0);
    // The next audio frame hands the pipeline a fresh format, which opens
    // the sound again.
    m_waveFormat = WAVEFORMATEX{};
}

void VelaroMain::slot_btnMarkClicked(bool on) {
    m_btnMark->setText(tr_(on ? "IDCS_CLOSE_MARK" : "IDCS_OPEN_MARK"));
    std::lock_guard<std::mutex> lock(m_csDisplay);
    // With no pipeline nothing is lost, as StartPlayback reads the button's checked state for the
    // next one.
    if (m_pDecodeDisplay) m_pDecodeDisplay->ShowMark(on);
}

void VelaroMain::slot_sliderVideoClicked(int /*value*/) {
    // Read first, because StopPlayback sets the slider back to 0.
    const int v = m_sliderVideo->value();
    const PlayStartBlock block = m_playBlock;
    StopPlayback();
    // Computed from the whole record, so a click can also go back to before the point of the last
    // seek.
    m_llSeekTime = SeekTimeOf(m_llPlayStart, m_llPlayEnd, m_nPlaySeconds, v);
    StartPlayback(block);
}

void VelaroMain::slot_setValue_Video(int value) { m_sliderVideo->setValue(value); }

void VelaroMain::slot_currentItemVideoChanged(QTreeWidgetItem*, QTreeWidgetItem*) {
    if (m_sliderVideo->value() == 0) SetVideoButtonsEnabled(true, false, false, false, false, false);
}

void VelaroMain::slot_itemVideoPressed(QTreeWidgetItem* item, int /*column*/) {
    if (QApplication::mouseButtons() != Qt::RightButton) return;
    PlayStartBlock block;
    if (!PlayStartOfRow(item, &block)) return;
    // PlayStartOfRow has just accepted the row, so the pointer taken from it lies within the
    // current result. It is set before the menu opens, because the chosen action's slot runs
    // inside exec.
    if (block.v3)
        m_pCurRecV3 = RecordOfRowV3(item);
    else
        m_pCurRecV4 = reinterpret_cast<RecordLogEntry*>(item->data(0, Qt::UserRole).value<quintptr>());
    KYRMenu menu(this);
    QAction* one = menu.addAction(tr_("IDCS_DOWNLOAD_VIDEO"));
    QAction* all = menu.addAction(tr_("IDCS_DOWNLOAD_ALL_VIDEO"));
    QObject::connect(one, SIGNAL(triggered(bool)), this, SLOT(slot_downloadVideo(bool)));
    QObject::connect(all, SIGNAL(triggered(bool)), this, SLOT(slot_downloadAllVideo(bool)));
    menu.exec(QCursor::pos());
}
