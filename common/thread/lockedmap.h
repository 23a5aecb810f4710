// An ordered map held by value behind an optional lock. Every operation
// holds the lock for its whole run; values leave the map only as copies, so
// a caller uses what it found after the lock is released.
//
// Caller code under the lock: `forEach` calls its function object while the
// map's lock is held. It must be short, must not wait for another thread
// that uses the same map, and must not change this map: `insert`, `erase`
// and `clear` called from inside the walk do nothing and report so.
//
// Entries that leave the map are destroyed after the lock is released, so a
// value's destructor may use the map (a thread that is stopped and waited
// for when its last reference goes may still look the map up meanwhile).
#pragma once

#include "common/thread/optionallock.h"
#include "common/thread/walkcall.h"

#include <map>

namespace kyr {

template <class K, class V>
class LockedMap : public OptionalLock {
public:
    explicit LockedMap(bool createLock) : OptionalLock(createLock) {}
    ~LockedMap() { clear(); }

    // Adds the pair when the key is absent; a stored value stays and the new
    // one is dropped. True when the pair was added.
    bool insert(const K& key, const V& value) {
        Hold hold(*this);
        if (walking()) return false;
        return m_items.emplace(key, value).second;
    }

    // The number of entries removed: 0 or 1 (0 from inside a walk).
    int erase(const K& key) {
        std::map<K, V> gone;
        Hold hold(*this);
        if (walking()) return 0;
        auto it = m_items.find(key);
        if (it == m_items.end()) return 0;
        gone.insert(m_items.extract(it));
        return 1;
    }

    // Copies the key's value into *out; false (out untouched) without it.
    bool find(const K& key, V* out) {
        Hold hold(*this);
        auto it = m_items.find(key);
        if (it == m_items.end()) return false;
        *out = it->second;
        return true;
    }

    // Calls fn with each key and a copy of its value in key order; when fn
    // returns a value, the walk stops after the first false. An exception
    // thrown while copying or by fn is swallowed and the walk goes on with
    // the next pair. Runs fn under the map's lock (see the top of this file).
    template <class F>
    void forEach(F fn) {
        Hold hold(*this);
        Walk walk(*this);
        for (const auto& item : m_items) {
            try {
                V copy(item.second);
                if (!detail::callWalkStep(fn, item.first, copy)) break;
            } catch (...) {
            }
        }
    }

    // Erases every pair; nothing from inside a walk.
    void clear() {
        std::map<K, V> gone;
        Hold hold(*this);
        if (!walking()) gone.swap(m_items);
    }

private:
    std::map<K, V> m_items;
};

}  // namespace kyr
