// A seam that lets tests see each picture a device draws: the whole source
// surface of every StretchRect, as its bytes stood when it was stretched.
// In normal use it is not set.
#pragma once

#include "platform/d3d9/d3d9.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace platform {
namespace d3d9 {
namespace testhooks {

struct StretchedPicture {
    D3DFORMAT format = D3DFMT_UNKNOWN;
    UINT width = 0;
    UINT height = 0;
    std::vector<uint8_t> bytes;  // the rows one after another, without the surface's padding
};

// Called on the drawing thread for every StretchRect that draws, before it
// draws; an empty function ends the observation.
void SetStretchObserver(std::function<void(const StretchedPicture&)> observer);

}  // namespace testhooks
}  // namespace d3d9
}  // namespace platform
