// The records the main window's lists keep: one calendar day, and one
// picture of either card layout (or one frame of an older-layout card on its
// way to playback or export; its record is stated with the older layout's
// files).
#pragma once

#include "player/Velaro/V3Files.h"

#include <cstddef>
#include <cstdint>

// One day of a day list, as read from the reply (no range check).
struct _pic_date_info {
    int year;
    int month;
    int day;
};

constexpr int32_t kStorePictureLength = -1;
