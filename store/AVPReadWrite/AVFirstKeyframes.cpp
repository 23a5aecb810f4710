/*
 * Walks a record file's key-frame entries into the caller's map and stops at the first unsound
 * one; entries taken before it stay there despite the false result.
 */
#include "store/AVPReadWrite/AVFirstKeyframes.h"

#include "store/Common/ChannelTimes.h"

CAVFirstKeyframes::CAVFirstKeyframes() : CAVReadBase(nullptr) {}

bool CAVFirstKeyframes::Read(const GUID* path, uint32_t index, std::map<GUID, uint32_t, GUIDLess>* first) {
    if (!Open(path, index)) return false;
    bool sound = loadIndexes();
    for (const KeyframeIndexEntry& entry : m_keyframes) {
        sound = sound && isSoundEntry(entry);
        if (!sound) break;
        KeepEarliest(first, entry.ChannelGUID, entry.dwTime);
    }
    Close();
    return sound;
}
