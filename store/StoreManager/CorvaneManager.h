// The one object behind the exported interface: the path manager itself,
// with every other part of the store engine as its members, wired to each
// other here. It runs their life cycle in a fixed order, owns the current
// storage mode and serialises the channel, group, mode, schedule and event
// operations on its own lock.
//
// Start order: channel table, live-stream input ("##RecMakeBlock"),
// record-state processor ("Record State Thread"), path manager, task
// manager, picture store ("PicAsyncWriter"), snapshot stores, then the
// storage mode of the table's mode type.
//
// Stop order: the mode first (under the manager lock), then without the
// lock: the record-state processor (its streams closed), every task, then
// the wait for a card out for a moment (StopWait.h: the writers' threads
// end and what they owe is tried at their pace, a bounded time), the
// live-stream input with its read/write controls, then the picture writer
// and the snapshot stores, each with its last pass, and only then the path
// manager, which closes the paths: so everything the store accepted is on
// the card before its files are closed. Last the group bindings and the
// channels are forgotten.
//
// Locks: the manager lock first, then the locks of the channel table, the
// record-state queue, the live-stream input and the mode's record states;
// none of them calls back into the manager lock. Initial, Quit, path, tag,
// picture and stream-handle operations take no manager lock (the
// stream-handle operations come from the "Record State Thread"). An
// operation that may turn a record type on reads the clock before it takes
// the manager lock: the type begins when the host called, though the lock
// was held meanwhile by an operation that waited for log writes.
//
// The singleton is made by the first GetInstance under a creation lock, so
// two threads making the first call at once get the same manager.
#pragma once

#include "common/os/oslock.h"
#include "platform/win/wintypes.h"
#include "store/PathManager/PathManager.h"
#include "store/StoreManager/AVPLiveStreamCtrl.h"
#include "store/StoreManager/AVPStateNotify.h"
#include "store/StoreManager/AdditionalInfoStore/AdditionalStoreManager.h"
#include "store/StoreManager/ChannelConfigTable.h"
#include "store/StoreManager/PictureStoreManager.h"
#include "store/StoreManager/RWControlManager.h"
#include "store/StoreManager/RWTaskReadControl.h"
#include "store/StoreManager/RecordGroupRegistry.h"
#include "store/StoreManager/RecordStateProc.h"
#include "store/StoreManager/StorageMode/StorageMode.h"
#include "store/StoreManager/StorageMode/Stopwatch.h"
#include "store/TaskManager/TaskManager.h"

#include <atomic>
#include <cstdint>
#include <memory>

// Which of a channel's stream settings SetChannelStream fills.
enum class ChannelStreamKind { AutoNormal, AutoEvent, ManualNormal, ManualEvent, Max };

class CCorvaneManager : public CPathManager {
public:
    // The manager, made on first use.
    static CCorvaneManager* GetInstance();
    // Stops a manager still running, then deletes it; nothing when none.
    static void DestroyInstance();
    // The manager if one exists, without making one.
    static CCorvaneManager* PeekInstance();

    CCorvaneManager();
    ~CCorvaneManager();
    CCorvaneManager(const CCorvaneManager&) = delete;
    CCorvaneManager& operator=(const CCorvaneManager&) = delete;

    // Life cycle. The host's control is kept (never freed) until Quit.
    bool Initial(CAVPLiveStreamCtrl* control);
    void Quit();
    bool Start();
    void Stop();
    bool IsRunning() const { return m_bRunning.load(); }

    // The mode for a type 1 to 8 (not started); null for any other type.
    CStorageModeBase* CreateStorageMode(uint32_t type);

    // Under the manager lock.
    bool SetStorageMode(uint32_t type);
    bool SetDoubleStream(uint8_t on);
    bool StartEventRecord(const GUID& channel, uint32_t type);
    bool StopEventRecord(const GUID& channel, uint32_t type);
    bool AddRECChannel(const GUID& channel, const ChannelConfig& config);
    bool DelRECChannel(const GUID& channel);
    // False for a channel without an entry.
    bool SetChannelStream(const GUID& channel, uint32_t param1, uint8_t param2, uint32_t param3, uint8_t audio,
                          uint8_t mainStream, ChannelStreamKind which);
    bool SetChannelPerrecordTime(const GUID& channel, uint16_t seconds);
    bool SetChannelPostRecordTime(const GUID& channel, uint16_t seconds);
    bool BindChannelRECGroup(const GUID& channel, const GUID& group);
    bool UnbindChannelRECGroup(const GUID& channel);
    bool BindChannelRECSchedule(const GUID& channel, const GUID& schedule);
    bool UnbindChannelRECSchedule(const GUID& channel);
    bool BindChannelEventRECSchedule(const GUID& channel, uint32_t type, const GUID& schedule);
    bool UnbindChannelEventRECSchedule(const GUID& channel, uint32_t type);
    bool UpdateChannelConfig(const GUID& channel, const ChannelConfig& config);

    // Without the manager lock.
    // The path to the live-stream input (which opens it in the path
    // manager); 1 when the path is open afterwards, else 0.
    int AddStoragePath(const GUID& group, const GUID& path);
    // The same on a worker thread; false when none could be had.
    bool AddStoragePathNonblocking(const GUID& group, const GUID& path);
    bool DelStoragePath(const GUID& path);
    bool AddRecordTag(const GUID& channel, uint32_t time, const char* name);
    bool DeleteRecordTag(const GUID& channel, uint32_t time);
    bool PictureInput(const GUID* channel, const uint64_t* time, uint8_t type, uint32_t ignored,
                      CMemBlock** memoryBlock, uint32_t ignored2);
    bool RegisterStreamHandle(StreamHandle handle, const GUID* channel, uint32_t kind, bool preRecordOnly);
    void UnregisterStreamHandle(StreamHandle handle);
    void SetStreamKind(StreamHandle handle, uint32_t kind);

    CTaskManager& GetTaskManager() { return m_TaskManager; }
    CRWControlManager& GetRWControlManager() { return m_RWControlManager; }
    CPictureStoreManager& GetPictureStoreManager() { return m_PictureStoreManager; }
    CAdditionalStoreManager& GetAdditionalStoreManager() { return m_AdditionalStoreManager; }
    CAVPStateNotify& GetStateNotify() { return m_StateNotify; }
    CRecordGroupRegistry& GetRecordGroupRegistry() { return m_RecordGroupRegistry; }
    CChannelConfigTable& GetChannelConfigTable() { return m_ChannelConfigTable; }
    CRecordStateProc& GetRecordStateProc() { return m_RecordStateProc; }
    // Whether a storage mode runs now.
    bool HasStorageMode();

private:
    struct AddStoragePathJob;
    static void addStoragePathThread(void* job);
    void stopMembers();

    // Members in the order they are built; the base path manager first
    // (with the snapshot stores and the hub, built after it: it only keeps
    // their addresses). Destroyed in reverse.
    CTaskManager m_TaskManager;
    CRecordStateProc m_RecordStateProc;
    CRWControlManager m_RWControlManager;
    CPictureStoreManager m_PictureStoreManager;
    CAdditionalStoreManager m_AdditionalStoreManager;
    CAVPStateNotify m_StateNotify;
    CRecordGroupRegistry m_RecordGroupRegistry;
    CLock m_lock;
    CChannelConfigTable m_ChannelConfigTable;
    std::unique_ptr<CStorageModeBase> m_pStorageMode;
    // The wiring between them: streams the switch opens go to the
    // live-stream input, record types to the processor and the registry,
    // tasks read through the live-stream input's controls.
    CLiveStreamRegistrar m_Registrar;
    CRecordTypeRouter m_TypeRouter;
    CRWTaskReadControl m_TaskReadControl;
    std::atomic<bool> m_bRunning{false};
};
