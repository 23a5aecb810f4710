// Snapshot replies from the card: the item walk, plates and key counts.
#include "player/Common/sdcard/sdcard.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> r(data, data + size);
    for (const InfoItem& it : InfoItems(r))
        if (it.type == 4) (void)PlateText(it);
    (void)CSdcard::ParseKeys(r);
    return 0;
}
