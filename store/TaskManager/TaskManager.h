// Owns every live task, hands out their handles and runs every call on a
// handle on the caller's thread. Each create operation builds one task kind
// and registers it; the caller polls it with GetTaskNext and frees it with
// DestroyTask. The manager also carries the read-block pool that the
// frame-reading tasks draw their blocks from.
//
// Handles are 1, 2, 3 ... in the order tasks were registered and never come
// back, not even after StopAll and a new start; 0 means that no task was
// made. A task whose Open fails (a search that finds nothing) gets no
// number.
//
// Locks: Open runs without the manager's lock, so a long search does not
// hold up the other callers, and the task stays invisible until it is in
// the map. Every other call on a handle holds the lock for the whole of the
// task's operation, so calls on tasks run one after another and tasks need
// no lock of their own. A task's operation may take the path manager's, the
// read-block pool's or (through the read control) the read/write control's
// lock inside it, never the other way round.
#pragma once

#include "common/os/oslock.h"
#include "platform/win/wintypes.h"
#include "store/AVPReadWrite/ReadBlockPool.h"

#include <atomic>
#include <cstdint>
#include <map>

class CTaskBase;
class CTaskReadControl;
class CPathManager;
class CPictureStoreManager;
class CAdditionalStoreManager;

using TaskHandle = int;

class CTaskManager {
public:
    // Neither is owned; both outlive the task manager. The searches ask the
    // path manager for the logs and the picture store for picture days,
    // picture lists and pictures; the snapshot searches and match results
    // go to the additional store manager (null: refused).
    CTaskManager(CPathManager* paths, CPictureStoreManager* pictures, CAdditionalStoreManager* additional = nullptr);
    // Stops, closes and deletes the tasks still held.
    ~CTaskManager();
    CTaskManager(const CTaskManager&) = delete;
    CTaskManager& operator=(const CTaskManager&) = delete;

    bool Initial();
    bool Start() { return true; }
    // Every task is stopped, closed and deleted in handle order and the
    // pooled read blocks go; the handle count goes on from where it was.
    void StopAll();
    void Quit();

    // Opens the task (without the lock) and takes it over: its handle, or 0
    // when Open failed (the task is closed and deleted then).
    TaskHandle Register(CTaskBase* task);

    // The calendar days with recordings of the channel (GUID_NULL: of every
    // channel), as one result text. 0 for a null channel.
    TaskHandle CreateSearchRecordDate(const GUID* channel);
    // The days with pictures of the channel, as one result text.
    TaskHandle CreateSearchPRECDate(const GUID* channel);
    // The pictures of [start, end] as PictureLogEntry records; 0 when there
    // are none.
    TaskHandle CreateSearchPictureLog(uint32_t start, uint32_t end);
    // The bytes of the picture whose time is the 8-byte FILETIME at
    // `request` (a PictureLogEntry's time); 0 when it cannot be read.
    TaskHandle CreateGetPicture(const GUID* channel, const void* request);
    // The channels with recordings on the local day that holds `day` (from
    // its midnight for 86400 seconds); day 0: over all times.
    TaskHandle CreateSearchRecordChannel(uint32_t day);
    // The channel's recorded sections of [start, end) per record type as
    // RecordLogEntry records, with their main-stream data lengths when
    // `withDataLen` is not 0. 0 for a null channel or when nothing is found.
    TaskHandle CreateSearchRecordLog(const GUID* channel, uint32_t start, uint32_t end, uint8_t withDataLen);
    // The record tags of [start, end] as one result text; 0 when there is
    // none.
    TaskHandle CreateSearchTag(uint32_t start, uint32_t end);
    // One key frame per step of (end - start) / count through the channel's
    // sub-stream recording. 0 for a null channel, for a count of 0 or one
    // that leaves the step at 0, and when no file covers the range.
    TaskHandle CreateSearchKeyframes(const GUID* channel, uint32_t start, uint32_t end, uint32_t count);
    // Plays the channel's recordings of [start, end] (main stream when
    // `mainStream` is not 0, else the sub stream) frame by frame through
    // GetTaskNext and the seeks; 0 for a null channel or when no file covers
    // the range.
    TaskHandle CreatePlayback(const GUID* channel, uint8_t mainStream, uint32_t start, uint32_t end);
    // The channel's main-stream data in [start, end) in MiB, rounded up; 0
    // when no section of the channel is recorded there. No task is kept.
    uint32_t GetChRecordDataLen(const GUID* channel, uint32_t start, uint32_t end);
    // Hands one match result (28 bytes) for the 16-byte key to the
    // match-result write-back; 0 for a key of time or id 0 and under the
    // read-only setting.
    TaskHandle CreateFaceMatchResultInput(const void* key, const void* result, uint32_t length);
    // The keys of the face (data type 1) or vehicle (2) snapshots of
    // [start, end]; the parameter text may set "maxSnapCount". 0 for
    // another data type and when no snapshot file covers the range.
    TaskHandle CreateSearchAdditionalLog(uint32_t start, uint32_t end, uint32_t dataType, const char* param,
                                         uint32_t paramLength);
    // The stored frame part of the snapshot named by "snapTime" and
    // "snapFaceID" of the parameter text; 0 for another data type, without
    // a text, and when no snapshot file covers the range.
    TaskHandle CreateSearchAdditionalInfo(uint32_t start, uint32_t end, uint32_t dataType, const char* param,
                                          uint32_t paramLength);

    // The task's GetNext: bytes handed out at *data, 0 while nothing is
    // ready, -1 at its end, for a handle not held, or for a null `data`.
    int GetTaskNext(TaskHandle handle, void** data);
    // The task's seek of the same name to a FILETIME; false for a handle
    // not held or a null time.
    bool Keyframe(TaskHandle handle, const uint64_t* time);
    bool Rewind(TaskHandle handle, const uint64_t* time);
    bool Previous(TaskHandle handle, const uint64_t* time);
    bool PreviousKeyframe(TaskHandle handle, const uint64_t* time);
    bool Playback(TaskHandle handle, const uint64_t* time);
    // Stop, Close and delete; false for a handle not held.
    bool DestroyTask(TaskHandle handle);

    CReadBlockPool* GetReadBlockPool() { return &m_ReadBlockPool; }
    CPathManager* GetPathManager() { return m_pPathManager; }

    // The recording side's read/write control as the tasks reach it
    // (TaskReadControl.h); not owned, and it must outlive every task. Null
    // puts back the one the manager starts with, which does nothing. A task
    // keeps the one it was made with to its end; later tasks get the new one.
    void SetReadControl(CTaskReadControl* control);
    CTaskReadControl* GetReadControl() { return m_pReadControl.load(); }

    // [start, end] of the record-channel search for `day`: the local
    // midnight of its calendar day and 86400 seconds on (also across a
    // summer-time change), held to the u32 range; [0, 0xFFFFFFFF] for 0.
    static void RecordChannelRange(uint32_t day, uint32_t* start, uint32_t* end);

private:
    // `op` on the task under the lock; `missing` for a handle not held.
    template <class Result, class Op>
    Result onTask(TaskHandle handle, Result missing, Op op);
    // Stop, Close and delete.
    static void finish(CTaskBase* task);

    CReadBlockPool m_ReadBlockPool;
    CLock m_lock;
    TaskHandle m_lastHandle = 0;
    std::map<TaskHandle, CTaskBase*> m_TaskHandleMap;
    CPathManager* m_pPathManager;
    CPictureStoreManager* m_pPictureStore;
    CAdditionalStoreManager* m_pAdditional;
    std::atomic<CTaskReadControl*> m_pReadControl;
};
