// The Windows multimedia calls the player uses: waveform-audio output, the
// mixer-line query and the multimedia timer.
//
// Wave output plays on one of three sinks, chosen at waveOutOpen:
//   - when the environment variable VELARO_WAVE_FILE names a file, a WAV file
//     that receives the PCM as it is played (the first open in a process
//     starts the file, later opens with the same format append to it);
//   - otherwise ALSA's "default" playback device;
//   - and when that cannot be opened (no sound device), a null sink that
//     takes every buffer at once and plays nothing.
// Each open device has a writer thread of its own. waveOutWrite only queues
// the buffer; the writer thread plays the buffers in order and, after each,
// marks it done and calls the callback with WOM_DONE. With ALSA "done" means
// that ALSA has taken the samples, at most one device buffer (about 100 ms)
// before they are heard. The callback therefore runs on the writer thread,
// never on the thread that queued the buffer; waveOutReset and waveOutClose
// wait for that thread and must not be called from the callback.
//
// timeSetEvent runs each timer on a thread of its own; a periodic timer's
// calls never overlap. After timeKillEvent returns no further call of that
// timer begins, and a call that was running has ended (unless the kill came
// from the callback itself, which then finishes on its own).
#pragma once

#include "platform/win/mediatypes.h"
#include "platform/win/wintypes.h"

typedef UINT MMRESULT;
typedef uintptr_t DWORD_PTR;
typedef struct HWAVEOUT__* HWAVEOUT;
typedef HWAVEOUT* LPHWAVEOUT;
typedef struct HMIXER__* HMIXER;
typedef struct HMIXEROBJ__* HMIXEROBJ;

constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT WAVERR_BADFORMAT = 32;
constexpr MMRESULT WAVERR_STILLPLAYING = 33;
constexpr MMRESULT WAVERR_UNPREPARED = 34;
constexpr MMRESULT MIXERR_INVALLINE = 1024;
constexpr MMRESULT TIMERR_NOERROR = 0;
constexpr MMRESULT TIMERR_NOCANDO = 97;

constexpr UINT WAVE_MAPPER = 0xFFFFFFFFu;

// waveOutOpen flags.
constexpr DWORD WAVE_FORMAT_QUERY = 0x00000001;
constexpr DWORD CALLBACK_NULL = 0x00000000;
constexpr DWORD CALLBACK_FUNCTION = 0x00030000;
constexpr DWORD CALLBACK_TYPEMASK = 0x00070000;

// Messages to the wave-output callback.
constexpr UINT WOM_OPEN = 0x3BB;
constexpr UINT WOM_CLOSE = 0x3BC;
constexpr UINT WOM_DONE = 0x3BD;

// WAVEHDR flags.
constexpr DWORD WHDR_DONE = 0x00000001;
constexpr DWORD WHDR_PREPARED = 0x00000002;
constexpr DWORD WHDR_BEGINLOOP = 0x00000004;
constexpr DWORD WHDR_ENDLOOP = 0x00000008;
constexpr DWORD WHDR_INQUEUE = 0x00000010;

// One buffer of samples handed to the device. Lives in memory only.
struct WAVEHDR {
    LPSTR lpData;
    DWORD dwBufferLength;
    DWORD dwBytesRecorded;
    DWORD_PTR dwUser;
    DWORD dwFlags;
    DWORD dwLoops;
    WAVEHDR* lpNext;
    DWORD_PTR reserved;
};
typedef WAVEHDR* LPWAVEHDR;

// The callback given to waveOutOpen (as a DWORD_PTR) with CALLBACK_FUNCTION.
// For WOM_DONE, param1 is the WAVEHDR* that was played.
typedef void (*LPWAVECALLBACK)(HWAVEOUT device, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                               DWORD_PTR param2);

// Only WAVE_MAPPER or device 0 exist. Formats: PCM with 1 to 8 channels of 8
// or 16 bits, a consistent block alignment and byte rate.
MMRESULT waveOutOpen(LPHWAVEOUT device, UINT deviceId, const WAVEFORMATEX* format, DWORD_PTR callback,
                     DWORD_PTR instance, DWORD flags);
MMRESULT waveOutPrepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size);
// WAVERR_STILLPLAYING while the header is queued.
MMRESULT waveOutUnprepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size);
// Queues the header and returns at once.
MMRESULT waveOutWrite(HWAVEOUT device, LPWAVEHDR header, UINT size);
// Stops playback: the buffer being played and every queued one are marked
// done and reported with WOM_DONE, in queue order, before this returns.
MMRESULT waveOutReset(HWAVEOUT device);
// WAVERR_STILLPLAYING while buffers are queued; otherwise ends the writer
// thread, reports WOM_CLOSE and forgets the handle.
MMRESULT waveOutClose(HWAVEOUT device);
// None of the sinks has a volume control: MMSYSERR_NOTSUPPORTED for an open
// device.
MMRESULT waveOutSetVolume(HWAVEOUT device, DWORD volume);

// Mixers: one per sound card ALSA knows. A card's mixer has a wave-output
// source line when the card has a playback device.
constexpr DWORD MIXER_OBJECTF_HANDLE = 0x80000000u;
constexpr DWORD MIXER_OBJECTF_MIXER = 0x00000000u;
constexpr DWORD MIXER_OBJECTF_HMIXER = MIXER_OBJECTF_HANDLE | MIXER_OBJECTF_MIXER;
constexpr DWORD MIXER_GETLINEINFOF_COMPONENTTYPE = 0x00000003;
constexpr DWORD MIXER_GETLINEINFOF_QUERYMASK = 0x0000000F;
constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_FIRST = 0x00001000;
constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT = MIXERLINE_COMPONENTTYPE_SRC_FIRST + 8;

struct MIXERLINEW {
    DWORD cbStruct;
    DWORD dwDestination;
    DWORD dwSource;
    DWORD dwLineID;
    DWORD fdwLine;
    DWORD_PTR dwUser;
    DWORD dwComponentType;
    DWORD cChannels;
    DWORD cConnections;
    DWORD cControls;
    WCHAR szShortName[16];
    WCHAR szName[64];
    struct {
        DWORD dwType;
        DWORD dwDeviceID;
        WORD wMid;
        WORD wPid;
        DWORD vDriverVersion;
        WCHAR szPname[32];
    } Target;
};

UINT mixerGetNumDevs();
MMRESULT mixerOpen(HMIXER* mixer, UINT deviceId, DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
// Only the query by component type is answered; the line must have its
// cbStruct and dwComponentType set.
MMRESULT mixerGetLineInfoW(HMIXEROBJ mixer, MIXERLINEW* line, DWORD flags);
MMRESULT mixerClose(HMIXER mixer);

// The multimedia timer. The callback runs on the timer's own thread.
typedef void (*LPTIMECALLBACK)(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR reserved1,
                               DWORD_PTR reserved2);
constexpr UINT TIME_ONESHOT = 0x0000;
constexpr UINT TIME_PERIODIC = 0x0001;
constexpr UINT TIME_CALLBACK_FUNCTION = 0x0000;

// The timer's identifier (never 0), or 0 when it cannot be made (no
// callback, a delay of 0, or event kinds other than a function callback).
MMRESULT timeSetEvent(UINT delayMs, UINT resolutionMs, LPTIMECALLBACK callback, DWORD_PTR user, UINT eventKind);
// TIMERR_NOERROR, or MMSYSERR_INVALPARAM for an identifier that is not live.
MMRESULT timeKillEvent(UINT timerId);
