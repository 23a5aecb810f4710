/*
 * Each host call first updates the channel table and then, under the same lock, tells the parts
 * that act on it: the storage mode for schedules and events, the record-state processor for
 * streams, the live-stream input for buffers and paths. The mode reads the table, so the order of
 * the two steps matters. Without a running mode the table alone changes, and the next Start builds
 * a mode from it. Calls that may begin a record take a buffer hold and its time before they wait
 * for the lock. Path, tag, picture and stream-handle calls go straight to their member without
 * that lock.
 */
#include "store/StoreManager/CorvaneManager.h"

#include "platform/quillon/Quillon.h"
#include "store/Common/StopWait.h"
#include "store/Common/StoreClock.h"
#include "store/Common/StoreOutput.h"
#include "store/EventManager/LogItems.h"

#include <cstring>
#include <list>
#include <mutex>

namespace {

constexpr const char* kSource = "StoreManager\\CorvaneManager";

// The release store in GetInstance pairs with the acquire loads, so a thread that sees the pointer
// also sees the finished object without taking the mutex.
std::atomic<CCorvaneManager*> g_instance{nullptr};
// Guards making and destroying the singleton (not its use).
std::mutex g_instanceLock;

// A zeroed tag of the channel and time, with at most 127 characters of the
// name.
RecordTagItem MakeTag(const GUID& channel, uint32_t time, const char* name) {
    RecordTagItem tag;
    std::memset(&tag, 0, sizeof tag);
    tag.ChannelGUID = channel;
    tag.dwTime = time;
    // strncpy writes no terminator when the name fills the space; the last byte, zeroed above and
    // never copied to, ends the string. A null name leaves it empty.
    if (name) std::strncpy(tag.szName, name, sizeof tag.szName - 1);
    return tag;
}

}  // namespace

CCorvaneManager* CCorvaneManager::GetInstance() {
    CCorvaneManager* manager = g_instance.load(std::memory_order_acquire);
    if (manager) return manager;
    std::lock_guard<std::mutex> lock(g_instanceLock);
    // Looked at again under the mutex, because another thread may have made the manager since the
    // first load. The mutex already orders the two, so a relaxed load is enough.
    manager = g_instance.load(std::memory_order_relaxed);
    if (!manager) {
        manager = new CCorvaneManager();
        // Done before the pointer is published, so no other thread gets the manager from here
        // until this call has returned.
        QUILLON_CreateSingleton(manager, "");
        g_instance.store(manager, std::memory_order_release);
    }
    return manager;
}

CCorvaneManager* CCorvaneManager::PeekInstance() { return g_instance.load(std::memory_order_acquire); }

void CCorvaneManager::DestroyInstance() {
    std::lock_guard<std::mutex> lock(g_instanceLock);
    // The pointer is taken out before the object goes, so PeekInstance gives null from here on.
    // Threads that already hold the pointer must be done with it.
    CCorvaneManager* manager = g_instance.exchange(nullptr);
    if (!manager) return;
    QUILLON_DestroySingleton(manager);
    delete manager;
}

// Several addresses handed on here belong to members that are built later, so the receiving
// constructors may only keep them. Whatever calls into another member belongs in the body, where
// all are built.
CCorvaneManager::CCorvaneManager()
    : CPathManager(&m_AdditionalStoreManager, &m_StateNotify),
      m_TaskManager(this, &m_PictureStoreManager, &m_AdditionalStoreManager),
      m_RecordStateProc(&m_ChannelConfigTable, &m_Registrar, &m_RWControlManager, &m_StateNotify),
      m_RWControlManager(&m_RecordGroupRegistry, this, &m_StateNotify, &m_AdditionalStoreManager),
      m_PictureStoreManager(&m_StateNotify),
      m_StateNotify(&m_RecordGroupRegistry),
      m_RecordGroupRegistry(this),
      m_Registrar(&m_RWControlManager, &m_ChannelConfigTable),
      m_TypeRouter(&m_RecordStateProc, &m_RecordGroupRegistry),
      m_TaskReadControl(&m_RWControlManager) {
    // Closes a circle: the path manager base needs the snapshot stores' address first, and the
    // stores can learn of the path manager only once they exist.
    m_AdditionalStoreManager.SetPathManager(this, &m_StateNotify);
    m_TaskManager.SetReadControl(&m_TaskReadControl);
    // A log item is closed only after the data it covers is on the card.
    m_RecordGroupRegistry.SetDataWriter([this](const GUID& channel, bool ending) {
        return ending ? m_RWControlManager.WriteChannelData(channel) : m_RWControlManager.WriteOwedChannelData(channel);
    });
    m_RecordGroupRegistry.SetDataKept(
        [this](const GUID& channel) { return m_RWControlManager.LatestKeptData(channel); });
    m_RecordGroupRegistry.SetPendingStreams(
        [this](const GUID& channel) { return m_RWControlManager.PendingStreamBegun(channel); });
}

CCorvaneManager::~CCorvaneManager() {
    // Threads of the members must not outlive the members they reach, and
    // paths added without a start are closed while the stores they tell
    // still exist.
    Stop();
    m_RecordGroupRegistry.SetDataWriter(nullptr);
    m_RecordGroupRegistry.SetDataKept(nullptr);
    // The read control is declared after the task manager and so destroyed before it; clearing the
    // pointer keeps the task manager from holding a dead object.
    m_TaskManager.SetReadControl(nullptr);
}

bool CCorvaneManager::Initial(CAVPLiveStreamCtrl* control) {
    (void)m_ChannelConfigTable.Initial();
    (void)CPathManager::Initial();
    (void)m_TaskManager.Initial();
    (void)m_RWControlManager.Initial();
    // Set here so that the processor has the host's control before Start runs its thread.
    m_RecordStateProc.SetLiveStreamCtrl(control);
    (void)m_PictureStoreManager.Initial();
    (void)m_AdditionalStoreManager.Initial();
    // The members' own results are dropped, so the answer is true whatever they report.
    return true;
}

void CCorvaneManager::Quit() {
    // Quitting a running store stops it first: its threads reach every
    // member that Quit takes down.
    if (m_bRunning.load()) Stop();
    // Only after the stop above, when the processor no longer works with the control; from here on
    // the host may free it.
    m_RecordStateProc.SetLiveStreamCtrl(nullptr);
    m_TaskManager.Quit();
    CPathManager::Quit();
    m_RWControlManager.Quit();
    // Stop forgets the channels but keeps the started-event counts, so events still on survive a
    // stop and a new start. This call forgets those too.
    m_ChannelConfigTable.Quit();
    m_PictureStoreManager.Quit();
    m_AdditionalStoreManager.Quit();
}

bool CCorvaneManager::Start() {
    // The records the mode starts begin now, not once the lock was won.
    const uint32_t on = StoreNowSeconds();
    CScopeLock lock(&m_lock);
    if (m_bRunning.load()) return true;
    (void)m_ChannelConfigTable.Start();
    // A part that fails to start is reported and the rest goes on, so Start answers true even
    // then.
    if (!m_RWControlManager.Start())
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__, "##RecMakeBlock not started");
    if (!m_RecordStateProc.Start())
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__, "Record State Thread not started");
    (void)CPathManager::Start();
    (void)m_TaskManager.Start();
    if (!m_PictureStoreManager.Start())
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__, "PicAsyncWriter not started");
    m_AdditionalStoreManager.Start();
    // Made last, because its Start may turn records on at once and they need the parts above. A
    // type without a mode, such as 9, gives null: the store then runs and counts events but starts
    // no records.
    m_pStorageMode.reset(CreateStorageMode(m_ChannelConfigTable.GetModeType()));
    if (m_pStorageMode && !m_pStorageMode->Start(on))
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__, "storage mode not started");
    m_bRunning.store(true);
    return true;
}

void CCorvaneManager::Stop() {
    {
        // The lock covers only the removal of the mode. The rest of the stop can wait seconds for
        // the card, and host operations need not wait with it; they find no mode and change just
        // the table.
        CScopeLock lock(&m_lock);
        if (m_pStorageMode) {
            m_pStorageMode->Stop();
            m_pStorageMode.reset();
        }
    }
    stopMembers();
    // Cleared last, because stopMembers reads the flag to decide whether to wait for the card.
    m_bRunning.store(false);
}

// The wait for the card is skipped when the store is not running, as when the destructor follows
// an earlier Stop; the members' stops are called in either case.
void CCorvaneManager::stopMembers() {
    m_RecordStateProc.Stop();
    m_TaskManager.StopAll();
    // The writers' threads end, and what they accepted goes to the card
    // with the stop's own writes, in the order the card's safety asks
    // (frames, the record files' closes and their items' ends, pictures
    // and their tables, snapshots, what the logs owe); a card out for a
    // moment is waited for, for a bounded time (StopWait.h). The stops
    // below then give up what the card still refuses.
    if (m_bRunning.load())
        (void)CStopWait::Settle([this](StopOwed* owed) {
            m_RWControlManager.SettleAtStop(owed);
            m_PictureStoreManager.SettleAtStop(owed);
            m_AdditionalStoreManager.SettleAtStop(owed);
            SettleLogsAtStop(owed);
        });
    m_RWControlManager.Stop();
    // What the picture writer and the snapshot stores accepted is written
    // (and their files closed) while the paths are still open.
    m_PictureStoreManager.Stop();
    (void)m_AdditionalStoreManager.Stop();
    CPathManager::Stop();
    (void)m_RecordGroupRegistry.Clear();
    // Last, since the parts stopped above read the channels from this table.
    m_ChannelConfigTable.Stop();
}

CStorageModeBase* CCorvaneManager::CreateStorageMode(uint32_t type) {
    // The leading :: reaches the free function, which the member of the same name would hide. The
    // caller owns the returned mode.
    return ::CreateStorageMode(type, &m_ChannelConfigTable, &m_TypeRouter);
}

bool CCorvaneManager::HasStorageMode() {
    // Needed even for a look, since Stop and SetStorageMode replace the pointer under this lock.
    CScopeLock lock(&m_lock);
    return m_pStorageMode != nullptr;
}

bool CCorvaneManager::SetStorageMode(uint32_t type) {
    // No channel is named, because a mode change concerns the whole table. Declared before the
    // lock, the hold is also released after it.
    const CCallBufferHold hold(&m_RWControlManager, nullptr);
    const uint32_t on = hold.On();
    CScopeLock lock(&m_lock);
    if (type == m_ChannelConfigTable.GetModeType()) return true;
    // Without a mode the type is just stored, unchecked, for the next Start. With one running, a
    // type that gives no mode is refused below.
    if (!m_pStorageMode) {
        m_ChannelConfigTable.SetModeType(type);
        return true;
    }
    // Made before the old mode is touched, so a refused type leaves both the running mode and the
    // table as they were.
    std::unique_ptr<CStorageModeBase> mode(CreateStorageMode(type));
    if (!mode) return false;
    m_ChannelConfigTable.SetModeType(type);
    // The old mode stops before the new one starts, since both switch record types through the
    // same router.
    m_pStorageMode->Stop();
    m_pStorageMode = std::move(mode);
    if (!m_pStorageMode->Start(on))
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__, "storage mode not started");
    std::list<GUID> channels;
    m_ChannelConfigTable.GetChannelList(&channels);
    // The stream a channel uses depends on the mode, so every channel's pre-record state is looked
    // at again. A false here comes after the new mode is already in place.
    return m_RecordStateProc.QueuePerrecordAll(channels);
}

bool CCorvaneManager::SetDoubleStream(uint8_t on) {
    CScopeLock lock(&m_lock);
    // Any value but 0 counts as on, so 2 is stored as 1 and a later 1 changes nothing.
    const uint8_t value = on ? 1 : 0;
    if ((m_ChannelConfigTable.GetDoubleStream() ? 1 : 0) == value) return true;
    // Stored before the processor is queued, because its thread reads the switch from the table.
    m_ChannelConfigTable.SetDoubleStream(value);
    (void)m_RecordStateProc.QueueDoubleStream();
    (void)m_RWControlManager.SetDoubleStream(value != 0);
    return true;
}

bool CCorvaneManager::StartEventRecord(const GUID& channel, uint32_t type) {
    // The event began when the host called, not when the lock was won: an
    // operation before it may hold the lock while log writes take seconds.
    // The channel's pre-record buffer is held from then on as well.
    const CCallBufferHold hold(&m_RWControlManager, &channel);
    const uint32_t on = hold.On();
    CScopeLock lock(&m_lock);
    const int count = m_ChannelConfigTable.StartEventCount(channel, type);
    // Only the first start reaches the mode. Two starts and two stops give counts 1, 2, 1, 0, so
    // the mode sees one StartEvent at 1 and one StopEvent at 0. An event of an unknown channel is
    // still counted and waits for AddRECChannel.
    if (count == 1 && m_pStorageMode && m_ChannelConfigTable.HasChannel(channel))
        (void)m_pStorageMode->StartEvent(&channel, type, on);
    return true;
}

bool CCorvaneManager::StopEventRecord(const GUID& channel, uint32_t type) {
    CScopeLock lock(&m_lock);
    const int count = m_ChannelConfigTable.StopEventCount(channel, type);
    // A stop without a start gives -1 and is ignored here. No buffer hold or clock is needed,
    // since a stop begins no record.
    if (count == 0 && m_pStorageMode && m_ChannelConfigTable.HasChannel(channel))
        (void)m_pStorageMode->StopEvent(&channel, type);
    return true;
}

bool CCorvaneManager::AddRECChannel(const GUID& channel, const ChannelConfig& config) {
    const CCallBufferHold hold(&m_RWControlManager, &channel);
    const uint32_t on = hold.On();
    CScopeLock lock(&m_lock);
    // Before the mode is told, because the mode reads the channel's schedules from the table.
    m_ChannelConfigTable.SetChannelConfig(channel, config);
    if (m_pStorageMode) (void)m_pStorageMode->AddChannel(&channel, on);
    // A channel without a pre-record time has no stream to keep open for it, so nothing is queued.
    if (config.preRecordSeconds != 0) (void)m_RecordStateProc.QueuePerrecord(channel);
    return true;
}

bool CCorvaneManager::DelRECChannel(const GUID& channel) {
    CScopeLock lock(&m_lock);
    // The mode goes first, while the channel's entry can still be read. The processor's part is
    // only queued and may run after the entry is gone.
    if (m_pStorageMode) (void)m_pStorageMode->RemoveChannel(&channel);
    (void)m_RecordGroupRegistry.RemoveChannel(channel);
    (void)m_RecordStateProc.QueueRemoveChannel(channel);
    // This also drops the channel's started events, so a channel added again begins with none.
    m_ChannelConfigTable.RemoveChannel(channel);
    return true;
}

bool CCorvaneManager::SetChannelStream(const GUID& channel, uint32_t param1, uint8_t param2, uint32_t param3,
                                       uint8_t audio, uint8_t mainStream, ChannelStreamKind which) {
    CScopeLock lock(&m_lock);
    ChannelConfig config;
    // Works on a copy that is written back whole; the manager lock keeps two such changes from
    // undoing each other.
    if (!m_ChannelConfigTable.GetChannelConfig(channel, &config)) return false;
    StreamSetting* setting = nullptr;
    switch (which) {
    case ChannelStreamKind::AutoNormal: setting = &config.autoNormal; break;
    case ChannelStreamKind::AutoEvent: setting = &config.autoEvent; break;
    case ChannelStreamKind::ManualNormal: setting = &config.manualNormal; break;
    case ChannelStreamKind::ManualEvent: setting = &config.manualEvent; break;
    case ChannelStreamKind::Max:
        setting = &config.max;
        // The max setting is the main stream whatever the caller passed.
        mainStream = 1;
        break;
    }
    // The reserved byte is left as it was.
    setting->param1 = param1;
    setting->param3 = param3;
    setting->param2 = param2;
    setting->audio = audio;
    setting->mainStream = mainStream;
    m_ChannelConfigTable.SetChannelConfig(channel, config);
    // Queued after the write back, so the processor finds the new setting. The answer is whether
    // the queue took it.
    return m_RecordStateProc.QueueStreamType(channel);
}

bool CCorvaneManager::SetChannelPerrecordTime(const GUID& channel, uint16_t seconds) {
    CScopeLock lock(&m_lock);
    ChannelConfig config;
    if (!m_ChannelConfigTable.GetChannelConfig(channel, &config)) return false;
    const uint16_t old = config.preRecordSeconds;
    if (old == seconds) return true;
    config.preRecordSeconds = seconds;
    m_ChannelConfigTable.SetChannelConfig(channel, config);
    // From 5 to 10 seconds the buffer exists already and only its length changes. From 0 to 5 or
    // from 5 to 0 a pre-record stream has to begin or end, which is the processor's work.
    if (old != 0 && seconds != 0)
        m_RWControlManager.SetPrerecordTime(&channel, seconds);
    else
        (void)m_RecordStateProc.QueuePerrecord(channel);
    return true;
}

bool CCorvaneManager::SetChannelPostRecordTime(const GUID& channel, uint16_t seconds) {
    CScopeLock lock(&m_lock);
    ChannelConfig config;
    if (!m_ChannelConfigTable.GetChannelConfig(channel, &config)) return false;
    // Nothing else is told: the new time counts from the next read of the table.
    config.postRecordSeconds = seconds;
    return m_ChannelConfigTable.SetChannelConfig(channel, config);
}

bool CCorvaneManager::BindChannelRECGroup(const GUID& channel, const GUID& group) {
    CScopeLock lock(&m_lock);
    (void)m_RecordGroupRegistry.Bind(group, channel);
    (void)m_RWControlManager.BindChannelGroup(channel, group);
    return true;
}

bool CCorvaneManager::UnbindChannelRECGroup(const GUID& channel) {
    CScopeLock lock(&m_lock);
    // Asked before the unbinding, since afterwards the registry answers all zero. A channel
    // without a group gives all zero here too, and both calls below get that.
    const GUID group = m_RecordGroupRegistry.GetGroupOfChannel(channel);
    (void)m_RWControlManager.UnbindChannelGroup(channel, group);
    (void)m_RecordGroupRegistry.Unbind(group, channel);
    return true;
}

bool CCorvaneManager::BindChannelRECSchedule(const GUID& channel, const GUID& schedule) {
    const CCallBufferHold hold(&m_RWControlManager, &channel);
    const uint32_t on = hold.On();
    CScopeLock lock(&m_lock);
    (void)m_ChannelConfigTable.SetRecordSchedule(channel, schedule);
    if (m_pStorageMode) m_pStorageMode->BindSchedule(&channel, &schedule, on);
    return true;
}

bool CCorvaneManager::UnbindChannelRECSchedule(const GUID& channel) {
    CScopeLock lock(&m_lock);
    // The table has already forgotten the old schedule when the mode is called, so the mode is
    // handed it.
    const GUID previous = m_ChannelConfigTable.SetRecordSchedule(channel, GUID{});
    if (m_pStorageMode) m_pStorageMode->UnbindSchedule(&channel, &previous);
    return true;
}

bool CCorvaneManager::BindChannelEventRECSchedule(const GUID& channel, uint32_t type, const GUID& schedule) {
    const CCallBufferHold hold(&m_RWControlManager, &channel);
    const uint32_t on = hold.On();
    CScopeLock lock(&m_lock);
    (void)m_ChannelConfigTable.SetEventSchedule(channel, type, schedule);
    if (m_pStorageMode) m_pStorageMode->BindEventSchedule(&channel, type, &schedule, on);
    return true;
}

bool CCorvaneManager::UnbindChannelEventRECSchedule(const GUID& channel, uint32_t type) {
    CScopeLock lock(&m_lock);
    // As with the record schedule, the mode gets the previous value, because the table now holds
    // all zero for this type.
    const GUID previous = m_ChannelConfigTable.SetEventSchedule(channel, type, GUID{});
    if (m_pStorageMode) m_pStorageMode->UnbindEventSchedule(&channel, type, &previous);
    return true;
}

bool CCorvaneManager::UpdateChannelConfig(const GUID& channel, const ChannelConfig& config) {
    CScopeLock lock(&m_lock);
    ChannelConfig old;
    const bool known = m_ChannelConfigTable.GetChannelConfig(channel, &old);
    m_ChannelConfigTable.SetChannelConfig(channel, config);
    // A channel not in the table before counts as 0, so a first configuration with 5 seconds goes
    // to the processor and not to a buffer that does not exist.
    const uint16_t before = known ? old.preRecordSeconds : 0;
    if (before != config.preRecordSeconds) {
        if (before != 0 && config.preRecordSeconds != 0)
            m_RWControlManager.SetPrerecordTime(&channel, config.preRecordSeconds);
        else
            (void)m_RecordStateProc.QueuePerrecord(channel);
    }
    // Queued even when no stream setting changed; the old and new settings are not compared here.
    return m_RecordStateProc.QueueStreamType(channel);
}

int CCorvaneManager::AddStoragePath(const GUID& group, const GUID& path) {
    if (!m_RWControlManager.AddStoragePath(group, path, m_ChannelConfigTable.GetDoubleStream() != 0)) return 0;
    // The live-stream input answers true also for a path that did not open.
    return HoldsPath(path) ? 1 : 0;
}

// Holds copies of the GUIDs, because the caller's references may be gone before the thread reads
// them. The manager is a bare pointer and must outlive the thread.
struct CCorvaneManager::AddStoragePathJob {
    CCorvaneManager* manager;
    GUID group;
    GUID path;
};

void CCorvaneManager::addStoragePathThread(void* arg) {
    // Takes over the job, which is freed when the thread function returns.
    std::unique_ptr<AddStoragePathJob> job(static_cast<AddStoragePathJob*>(arg));
    (void)job->manager->AddStoragePath(job->group, job->path);
}

bool CCorvaneManager::AddStoragePathNonblocking(const GUID& group, const GUID& path) {
    auto* job = new AddStoragePathJob{this, group, path};
    // True says only that a thread was had; whether the path opened is not reported here.
    const bool run = QUILLON_RunOneThread(&addStoragePathThread, job, kSource,
                                          "CCorvaneManager::AddStoragePathNonblocking", __LINE__, "AddStoragePath");
    // Without a thread nobody else frees the job.
    if (!run) delete job;
    return run;
}

bool CCorvaneManager::DelStoragePath(const GUID& path) { return m_RWControlManager.DelStoragePath(path); }

bool CCorvaneManager::AddRecordTag(const GUID& channel, uint32_t time, const char* name) {
    // The qualified name picks the base's version that takes a whole tag, which this overload
    // hides.
    return CPathManager::AddRecordTag(MakeTag(channel, time, name));
}

bool CCorvaneManager::DeleteRecordTag(const GUID& channel, uint32_t time) {
    // The tag to delete goes along with its channel and time only; its name stays empty.
    return CPathManager::DeleteRecordTag(MakeTag(channel, time, nullptr));
}

bool CCorvaneManager::PictureInput(const GUID* channel, const uint64_t* time, uint8_t type, uint32_t ignored,
                                   CMemBlock** memoryBlock, uint32_t ignored2) {
    // Checked because the channel is read on the next line; the time and the memory block are
    // passed on as they came.
    if (!channel) return false;
    // A channel without a group gives the all-zero GUID, and its picture is still handed on with
    // that.
    const GUID group = m_RecordGroupRegistry.GetGroupOfChannel(*channel);
    return m_PictureStoreManager.PictureInput(&group, channel, time, type, ignored, memoryBlock, ignored2);
}

bool CCorvaneManager::RegisterStreamHandle(StreamHandle handle, const GUID* channel, uint32_t kind,
                                           bool preRecordOnly) {
    // Comes from the processor's thread; without the manager lock it need not wait for a host
    // operation that holds the lock for long.
    return m_Registrar.RegisterStreamHandle(handle, channel, kind, preRecordOnly);
}

void CCorvaneManager::UnregisterStreamHandle(StreamHandle handle) { m_Registrar.UnregisterStreamHandle(handle); }

void CCorvaneManager::SetStreamKind(StreamHandle handle, uint32_t kind) { m_Registrar.SetStreamKind(handle, kind); }
