// The hub's questions to the record-group registry (CRecordGroupRegistry
// answers them): which group a channel records into and which channels a
// group has. The registry answers them under its own lock, so the hub asks
// before it takes its lock.
#pragma once

#include "platform/win/wintypes.h"
#include "store/Common/GuidOrder.h"

#include <set>

class CChannelGroupLookup {
public:
    virtual ~CChannelGroupLookup() = default;
    // The all-zero GUID for a channel that is not bound to a group.
    virtual GUID GetGroupOfChannel(const GUID& channel) = 0;
    // Copies the group's channels; false when the group is not known.
    virtual bool GetChannelsOfGroup(const GUID& group, std::set<GUID, GUIDLess>* channels) = 0;
};
