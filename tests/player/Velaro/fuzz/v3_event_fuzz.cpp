// An event file of a V3 card from untrusted bytes: what the reader lists
// must be entries the file holds whole, each carrying the file's stamp
// twice and a first data file other than 0, in file order. The sanitizers
// watch the reads.
#include "player/Velaro/V3Files.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    v3card::MemorySource source(data, size);
    std::vector<MY_EVENT_FILE_INFO_EX> records;
    if (!v3card::ReadEventEntries(source, 8, &records)) std::abort();  // memory never fails to read
    if (records.empty()) return 0;
    const uint32_t stamp = data[4] | (data[5] << 8) | (data[6] << 16) | (uint32_t(data[7]) << 24);
    const size_t room = (size - v3card::kEventHeadSize) / v3card::kEventEntrySize;
    if (records.size() > room) std::abort();
    for (const MY_EVENT_FILE_INFO_EX& r : records) {
        if (r.wStartFileNo == 0 || r.dwStartStamp == 0 || r.dwStartStamp != stamp || r.dwEndStamp != stamp) std::abort();
        if (r.dwEventType != 8) std::abort();
    }
    return 0;
}
