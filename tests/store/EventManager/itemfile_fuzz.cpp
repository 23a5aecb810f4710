// An index file read from untrusted bytes. The input is laid into the
// record-log area of a small record region (kept in a temporary image for
// the whole run): its first 1 KiB at the area's start (the head and the
// first bitmap words), the rest (up to 8 KiB) where the slots of a file of
// the format's layout begin. The first byte also chooses the read-only
// setting. The open may refuse anything, but a file it opens has the
// format's layout for the area, whatever its head says, and every item it
// loads lies in a slot of the file; a violation aborts.
#include "store/EventManager/RecordInfoManagerHD.h"
#include "store/HDReadWrite/InitialHD.h"
#include "store/StoreManager/AVPParameter.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kSector = 512;
constexpr uint64_t kCapacity = 64ull << 20;
constexpr uint32_t kHeadWindow = 1024;
constexpr uint32_t kSlotWindow = 8192;

void require(bool condition) {
    if (!condition) std::abort();
}

class Region {
public:
    Region() {
        m_path = (std::filesystem::temp_directory_path() / ("velaro-itemfile-fuzz-" + std::to_string(std::random_device()()) + ".img")).string();
        std::ofstream(m_path, std::ios::binary | std::ios::trunc).close();
        std::filesystem::resize_file(m_path, kCapacity);
        CInitialHD::InitHead(&m_head, kCapacity, kSector, 16ull << 20, 8ull << 20);
        write(0, &m_head, sizeof m_head);
    }
    ~Region() {
        std::error_code ec;
        std::filesystem::remove(m_path, ec);
    }
    void write(uint64_t offset, const void* data, size_t size) {
        std::fstream f(m_path, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(static_cast<std::streamoff>(offset));
        f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const std::string& path() const { return m_path; }
    const DiskArea& recordLog() const { return m_head.Areas[AREA_RECORD_LOG]; }

private:
    std::string m_path;
    DiskHead m_head{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Region region;
    std::vector<uint8_t> head(kHeadWindow, 0), slots(kSlotWindow, 0);
    if (size > 0) std::memcpy(head.data(), data, std::min<size_t>(size, kHeadWindow));
    if (size > kHeadWindow) std::memcpy(slots.data(), data + kHeadWindow, std::min<size_t>(size - kHeadWindow, kSlotWindow));
    const DiskArea& area = region.recordLog();
    region.write(area.ullOffset, head.data(), head.size());
    region.write(area.ullOffset + (1u << 20) + kSector, slots.data(), slots.size());

    const std::string config = std::string("<CorvaneConfig><ReadOnly>") + (size > 0 && (data[0] & 1) ? "1" : "0") +
                               "</ReadOnly></CorvaneConfig>";
    CAVPParameter::GetInstance().Parse(config.data(), static_cast<uint32_t>(config.size()));

    CRecordInfoManagerHD manager;
    if (!manager.Open(region.path().c_str(), 0, kCapacity, kSector)) return 0;
    CRecordLogHD& log = manager.GetRecordLog();
    // Whatever the head says, the bitmap and the slots are where the format
    // puts them in this area.
    ItemFileHead layout;
    require(MakeItemFileHead(&layout, area.dwLength, kSector, sizeof(RecordLogItem), 32));
    require(log.GetSlotCount() == layout.dwWordCount * 64);
    for (const auto& channel : log.GetChannels())
        for (const auto& entry : channel.second) require(entry.second.dwSlot < log.GetSlotCount());
    std::list<RecordLogItem> found;
    manager.SearchRecordLog(GUID{}, 0, UINT32_MAX, &found);
    // Changes only in memory when nothing may be written.
    if (CAVPParameter::GetInstance().IsReadOnly()) manager.DeleteBefore(1000);
    return 0;
}
