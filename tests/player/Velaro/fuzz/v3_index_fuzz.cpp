// A data file or picture file of a V3 card from untrusted bytes, read as
// the player reads one: the entries one after another, the payload of each
// that the reader takes to lie in the file (with the zero byte after it),
// and the picture list of the same bytes. Every payload read must lie
// after its own entry and inside the input; the sanitizers watch the rest.
#include "player/Velaro/V3Files.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    v3card::MemorySource source(data, size);
    v3card::IndexReader reader(source);
    v3card::IndexEntry entry;
    uint32_t count = 0;
    while (reader.Next(&entry)) {
        if (entry.number != count++) std::abort();
        if (!entry.payloadInFile) continue;
        const uint32_t length = entry.index.length;
        const uint64_t end = static_cast<uint64_t>(entry.offset) + length;
        if (entry.offset < int64_t(4 + 34 * (uint64_t(entry.number) + 1)) || end > size) std::abort();
        uint8_t* payload = reader.ReadPayload(entry, 1);
        if (!payload) std::abort();  // memory reads whole
        if (payload[length] != 0) std::abort();
        delete[] payload;
    }
    if (reader.Failed()) std::abort();
    std::vector<_sd_dat_info> pictures;
    if (!v3card::ReadPictureEntries(source, 2, &pictures)) std::abort();
    for (const _sd_dat_info& p : pictures)
        if (p.payloadLength < 0 || p.payloadOffset < 38 || uint64_t(p.payloadOffset) + uint64_t(p.payloadLength) > size) std::abort();
    return 0;
}
