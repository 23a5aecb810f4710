// libCorvaneAlone.so: the store built from corvane_store, exporting only the
// CORVANE_ functions of CorvaneAlone.h (everything else stays hidden). Each
// export is a thin shell over the store manager, one of its members or a
// global service; no exception leaves an export.
#define CORVANE_BUILDING_LIBRARY
#include "store/CorvaneAlone.h"

#include "common/os/ossys.h"
#include "platform/win/lasterror.h"
#include "store/AVPReadWrite/HeldRepairs.h"
#include "store/Common/CardWait.h"
#include "store/Common/StoreOutput.h"
#include "store/HDReadWrite/RECPathHead.h"
#include "store/StoragePath/StoragePathRegistry.h"
#include "store/StoreManager/AVPParameter.h"
#include "store/StoreManager/CorvaneManager.h"
#include "store/StoreManager/PictureFile.h"
#include "store/StoreManager/UpdateObserver.h"

#include <cstdio>
#include <cstring>

namespace {

// The source label both guards put in their messages.
constexpr const char* kSource = "StoreManager\\CorvaneAlone\\CorvaneAlone";

// Asked for afresh on each call instead of being kept in a variable: CORVANE_Quit destroys the
// instance, and a stored pointer would then dangle.
CCorvaneManager* Manager() { return CCorvaneManager::GetInstance(); }

// Exports that ask this do so before they reach for the manager, so in read-only mode they end
// without touching it. The caller sees the same false or 0 as for a bad argument.
bool ReadOnly() { return CAVPParameter::GetInstance().IsReadOnly(); }

// Runs `body`; an exception becomes `failure` with a message.
template <class Result, class Body>
Result Guard(const char* name, Result failure, Body body) {
    // Result is deduced from `failure`, so that argument must have the export's own return type;
    // what `body` returns is converted to it. The catch takes every type, since a C caller could
    // not handle a C++ exception, and so the log gets no exception text. __LINE__ is the line in
    // this helper, the same for each export: `name` is what tells them apart.
    try {
        return body();
    } catch (...) {
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__, "%s: exception", name);
        return failure;
    }
}

template <class Body>
void GuardVoid(const char* name, Body body) {
    // Same as Guard for exports without a result: the log line is the one trace of a failure, as
    // the caller gets no answer to test.
    try {
        body();
    } catch (...) {
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__, "%s: exception", name);
    }
}

// A region given by the caller: offset and capacity present and not
// negative.
bool ValidRegion(const char* devicePath, const int64_t* startOffset, const int64_t* capacity) {
    // The pointers are tested before they are read. An offset of 0 is accepted, a capacity of 0 is
    // refused. After this test the casts to uint64_t in the callers cannot turn a negative value
    // into a huge one. The sector size is not judged here.
    return devicePath && startOffset && capacity && *startOffset >= 0 && *capacity > 0;
}

}  // namespace

extern "C" {

// --- Life cycle --------------------------------------------------------------

bool CORVANE_Initial(CAVPLiveStreamCtrl* control, const char* config, uint32_t length) {
    // The parameters are parsed before the manager is initialised, so its Initial already runs
    // under the mode the text asks for. With a null config the parsing is skipped and the
    // parameters stay as they were.
    return Guard("CORVANE_Initial", true, [&] {
        std::printf("Corvane Build Time: %s %s\n", __DATE__, __TIME__);
        // A text the store refuses (an unreadable read-only value) opens
        // nothing: the host must not run a store in a mode it did not ask for.
        if (config && !CAVPParameter::GetInstance().Parse(config, length)) return false;
        return Manager()->Initial(control);
    });
}

bool CORVANE_Start(void) {
    return Guard("CORVANE_Start", false, [] {
        // The observer is started after the manager and whatever the manager answered; its own
        // result is dropped. The export therefore reports the manager's start alone.
        const bool started = Manager()->Start();
        (void)CUpdateObserver::Instance().Start();
        return started;
    });
}

void CORVANE_Stop(void) {
    GuardVoid("CORVANE_Stop", [] {
        // The reverse of CORVANE_Start: the observer ends first, while the manager it was started
        // after is still running.
        CUpdateObserver::Instance().Stop();
        Manager()->Stop();
    });
}

void CORVANE_Quit(void) {
    GuardVoid("CORVANE_Quit", [] {
        // Quit stops a manager still running before it takes it down.
        Manager()->Quit();
        // Destroyed after Quit has taken the manager down. From here on PeekInstance is the way to
        // ask for a manager without making one, as CORVANE_DelRECPath does.
        CCorvaneManager::DestroyInstance();
    });
}

// Passes on the platform layer's last error value. It does not go through the manager, so it can
// also be asked before CORVANE_Initial or after CORVANE_Quit.
uint32_t CORVANE_GetLastError(void) { return GetLastError(); }

// --- Storage paths and store policy ------------------------------------------

GUID CORVANE_CheckRECPath(const char* devicePath, const int64_t* startOffset, const int64_t* capacity,
                          uint32_t sectorSize) {
    return Guard("CORVANE_CheckRECPath", GUID{}, [&] {
        // The all-zero GUID is the failure answer of the exports that return a path, for a bad
        // argument and for an exception alike.
        if (!ValidRegion(devicePath, startOffset, capacity)) return GUID{};
        return CheckRECPathHead(devicePath, static_cast<uint64_t>(*startOffset), static_cast<uint64_t>(*capacity),
                                sectorSize);
    });
}

GUID CORVANE_AddRECPath(const GUID* group, const char* devicePath, const int64_t* startOffset,
                        const int64_t* capacity, uint32_t sectorSize) {
    return Guard("CORVANE_AddRECPath", GUID{}, [&] {
        // The group is dereferenced further down, so it is required along with the region. Offset
        // and capacity are copied to locals because the registry takes them by address as unsigned
        // values.
        if (!group || !ValidRegion(devicePath, startOffset, capacity)) return GUID{};
        const uint64_t offset = static_cast<uint64_t>(*startOffset);
        const uint64_t bytes = static_cast<uint64_t>(*capacity);
        // A path that cannot be used as it is, put right or formatted is
        // not registered: the caller would otherwise be handed a path that
        // holds nothing. A card that did not answer (out for a moment as
        // it goes in) is tried again for a few seconds.
        CCardWait wait(kOpeningWaitMs, kOpeningLookMs);
        // Set by PrepareRECPathHead and read in the loop condition: it separates a card that did
        // not answer, worth another try, from a head that is unusable.
        bool refused = false;
        GUID path;
        // The conditions are ordered on purpose. A path that was prepared ends the loop at once,
        // and so does a failure without `refused`; wait.Again() is asked last, so neither of them
        // costs any waiting. When it answers false the time is used up and the path is still
        // empty.
        while ((path = PrepareRECPathHead(devicePath, offset, bytes, sectorSize, &refused)) == GUID{} && refused &&
               wait.Again()) {
        }
        // Past this point the path is registered with its device, offset and size, and then handed
        // to the manager, which is given just the two GUIDs. The closing 0 in the registry call
        // marks a record path; picture paths are entered with 1.
        if (path == GUID{}) return GUID{};
        (void)AddStoragePathInfo(group, &path, devicePath, &offset, &bytes, sectorSize, 0);
        (void)Manager()->AddStoragePath(*group, path);
        // Both results above are dropped, so a non-empty answer says that the head was prepared,
        // not that the manager took the path.
        return path;
    });
}

bool CORVANE_CheckPicturePath(const char* devicePath, const int64_t* startOffset, const int64_t* capacity) {
    return Guard("CORVANE_CheckPicturePath", false, [&] {
        if (!ValidRegion(devicePath, startOffset, capacity)) return false;
        // The area is checked through the caller's signed pointers as they are; nothing is
        // registered.
        return CheckPictureArea(devicePath, startOffset, capacity);
    });
}

GUID CORVANE_AddPicturePath(const GUID* group, const char* devicePath, const int64_t* startOffset,
                            const int64_t* capacity, uint32_t sectorSize) {
    return Guard("CORVANE_AddPicturePath", GUID{}, [&] {
        if (!group || !ValidRegion(devicePath, startOffset, capacity)) return GUID{};
        const uint64_t offset = static_cast<uint64_t>(*startOffset);
        const uint64_t bytes = static_cast<uint64_t>(*capacity);
        GUID path{};
        // The id is made here, not taken from the device as a prepared head's would be, so adding
        // the same area again gives another GUID.
        if (!CreateGUID(&path)) return GUID{};
        (void)AddStoragePathInfo(group, &path, devicePath, &offset, &bytes, sectorSize, 1);
        // The registry entry is made before the manager is asked, and is taken out again when the
        // manager refuses. A failed call thus leaves no picture path behind that nobody serves.
        if (Manager()->GetPictureStoreManager().AddPicturePath(group, &path)) return path;
        (void)DelStoragePathInfo(&path);
        return GUID{};
    });
}

bool CORVANE_DelRECPath(const GUID* path) {
    return Guard("CORVANE_DelRECPath", false, [&] {
        if (!path) return false;
        // After Quit no manager holds the path: none is made just for this.
        if (CCorvaneManager* manager = CCorvaneManager::PeekInstance()) {
            // The kind of the path decides which store lets go of it. It is asked while the path
            // is still registered, which is why DelStoragePathInfo stands at the very end.
            if (IsPictureStoragePath(path))
                (void)manager->GetPictureStoreManager().DelPicturePath(path);
            else
                (void)manager->DelStoragePath(*path);
        }
        // A card put back in is read afresh.
        CHeldRepairs::DropPath(*path);
        // The answer is that of the registry alone; what the stores said is dropped. A path that
        // no manager held can therefore still be deleted with success.
        return DelStoragePathInfo(path);
    });
}

bool CORVANE_FormatRECPath(const GUID* path) {
    // The null test stands left of &&, so a missing path answers false before it is dereferenced.
    // The same form is used by the channel exports below.
    return Guard("CORVANE_FormatRECPath", false, [&] { return path && CUpdateObserver::Instance().FormatRECPath(*path); });
}

bool CORVANE_GetTotalSpace(const GUID* path, uint64_t* recordBytes, uint64_t* pictureBytes) {
    return Guard("CORVANE_GetTotalSpace", false, [&] {
        // Both outputs are required, even by a caller interested in one of them. If any pointer is
        // missing the observer is not asked and neither value is written.
        return path && recordBytes && pictureBytes &&
               CUpdateObserver::Instance().GetTotalSpace(*path, recordBytes, pictureBytes);
    });
}

bool CORVANE_GetFreeSpace(const GUID* path, uint64_t* recordBytes, uint64_t* pictureBytes) {
    return Guard("CORVANE_GetFreeSpace", false, [&] {
        return path && recordBytes && pictureBytes &&
               CUpdateObserver::Instance().GetFreeSpace(*path, recordBytes, pictureBytes);
    });
}

bool CORVANE_SetExpirationTime(uint32_t seconds) {
    return Guard("CORVANE_SetExpirationTime", false, [&] {
        // Setting it deletes what lies before it.
        if (ReadOnly()) return false;
        // Reached in writable mode only; a read-only store keeps its expiration time as it is.
        return Manager()->SetExpirationTime(seconds);
    });
}

bool CORVANE_SetMainStreamTime(uint32_t seconds) {
    return Guard("CORVANE_SetMainStreamTime", false, [&] { return Manager()->SetMainStreamTime(seconds); });
}

bool CORVANE_SetRecordCover(uint8_t on) {
    return Guard("CORVANE_SetRecordCover", false, [&] { return Manager()->SetRecordCover(on); });
}

bool CORVANE_SetPictureCover(uint8_t on) {
    return Guard("CORVANE_SetPictureCover", false, [&] {
        (void)Manager()->GetPictureStoreManager().SetPictureCover(on != 0);
        // The store's own answer is dropped, so false can come only from an exception. Any
        // non-zero byte switches covering on, while CORVANE_SetRecordCover hands its byte on as it
        // came.
        return true;
    });
}

int CORVANE_AddPlayBackDir(int a, int b) {
    return Guard("CORVANE_AddPlayBackDir", 0, [&] { return Manager()->AddPlayBackDir(a, b); });
}

bool CORVANE_RemovePlayBackDir(int a) {
    return Guard("CORVANE_RemovePlayBackDir", false, [&] { return Manager()->RemovePlayBackDir(a); });
}

bool CORVANE_ConnectDirHandelAndNode(int a, int b, int c) {
    return Guard("CORVANE_ConnectDirHandelAndNode", false,
                 [&] { return Manager()->ConnectDirHandelAndNode(a, b, c); });
}

// --- Channels, live recording and schedules ----------------------------------

bool CORVANE_AddRECChannel(const GUID* channel) {
    // The channel starts with a default-constructed ChannelConfig: the caller supplies nothing but
    // the GUID here.
    return Guard("CORVANE_AddRECChannel", false,
                 [&] { return channel && Manager()->AddRECChannel(*channel, ChannelConfig()); });
}

bool CORVANE_DelRECChannel(const GUID* channel) {
    return Guard("CORVANE_DelRECChannel", false, [&] { return channel && Manager()->DelRECChannel(*channel); });
}

bool CORVANE_BindChannelRECGroup(const GUID* channel, const GUID* group) {
    // Both GUIDs are passed by value of the pointer's target, so both must be present; unbinding
    // needs the channel alone.
    return Guard("CORVANE_BindChannelRECGroup", false,
                 [&] { return channel && group && Manager()->BindChannelRECGroup(*channel, *group); });
}

bool CORVANE_UnbindChannelRECGroup(const GUID* channel) {
    return Guard("CORVANE_UnbindChannelRECGroup", false,
                 [&] { return channel && Manager()->UnbindChannelRECGroup(*channel); });
}

bool CORVANE_SetStorageMode(uint32_t modeType) {
    return Guard("CORVANE_SetStorageMode", false, [&] { return Manager()->SetStorageMode(modeType); });
}

bool CORVANE_SetDoubleStream(uint8_t on) {
    return Guard("CORVANE_SetDoubleStream", false, [&] { return Manager()->SetDoubleStream(on); });
}

// Shared by the five stream setters, which differ in `which`. `name` is the calling export's, so
// that a logged exception points to it and not to this helper. It is static because it stands
// among the exports without being one.
static bool SetStream(const char* name, const GUID* channel, uint32_t param1, uint8_t param2, uint32_t param3,
                      uint8_t audio, uint8_t mainStream, ChannelStreamKind which) {
    return Guard(name, false, [&] {
        return channel && Manager()->SetChannelStream(*channel, param1, param2, param3, audio, mainStream, which);
    });
}

bool CORVANE_SetChannelAutoNormalStream(const GUID* channel, uint32_t param1, uint8_t param2, uint32_t param3,
                                        uint8_t audio, uint8_t mainStream) {
    return SetStream("CORVANE_SetChannelAutoNormalStream", channel, param1, param2, param3, audio, mainStream,
                     ChannelStreamKind::AutoNormal);
}

bool CORVANE_SetChannelAutoEventStream(const GUID* channel, uint32_t param1, uint8_t param2, uint32_t param3,
                                       uint8_t audio, uint8_t mainStream) {
    return SetStream("CORVANE_SetChannelAutoEventStream", channel, param1, param2, param3, audio, mainStream,
                     ChannelStreamKind::AutoEvent);
}

bool CORVANE_SetChannelManualNormalStream(const GUID* channel, uint32_t param1, uint8_t param2, uint32_t param3,
                                          uint8_t audio, uint8_t mainStream) {
    return SetStream("CORVANE_SetChannelManualNormalStream", channel, param1, param2, param3, audio, mainStream,
                     ChannelStreamKind::ManualNormal);
}

bool CORVANE_SetChannelManualEvnetStream(const GUID* channel, uint32_t param1, uint8_t param2, uint32_t param3,
                                         uint8_t audio, uint8_t mainStream) {
    return SetStream("CORVANE_SetChannelManualEvnetStream", channel, param1, param2, param3, audio, mainStream,
                     ChannelStreamKind::ManualEvent);
}

bool CORVANE_SetChannelMaxStream(const GUID* channel, uint32_t param1, uint8_t param2, uint32_t param3,
                                 uint8_t audio) {
    // There is no mainStream parameter in this export: the maximum is set with that flag fixed at
    // 1.
    return SetStream("CORVANE_SetChannelMaxStream", channel, param1, param2, param3, audio, 1,
                     ChannelStreamKind::Max);
}

bool CORVANE_SetChannelPerrecordTime(const GUID* channel, uint16_t seconds) {
    return Guard("CORVANE_SetChannelPerrecordTime", false,
                 [&] { return channel && Manager()->SetChannelPerrecordTime(*channel, seconds); });
}

bool CORVANE_SetChannelPostRecordTime(const GUID* channel, uint16_t seconds) {
    return Guard("CORVANE_SetChannelPostRecordTime", false,
                 [&] { return channel && Manager()->SetChannelPostRecordTime(*channel, seconds); });
}

bool CORVANE_StartEventRecord(const GUID* channel, uint32_t eventType) {
    return Guard("CORVANE_StartEventRecord", false,
                 [&] { return channel && Manager()->StartEventRecord(*channel, eventType); });
}

bool CORVANE_StopEventRecord(const GUID* channel, uint32_t eventType) {
    return Guard("CORVANE_StopEventRecord", false,
                 [&] { return channel && Manager()->StopEventRecord(*channel, eventType); });
}

bool CORVANE_SetScheduleCBFun(ScheduleCallback callback) {
    // The callback goes to a free function and not to the manager, so it can be set before a
    // manager exists. The result is true whatever was passed.
    SetScheduleCallback(callback);
    return true;
}

bool CORVANE_BindChannelRECSchedule(const GUID* channel, const GUID* schedule) {
    return Guard("CORVANE_BindChannelRECSchedule", false,
                 [&] { return channel && schedule && Manager()->BindChannelRECSchedule(*channel, *schedule); });
}

bool CORVANE_UnbindChannelRECSchedule(const GUID* channel) {
    return Guard("CORVANE_UnbindChannelRECSchedule", false,
                 [&] { return channel && Manager()->UnbindChannelRECSchedule(*channel); });
}

bool CORVANE_BindChannelEventRECSchedule(const GUID* channel, uint32_t eventType, const GUID* schedule) {
    return Guard("CORVANE_BindChannelEventRECSchedule", false, [&] {
        // An event schedule is bound by channel and event type together, so unbinding it needs the
        // same event type again.
        return channel && schedule && Manager()->BindChannelEventRECSchedule(*channel, eventType, *schedule);
    });
}

bool CORVANE_UnbindChannelEventRECSchedule(const GUID* channel, uint32_t eventType) {
    return Guard("CORVANE_UnbindChannelEventRECSchedule", false,
                 [&] { return channel && Manager()->UnbindChannelEventRECSchedule(*channel, eventType); });
}

// --- Data input --------------------------------------------------------------

void CORVANE_LiveStreamInput(int stream, const void* frame, uint32_t length) {
    // Called per frame and without a result: a frame that causes an exception is logged and lost
    // to the caller, and the next call proceeds as usual.
    GuardVoid("CORVANE_LiveStreamInput",
              [&] { Manager()->GetRWControlManager().LiveStreamInput(stream, frame, length); });
}

void CORVANE_StreamClosed(int stream) {
    GuardVoid("CORVANE_StreamClosed", [&] { Manager()->GetRWControlManager().StreamClosed(stream); });
}

bool CORVANE_PictureInput(const GUID* channel, const uint64_t* time, uint8_t type, uint32_t unused,
                          CMemBlock** memoryBlock, uint32_t unused2) {
    return Guard("CORVANE_PictureInput", false, [&] {
        return Manager()->PictureInput(channel, time, type, unused, memoryBlock, unused2);
    });
}

int CORVANE_AdditionalStreamInput(uint32_t dataType, CMemBlock* memoryBlock, uint32_t length) {
    return Guard("CORVANE_AdditionalStreamInput", 0, [&] {
        // The refusal comes before the block is handed over, so a block answered with 0 here has
        // been neither stored nor released by this call.
        if (!memoryBlock || ReadOnly()) return 0;
        return Manager()->GetAdditionalStoreManager().AdditionalStreamInput(dataType, memoryBlock, length);
    });
}

// --- Records and tags --------------------------------------------------------

bool CORVANE_AddRecordTag(const GUID* channel, uint32_t time, const char* name) {
    return Guard("CORVANE_AddRecordTag", false, [&] {
        // The arguments and the mode are tested before Manager() is called. False may thus mean a
        // null argument, a read-only store, the manager's refusal or an exception; the log tells
        // of the last.
        if (!channel || !name || ReadOnly()) return false;
        return Manager()->AddRecordTag(*channel, time, name);
    });
}

bool CORVANE_DeleteRecordTag(const GUID* channel, uint32_t time) {
    return Guard("CORVANE_DeleteRecordTag", false, [&] {
        if (!channel || ReadOnly()) return false;
        return Manager()->DeleteRecordTag(*channel, time);
    });
}

bool CORVANE_DeleteRecordLog(const GUID* channel, uint32_t start, uint32_t end) {
    return Guard("CORVANE_DeleteRecordLog", false, [&] {
        // Deletion follows the same order as the tag exports: in read-only mode the range never
        // reaches the manager.
        if (!channel || ReadOnly()) return false;
        return Manager()->DeleteRecordLog(*channel, start, end);
    });
}

bool CORVANE_DeletePicture(uint32_t unused, const uint64_t* time) {
    return Guard("CORVANE_DeletePicture", false, [&] {
        if (!time || ReadOnly()) return false;
        // The picture is named by its time; the first argument is passed through as it came, and
        // no channel takes part.
        return Manager()->GetPictureStoreManager().DeletePicture(unused, time);
    });
}

// --- Tasks -------------------------------------------------------------------

int CORVANE_CreateSearchRecordLog(const GUID* channel, uint32_t start, uint32_t end, uint8_t withDataLen) {
    // The creating exports return an int that CORVANE_GetTaskNext, the positioning calls and
    // CORVANE_DestroyTask take as `task`. An exception gives 0, so 0 must not be used as a task.
    return Guard("CORVANE_CreateSearchRecordLog", 0, [&] {
        return Manager()->GetTaskManager().CreateSearchRecordLog(channel, start, end, withDataLen);
    });
}

int CORVANE_CreatePlayback(const GUID* channel, uint8_t mainStream, uint32_t start, uint32_t end) {
    return Guard("CORVANE_CreatePlayback", 0,
                 [&] { return Manager()->GetTaskManager().CreatePlayback(channel, mainStream, start, end); });
}

int CORVANE_CreateSearchKeyframes(const GUID* channel, uint32_t start, uint32_t end, uint32_t count) {
    return Guard("CORVANE_CreateSearchKeyframes", 0,
                 [&] { return Manager()->GetTaskManager().CreateSearchKeyframes(channel, start, end, count); });
}

int CORVANE_CreateSearchRecordDate(const GUID* channel) {
    return Guard("CORVANE_CreateSearchRecordDate", 0,
                 [&] { return Manager()->GetTaskManager().CreateSearchRecordDate(channel); });
}

int CORVANE_CreateSearchPRECDate(const GUID* channel) {
    return Guard("CORVANE_CreateSearchPRECDate", 0,
                 [&] { return Manager()->GetTaskManager().CreateSearchPRECDate(channel); });
}

int CORVANE_CreateSearchRecordChannel(uint32_t day) {
    return Guard("CORVANE_CreateSearchRecordChannel", 0,
                 [&] { return Manager()->GetTaskManager().CreateSearchRecordChannel(day); });
}

int CORVANE_CreateSearchTag(uint32_t start, uint32_t end) {
    return Guard("CORVANE_CreateSearchTag", 0, [&] { return Manager()->GetTaskManager().CreateSearchTag(start, end); });
}

int CORVANE_CreateSearchPictureLog(uint32_t start, uint32_t end) {
    return Guard("CORVANE_CreateSearchPictureLog", 0,
                 [&] { return Manager()->GetTaskManager().CreateSearchPictureLog(start, end); });
}

int CORVANE_CreateGetPicture(const GUID* channel, const void* request) {
    return Guard("CORVANE_CreateGetPicture", 0,
                 [&] { return Manager()->GetTaskManager().CreateGetPicture(channel, request); });
}

int CORVANE_CreateSearchAdditionalLog(uint32_t start, uint32_t end, uint32_t dataType, const char* param,
                                      uint32_t paramLength) {
    return Guard("CORVANE_CreateSearchAdditionalLog", 0, [&] {
        CCorvaneManager* manager = Manager();
        // Start and end are parameters held by value, so clipping changes the local copies and not
        // the caller's. A range that ClipToExpiration refuses gives 0 without creating a task. The
        // manager is kept in a local so that clipping and creation use the same one.
        if (!manager->ClipToExpiration(&start, &end)) return 0;
        return manager->GetTaskManager().CreateSearchAdditionalLog(start, end, dataType, param, paramLength);
    });
}

int CORVANE_CreateSearchAdditionalInfo(uint32_t start, uint32_t end, uint32_t dataType, const char* param,
                                       uint32_t paramLength) {
    return Guard("CORVANE_CreateSearchAdditionalInfo", 0, [&] {
        // The range is passed on as given, without the clipping step of
        // CORVANE_CreateSearchAdditionalLog.
        return Manager()->GetTaskManager().CreateSearchAdditionalInfo(start, end, dataType, param, paramLength);
    });
}

int CORVANE_CreateFaceMatchResultInput(const void* key, const struct FaceMatchResult* result) {
    return Guard("CORVANE_CreateFaceMatchResultInput", 0, [&] {
        if (!key || !result || ReadOnly()) return 0;
        // The key is 16 bytes, four 32-bit words. It arrives as a void pointer that need not be
        // aligned for uint32_t, and memcpy reads it without that requirement; the caller must
        // supply all 16 bytes.
        uint32_t words[4];
        std::memcpy(words, key, sizeof words);
        FaceMatchResult copy;
        // A whole FaceMatchResult is copied, so the caller's structure must be complete. The task
        // then works on this copy, which lives until the call returns.
        std::memcpy(&copy, result, sizeof copy);
        (void)Manager()->GetAdditionalStoreManager().GetWriteBackTask()->InputFaceMatchResult(words, &copy);
        // The same 0 is returned for accepted input, refused input and an exception, so the caller
        // cannot read success from it.
        return 0;
    });
}

int CORVANE_GetTaskNext(int task, void** data) {
    // An exception gives -1 here, unlike the 0 of the creating exports. `data` is passed on as it
    // is, for the task manager to fill.
    return Guard("CORVANE_GetTaskNext", -1, [&] { return Manager()->GetTaskManager().GetTaskNext(task, data); });
}

bool CORVANE_DestroyTask(int task) {
    return Guard("CORVANE_DestroyTask", false, [&] { return Manager()->GetTaskManager().DestroyTask(task); });
}

bool CORVANE_Keyframe(int task, const uint64_t* time) {
    // This and the four calls after it share one form: the task and the time pointer go to the
    // task manager unchanged, and false is also the answer to an exception.
    return Guard("CORVANE_Keyframe", false, [&] { return Manager()->GetTaskManager().Keyframe(task, time); });
}

bool CORVANE_Rewind(int task, const uint64_t* time) {
    return Guard("CORVANE_Rewind", false, [&] { return Manager()->GetTaskManager().Rewind(task, time); });
}

bool CORVANE_Previous(int task, const uint64_t* time) {
    return Guard("CORVANE_Previous", false, [&] { return Manager()->GetTaskManager().Previous(task, time); });
}

bool CORVANE_PreviousKeyframe(int task, const uint64_t* time) {
    return Guard("CORVANE_PreviousKeyframe", false,
                 [&] { return Manager()->GetTaskManager().PreviousKeyframe(task, time); });
}

bool CORVANE_Playback(int task, const uint64_t* time) {
    return Guard("CORVANE_Playback", false, [&] { return Manager()->GetTaskManager().Playback(task, time); });
}

int CORVANE_GetChRecordDataLen(const GUID* channel, uint32_t start, uint32_t end) {
    return Guard("CORVANE_GetChRecordDataLen", 0, [&] {
        return static_cast<int>(Manager()->GetTaskManager().GetChRecordDataLen(channel, start, end));
    });
}

// --- Observers and callbacks -------------------------------------------------

bool CORVANE_AddCorvaneStateObserver(CCorvaneStateObserver* observer) {
    return Guard("CORVANE_AddCorvaneStateObserver", false, [&] {
        // A null observer is skipped and still answered with true, and the result of AddObserver
        // is dropped. True therefore does not prove that an observer was added; removal below
        // behaves the same way.
        if (observer) (void)Manager()->GetStateNotify().AddObserver(observer);
        return true;
    });
}

bool CORVANE_DelCorvaneStateObserver(CCorvaneStateObserver* observer) {
    return Guard("CORVANE_DelCorvaneStateObserver", false, [&] {
        if (observer) (void)Manager()->GetStateNotify().DelObserver(observer);
        return true;
    });
}

void CORVANE_SetRECLastFrameTimeCBFunc(RECLastFrameTimeCallback callback, void* userData) {
    // userData is handed on together with the callback and is not read here.
    GuardVoid("CORVANE_SetRECLastFrameTimeCBFunc",
              [&] { Manager()->GetStateNotify().SetRECLastFrameTimeCB(callback, userData); });
}

void CORVANE_SetExtractFeatureAndCompareCBFun(ExtractFeatureAndCompareCBFun callback, void* userData) {
    GuardVoid("CORVANE_SetExtractFeatureAndCompareCBFun",
              [&] { Manager()->GetAdditionalStoreManager().SetExtractFeatureAndCompareCBFun(callback, userData); });
}

}  // extern "C"
