// A doubly linked list of records held by value behind an optional lock.
// Every operation holds the lock for its whole run, so a list built with a
// lock may be used from any number of threads; one built without is for one
// thread only.
//
// Caller code under the lock: the walks (`forEach`, `findIf`,
// `applyFirstIf`, `removeIf`) call their predicates and function objects
// while the list's lock is held. They must be short, must not wait for
// another thread that uses the same list, and must not change this list:
// they may read it (`size`, `findIf`, a nested `forEach`), but `pushBack`,
// `popFront`, `removeIf` and the clearing `forEach` called from inside a
// walk of the same list do nothing and report so.
//
// Records that leave the list are destroyed after the lock is released, so
// a record's destructor may use the list (or anything that waits for it).
#pragma once

#include "common/thread/optionallock.h"
#include "common/thread/walkcall.h"

#include <cstdint>
#include <list>

namespace kyr {

template <class T>
class LockedList : public OptionalLock {
public:
    explicit LockedList(bool createLock) : OptionalLock(createLock) {}
    ~LockedList() {
        std::list<T> gone;
        Hold hold(*this);
        gone.swap(m_items);
    }

    // Appends a copy at the end. False (nothing added) from inside a walk.
    bool pushBack(const T& item) {
        std::list<T> one;
        one.push_back(item);  // copied before the lock is taken
        Hold hold(*this);
        if (walking()) return false;
        m_items.splice(m_items.end(), one);
        return true;
    }

    // Copies the first record into *out and removes it. False, with *out
    // untouched, when the list is empty (or from inside a walk).
    bool popFront(T* out) {
        std::list<T> gone;
        Hold hold(*this);
        if (m_items.empty() || walking()) return false;
        *out = m_items.front();
        gone.splice(gone.end(), m_items, m_items.begin());
        return true;
    }

    unsigned size() {
        Hold hold(*this);
        return static_cast<unsigned>(m_items.size());
    }

    // Calls fn with a copy of every record in list order. When fn returns a
    // value, the walk stops after the first false. An exception thrown while
    // copying a record or by fn is swallowed and the walk goes on with the
    // next record. With `clearAfter` the list is emptied after the walk (to
    // free what the records point to); from inside another walk of this list
    // the clearing form does nothing and returns false. Runs fn under the
    // list's lock (see the top of this file).
    template <class F>
    bool forEach(F fn, bool clearAfter = false) {
        std::list<T> gone;
        Hold hold(*this);
        if (clearAfter && walking()) return false;
        {
            Walk walk(*this);
            for (const T& item : m_items) {
                try {
                    T copy(item);
                    if (!detail::callWalkStep(fn, copy)) break;
                } catch (...) {
                }
            }
        }
        if (clearAfter) gone.swap(m_items);
        return true;
    }

    // A copy of the first record for which pred is true; a value-initialised
    // record when there is none. Runs pred under the list's lock.
    template <class P>
    T findIf(P pred) {
        Hold hold(*this);
        Walk walk(*this);
        for (const T& item : m_items)
            if (pred(item)) return item;
        return T();
    }

    // Calls fn on each record for which pred is true, in list order,
    // stopping after a call that returns false; the number of calls. fn gets
    // the record itself and may change its value. Runs pred and fn under the
    // list's lock; their exceptions reach the caller.
    template <class P, class F>
    int applyFirstIf(P pred, F fn) {
        Hold hold(*this);
        Walk walk(*this);
        int calls = 0;
        for (T& item : m_items) {
            if (!pred(static_cast<const T&>(item))) continue;
            ++calls;
            if (!detail::callWalkStep(fn, item)) break;
        }
        return calls;
    }

    // Looks at no more than `maxCount` records from the front (0xFFFFFFFF:
    // all); each for which pred is true is passed to fn and then erased. The
    // number erased; 0 from inside a walk of this list. Runs pred and fn
    // under the list's lock; when they throw, the records erased so far stay
    // erased and the exception reaches the caller.
    template <class P, class F>
    int removeIf(P pred, F fn, uint32_t maxCount = 0xFFFFFFFFu) {
        std::list<T> gone;
        Hold hold(*this);
        if (walking()) return 0;
        Walk walk(*this);
        int erased = 0;
        uint32_t seen = 0;
        for (auto it = m_items.begin(); it != m_items.end() && seen < maxCount; ++seen) {
            if (!pred(static_cast<const T&>(*it))) {
                ++it;
                continue;
            }
            fn(*it);
            auto next = std::next(it);
            gone.splice(gone.end(), m_items, it);
            it = next;
            ++erased;
        }
        return erased;
    }

private:
    std::list<T> m_items;
};

}  // namespace kyr
