/* The exported interface of the recording-store library libCorvaneAlone.so:
 * plain C functions with the prefix CORVANE_, the only names the library
 * exports. A host includes this header and links the library.
 *
 * Conventions:
 * - A GUID is 16 bytes passed by pointer; the all-zero GUID stands for
 *   every channel or path where a function says so. A GUID result comes
 *   back by value, all-zero on failure.
 * - bool results are one byte; u8 flags count as on when not 0.
 * - Store times are u32 seconds since 1970 UTC; frame and picture times are
 *   pointers to u64 FILETIME values (100 ns units since 1601).
 * - Task and stream handles are ints; 0 is never a valid handle. A create
 *   function returns 0 when the task found nothing or could not be made.
 *   CORVANE_GetTaskNext returns the bytes handed out at *data (they stay
 *   valid until the next call on the task), 0 while nothing is ready, -1 at
 *   the end or for a handle the library does not hold.
 * - No function throws; each reports failure by its result.
 *
 * Order of calls: CORVANE_Initial, CORVANE_Start, the areas
 * (CORVANE_CheckRECPath / CORVANE_AddRECPath, CORVANE_CheckPicturePath /
 * CORVANE_AddPicturePath), searches and playback from any thread, then
 * CORVANE_Stop, CORVANE_Quit and CORVANE_DelRECPath for every path GUID
 * handed out.
 *
 * With the configuration element <ReadOnly>1</ReadOnly> under
 * <CorvaneConfig> the store never writes to the card: functions that would
 * write return their failure value and change nothing. The element's name
 * and value are read in any case; 1, true and yes mean read-only, 0, false
 * and no writable. CORVANE_Initial fails, opening nothing, for any other
 * value.
 */
#ifndef CORVANE_ALONE_H
#define CORVANE_ALONE_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifndef GUID_DEFINED
#define GUID_DEFINED
typedef struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} GUID;
#endif

/* Objects of the host (C++ interfaces it implements) and the library's
 * memory blocks, passed through by pointer. A host that does not record
 * passes a null live-stream control. */
#ifdef __cplusplus
class CAVPLiveStreamCtrl;
class CCorvaneStateObserver;
class CMemBlock;
#else
typedef struct CAVPLiveStreamCtrl CAVPLiveStreamCtrl;
typedef struct CCorvaneStateObserver CCorvaneStateObserver;
typedef struct CMemBlock CMemBlock;
#endif
struct FaceMatchKey;    /* u64 snap time, u32 face id (12 bytes) */
struct FaceMatchResult; /* 28 bytes */

/* Whether the schedule is active at this moment. */
typedef bool (*ScheduleCallback)(const GUID* schedule);
/* The time of the last frame written to a record path. */
typedef void (*RECLastFrameTimeCallback)(const GUID* path, uint32_t lastFrameTime, void* userData);
/* Feature extraction and comparison of one stored face. */
typedef int (*ExtractFeatureAndCompareCBFun)(const struct FaceMatchKey* key, const void* faceRecord,
                                             const void* image, struct FaceMatchResult* result, uint32_t reserved0,
                                             uint32_t reserved1, uint32_t* out, void* user);

/* The store's own last-error code: a record-date result was already handed
 * out. */
#define CORVANE_ERROR_RECORD_DATE_TAKEN 0x2000001Eu

#ifdef __cplusplus
extern "C" {
#endif

#if defined(CORVANE_BUILDING_LIBRARY)
#define CORVANE_API __attribute__((visibility("default")))
#else
#define CORVANE_API
#endif

/* Life cycle. */
CORVANE_API bool CORVANE_Initial(CAVPLiveStreamCtrl* control, const char* config, uint32_t length);
CORVANE_API bool CORVANE_Start(void);
CORVANE_API void CORVANE_Stop(void);
CORVANE_API void CORVANE_Quit(void);
CORVANE_API uint32_t CORVANE_GetLastError(void);

/* Storage paths and store policy. */
CORVANE_API GUID CORVANE_CheckRECPath(const char* devicePath, const int64_t* startOffset, const int64_t* capacity,
                                      uint32_t sectorSize);
CORVANE_API GUID CORVANE_AddRECPath(const GUID* group, const char* devicePath, const int64_t* startOffset,
                                    const int64_t* capacity, uint32_t sectorSize);
CORVANE_API bool CORVANE_CheckPicturePath(const char* devicePath, const int64_t* startOffset, const int64_t* capacity);
CORVANE_API GUID CORVANE_AddPicturePath(const GUID* group, const char* devicePath, const int64_t* startOffset,
                                        const int64_t* capacity, uint32_t sectorSize);
CORVANE_API bool CORVANE_DelRECPath(const GUID* path);
CORVANE_API bool CORVANE_FormatRECPath(const GUID* path);
CORVANE_API bool CORVANE_GetTotalSpace(const GUID* path, uint64_t* recordBytes, uint64_t* pictureBytes);
CORVANE_API bool CORVANE_GetFreeSpace(const GUID* path, uint64_t* recordBytes, uint64_t* pictureBytes);
CORVANE_API bool CORVANE_SetExpirationTime(uint32_t seconds);
CORVANE_API bool CORVANE_SetMainStreamTime(uint32_t seconds);
CORVANE_API bool CORVANE_SetRecordCover(uint8_t on);
CORVANE_API bool CORVANE_SetPictureCover(uint8_t on);
CORVANE_API int CORVANE_AddPlayBackDir(int a, int b);
CORVANE_API bool CORVANE_RemovePlayBackDir(int a);
CORVANE_API bool CORVANE_ConnectDirHandelAndNode(int a, int b, int c);

/* Channels, live recording and schedules. */
CORVANE_API bool CORVANE_AddRECChannel(const GUID* channel);
CORVANE_API bool CORVANE_DelRECChannel(const GUID* channel);
CORVANE_API bool CORVANE_BindChannelRECGroup(const GUID* channel, const GUID* group);
CORVANE_API bool CORVANE_UnbindChannelRECGroup(const GUID* channel);
CORVANE_API bool CORVANE_SetStorageMode(uint32_t modeType);
CORVANE_API bool CORVANE_SetDoubleStream(uint8_t on);
CORVANE_API bool CORVANE_SetChannelAutoNormalStream(const GUID* channel, uint32_t param1, uint8_t param2,
                                                    uint32_t param3, uint8_t audio, uint8_t mainStream);
CORVANE_API bool CORVANE_SetChannelAutoEventStream(const GUID* channel, uint32_t param1, uint8_t param2,
                                                   uint32_t param3, uint8_t audio, uint8_t mainStream);
CORVANE_API bool CORVANE_SetChannelManualNormalStream(const GUID* channel, uint32_t param1, uint8_t param2,
                                                      uint32_t param3, uint8_t audio, uint8_t mainStream);
CORVANE_API bool CORVANE_SetChannelManualEvnetStream(const GUID* channel, uint32_t param1, uint8_t param2,
                                                     uint32_t param3, uint8_t audio, uint8_t mainStream);
CORVANE_API bool CORVANE_SetChannelMaxStream(const GUID* channel, uint32_t param1, uint8_t param2, uint32_t param3,
                                             uint8_t audio);
CORVANE_API bool CORVANE_SetChannelPerrecordTime(const GUID* channel, uint16_t seconds);
CORVANE_API bool CORVANE_SetChannelPostRecordTime(const GUID* channel, uint16_t seconds);
CORVANE_API bool CORVANE_StartEventRecord(const GUID* channel, uint32_t eventType);
CORVANE_API bool CORVANE_StopEventRecord(const GUID* channel, uint32_t eventType);
CORVANE_API bool CORVANE_SetScheduleCBFun(ScheduleCallback callback);
CORVANE_API bool CORVANE_BindChannelRECSchedule(const GUID* channel, const GUID* schedule);
CORVANE_API bool CORVANE_UnbindChannelRECSchedule(const GUID* channel);
CORVANE_API bool CORVANE_BindChannelEventRECSchedule(const GUID* channel, uint32_t eventType, const GUID* schedule);
CORVANE_API bool CORVANE_UnbindChannelEventRECSchedule(const GUID* channel, uint32_t eventType);

/* Data input. A live frame starts with its 44-byte frame head. */
CORVANE_API void CORVANE_LiveStreamInput(int stream, const void* frame, uint32_t length);
CORVANE_API void CORVANE_StreamClosed(int stream);
CORVANE_API bool CORVANE_PictureInput(const GUID* channel, const uint64_t* time, uint8_t type, uint32_t unused,
                                      CMemBlock** memoryBlock, uint32_t unused2);
CORVANE_API int CORVANE_AdditionalStreamInput(uint32_t dataType, CMemBlock* memoryBlock, uint32_t length);

/* Records and tags. */
CORVANE_API bool CORVANE_AddRecordTag(const GUID* channel, uint32_t time, const char* name);
CORVANE_API bool CORVANE_DeleteRecordTag(const GUID* channel, uint32_t time);
CORVANE_API bool CORVANE_DeleteRecordLog(const GUID* channel, uint32_t start, uint32_t end);
CORVANE_API bool CORVANE_DeletePicture(uint32_t unused, const uint64_t* time);

/* Tasks. */
CORVANE_API int CORVANE_CreateSearchRecordLog(const GUID* channel, uint32_t start, uint32_t end, uint8_t withDataLen);
CORVANE_API int CORVANE_CreatePlayback(const GUID* channel, uint8_t mainStream, uint32_t start, uint32_t end);
CORVANE_API int CORVANE_CreateSearchKeyframes(const GUID* channel, uint32_t start, uint32_t end, uint32_t count);
CORVANE_API int CORVANE_CreateSearchRecordDate(const GUID* channel);
CORVANE_API int CORVANE_CreateSearchPRECDate(const GUID* channel);
CORVANE_API int CORVANE_CreateSearchRecordChannel(uint32_t day);
CORVANE_API int CORVANE_CreateSearchTag(uint32_t start, uint32_t end);
CORVANE_API int CORVANE_CreateSearchPictureLog(uint32_t start, uint32_t end);
CORVANE_API int CORVANE_CreateGetPicture(const GUID* channel, const void* request);
CORVANE_API int CORVANE_CreateSearchAdditionalLog(uint32_t start, uint32_t end, uint32_t dataType, const char* param,
                                                  uint32_t paramLength);
CORVANE_API int CORVANE_CreateSearchAdditionalInfo(uint32_t start, uint32_t end, uint32_t dataType, const char* param,
                                                   uint32_t paramLength);
CORVANE_API int CORVANE_CreateFaceMatchResultInput(const void* key, const struct FaceMatchResult* result);
CORVANE_API int CORVANE_GetTaskNext(int task, void** data);
CORVANE_API bool CORVANE_DestroyTask(int task);
CORVANE_API bool CORVANE_Keyframe(int task, const uint64_t* time);
CORVANE_API bool CORVANE_Rewind(int task, const uint64_t* time);
CORVANE_API bool CORVANE_Previous(int task, const uint64_t* time);
CORVANE_API bool CORVANE_PreviousKeyframe(int task, const uint64_t* time);
CORVANE_API bool CORVANE_Playback(int task, const uint64_t* time);
CORVANE_API int CORVANE_GetChRecordDataLen(const GUID* channel, uint32_t start, uint32_t end);

/* Observers and callbacks. */
CORVANE_API bool CORVANE_AddCorvaneStateObserver(CCorvaneStateObserver* observer);
CORVANE_API bool CORVANE_DelCorvaneStateObserver(CCorvaneStateObserver* observer);
CORVANE_API void CORVANE_SetRECLastFrameTimeCBFunc(RECLastFrameTimeCallback callback, void* userData);
CORVANE_API void CORVANE_SetExtractFeatureAndCompareCBFun(ExtractFeatureAndCompareCBFun callback, void* userData);

#ifdef __cplusplus
}
#endif

#endif /* CORVANE_ALONE_H */
