// The per-stream clock of the live-stream input: video timestamps are
// re-based onto the FILETIME scale from the wall-clock moment of the
// stream's first frame, advanced by the stream's own increments and never
// moving backwards.
#pragma once

#include <cstdint>

class CFrameTimeConvert {
public:
    CFrameTimeConvert() = default;
    virtual ~CFrameTimeConvert() = default;

    // Returns the base after taking the timestamp *t into account.
    const uint64_t* Convert(const uint64_t* t);
    void SetState(uint64_t base, uint64_t last);

private:
    uint64_t m_ullBase = 0;
    uint64_t m_ullLast = 0;
};
