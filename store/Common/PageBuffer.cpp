#include "store/Common/PageBuffer.h"

#include "common/os/ossys.h"
#include "platform/win/windows.h"

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace {

// Buffers given back are kept for the next one of the same size. An opening
// reads every log area and file table through buffers of up to a megabyte,
// one after another, and a card is opened again and again; fresh pages each
// time cost a fault per page touched and, at each release, a flush of every
// processor's address cache: more than the reads themselves. Zeroing a kept
// buffer costs far less. What is kept is bounded; larger buffers are never
// kept.
class SpareBuffers {
public:
    static constexpr size_t kKeptBytes = 16u << 20;
    static constexpr uint32_t kLargestKept = 4u << 20;

    // A kept buffer of exactly this many bytes (its pages' length), zeroed,
    // or null.
    uint8_t* Take(uint32_t length) {
        uint8_t* data = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            auto found = m_spare.find(length);
            if (found == m_spare.end() || found->second.empty()) return nullptr;
            data = found->second.back();
            found->second.pop_back();
            m_bytes -= length;
        }
        std::memset(data, 0, length);
        return data;
    }

    // False when the buffer is not kept: the caller frees it.
    bool Keep(uint8_t* data, uint32_t length) {
        if (length > kLargestKept) return false;
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_bytes + length > kKeptBytes) return false;
        m_spare[length].push_back(data);
        m_bytes += length;
        return true;
    }

private:
    std::mutex m_lock;
    std::map<uint32_t, std::vector<uint8_t*>> m_spare;  // by length; guarded by m_lock
    size_t m_bytes = 0;                                 // guarded by m_lock
};

// Never destroyed: buffers may be given back by threads still running as
// the process ends.
SpareBuffers& spares() {
    static SpareBuffers* kept = new SpareBuffers;
    return *kept;
}

constexpr uint32_t kPage = 4096;

uint32_t pagesLength(uint32_t size) {
    return size > UINT32_MAX - (kPage - 1) ? 0 : (size + kPage - 1) / kPage * kPage;
}

uint8_t* take(uint32_t size) {
    const uint32_t length = pagesLength(size);
    if (length == 0) return nullptr;
    if (uint8_t* kept = spares().Take(length)) return kept;
    return static_cast<uint8_t*>(AllocPages(nullptr, length, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}

}  // namespace

CPageBuffer::CPageBuffer(uint32_t size) : m_pData(take(size)), m_dwSize(m_pData ? size : 0) {}

CPageBuffer::~CPageBuffer() {
    if (!m_pData) return;
    if (!spares().Keep(m_pData, pagesLength(m_dwSize))) FreePages(m_pData, 0, MEM_RELEASE);
}
