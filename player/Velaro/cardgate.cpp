/*
 * Turns the mutex's short timed tries into a wait that can be cancelled; an empty stop function
 * waits until the gate is taken.
 */
#include "player/Velaro/cardgate.h"

#include <chrono>

namespace {
constexpr std::chrono::milliseconds kTry(10);
}

bool CardGate::LockShared(const std::function<bool()>& stop) {
    while (!(stop && stop())) {
        if (m_gate.try_lock_shared_for(kTry)) return true;
    }
    return false;
}

bool CardGate::LockExclusive(const std::function<bool()>& stop) {
    while (!(stop && stop())) {
        if (m_gate.try_lock_for(kTry)) return true;
    }
    return false;
}
