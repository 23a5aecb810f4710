#include "store/AVPReadWrite/AVFirstKeyframes.h"

#include <algorithm>

CAVFirstKeyframes::CAVFirstKeyframes() : CAVReadBase(nullptr) {}

bool CAVFirstKeyframes::Read(const GUID* path, uint32_t index, std::map<GUID, uint32_t, GUIDLess>* first) {
    if (!Open(path, index)) return false;
    bool sound = loadIndexes();
    for (size_t i = 0; sound && i < m_keyframes.size(); ++i) {
        const KeyframeIndexEntry& entry = m_keyframes[i];
        sound = isSoundEntry(entry);
        if (!sound) break;
        auto found = first->emplace(entry.ChannelGUID, entry.dwTime).first;
        found->second = std::min(found->second, entry.dwTime);
    }
    Close();
    return sound;
}
