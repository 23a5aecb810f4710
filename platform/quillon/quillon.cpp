// The exported C functions of the shared-services library.
#include "platform/quillon/Quillon.h"

#include "platform/quillon/output.h"
#include "platform/quillon/workerthread.h"

#include <map>
#include <mutex>
#include <string>

namespace {

// Reports under the caller's file and line, so the log points to the code that asked for the
// thread. A null name shows as empty quotes.
void reportStartFailure(const char* name, const char* file, int line) {
    std::string text = std::string("cannot start thread \"") + (name ? name : "") + "\"";
    quillon::Output(quillon::OutputKind::Abnormal, text.c_str(), file, static_cast<uint32_t>(line));
}

// Registered singletons by address. Never destroyed, so that objects may
// still unregister during static destruction.
struct Registry {
    std::mutex mutex;
    // The names are copies, so a caller's string need not outlive its registration.
    std::map<void*, std::string> objects;
};

// Created at the first call, which the language makes safe between threads, so objects can
// register during static construction in any order.
Registry& registry() {
    static Registry* r = new Registry();
    return *r;
}

}  // namespace

extern "C" {

QUILLON_THREAD QUILLON_CreateThread(QUILLON_THREAD_PROC proc, void* arg, uint32_t periodMs, bool, const char* file,
                                    int line, const char* name) {
    // Null covers a missing procedure as well as a failed start, and both are reported.
    QUILLON_THREAD t = quillon::StartThread(proc, arg, true, periodMs, name);
    if (!t) reportStartFailure(name, file, line);
    return t;
}

// The period of 0 has no effect, since a thread that is not periodic never waits. The handle stays
// allocated after the procedure returns, until it is passed to QUILLON_DestroyThread.
QUILLON_THREAD QUILLON_CreateRunOneThread(QUILLON_THREAD_PROC proc, void* arg, bool, const char* file, int line,
                                          const char* name) {
    QUILLON_THREAD t = quillon::StartThread(proc, arg, false, 0, name);
    if (!t) reportStartFailure(name, file, line);
    return t;
}

bool QUILLON_RunOneThread(QUILLON_THREAD_PROC proc, void* arg, const char* file, const char* func, int line,
                          const char* name) {
    // On false the procedure has not run, so the argument still belongs to the caller.
    bool ok = quillon::RunDetached(proc, arg, name);
    if (!ok) reportStartFailure(name, file, line);
    return ok;
}

// The handle is freed here, even when the call comes from the thread's own procedure, and must not
// be used afterwards.
void QUILLON_DestroyThread(QUILLON_THREAD thread, const char*, int) { quillon::StopThread(thread); }

void QUILLON_WakeThread(QUILLON_THREAD thread) { quillon::WakeThread(thread); }

void QUILLON_CreateSingleton(void* object, const char* name) {
    if (!object) return;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // emplace leaves an existing entry alone, so a second registration keeps the first name.
    r.objects.emplace(object, name ? name : "");
}

void QUILLON_DestroySingleton(void* object) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Erasing by key ignores an unknown address. Null needs no test, because it is never
    // registered.
    r.objects.erase(object);
}

void QUILLON_NormalOutput(const char* text, const char* file, uint32_t line) {
    quillon::Output(quillon::OutputKind::Normal, text, file, line);
}

void QUILLON_DebugOutput(const char* text, const char* file, uint32_t line) {
    quillon::Output(quillon::OutputKind::Debug, text, file, line);
}

void QUILLON_AbnormalOutput(const char* text, const char* file, uint32_t line) {
    quillon::Output(quillon::OutputKind::Abnormal, text, file, line);
}

bool QUILLON_SetOutputFile(const char* path) { return quillon::SetOutputFile(path); }

}  // extern "C"
