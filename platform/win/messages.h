// Thread message queues: PostThreadMessage, GetMessage and PeekMessage
// between threads of this process (there are no windows; every message is a
// thread message).
//
// A thread has no queue until it first calls PeekMessage or GetMessage;
// posting to a thread without one fails with ERROR_INVALID_THREAD_ID. Unlike
// on Windows, a thread made by CreateThread has its queue from its start:
// CreateThread returns only once the queue exists, so a post made right
// after it (before the new thread got round to asking for a message) is not
// refused. The queue ends with its thread, before the
// thread's handle is signalled; messages still in it are dropped then, and
// for a message posted with PostOwnedThreadMessage the queue hands its
// payload to the poster's discard function, so that nothing posted is lost
// without being freed.
#pragma once

#include "platform/win/wintypes.h"

typedef void* HWND;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};

// PeekMessage: leave the message in the queue, or take it.
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;

// Appends the message to the queue of thread `threadId`. FALSE with
// ERROR_INVALID_THREAD_ID when that thread has no queue (none yet, or it
// ended).
BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);

// Takes the calling thread's oldest message whose number lies in
// [filterMin, filterMax] (both 0: any), waiting for one without limit.
// WM_QUIT passes every filter. Returns 0 when the message taken is WM_QUIT,
// -1 (with ERROR_INVALID_WINDOW_HANDLE) for a window handle other than null,
// else nonzero. Creates the calling thread's queue when it has none.
BOOL GetMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax);
BOOL GetMessageW(MSG* msg, HWND window, UINT filterMin, UINT filterMax);

// Like GetMessage without waiting: TRUE when a message was found (taken
// with PM_REMOVE, copied only with PM_NOREMOVE), FALSE when there is none.
// Creates the calling thread's queue when it has none.
BOOL PeekMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);
BOOL PeekMessageW(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);

namespace platform {

// Frees what a message carries when the message is dropped untaken.
typedef void (*MessageDiscard)(WPARAM wParam, LPARAM lParam);

// PostThreadMessage for a message that owns what its parameters point to.
// On success the queue owns the payload until the receiver takes the
// message (then the receiver owns it) or the queue ends (then `discard` is
// called with the two parameters). On failure the caller keeps it.
BOOL PostOwnedThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam, MessageDiscard discard);

// Makes the calling thread's queue when it has none. The thread layer calls
// it on every thread it starts, before CreateThread returns.
void MakeThreadMessageQueue();

// Ends the calling thread's queue, if it has one: further posts fail and the
// messages still queued are dropped (owned payloads discarded). The thread
// layer calls it when a thread's routine returns; a thread that asks for a
// message afterwards gets a new, empty queue.
void EndThreadMessageQueue();

}  // namespace platform
