// The store's process-wide tuning values, taken from the configuration text
// that the host hands to CORVANE_Initial (root element `CorvaneConfig`).
//
// `AVPParamer` holds one child element per key with an unsigned decimal text
// in the key's fixed unit (attributes such as `unit` are not read); only a
// value that is not 0 replaces the current one, so a second text is laid
// over the values the first one left. `recBestQualityLimits` holds `item`
// elements with `resolution` ("WxH") and `quality` (Kbps).
//
// `ReadOnly` (directly under the root, its name in any case) tells the store
// that its host only reads the card: devices are opened read-only and
// nothing on them is ever formatted or written. The element, when present,
// sets the mode either way: 1, true or yes (any case) read-only; 0, false
// or no writable. Any other value refuses the whole text (nothing of it is
// applied and Parse returns false), so a misspelt setting never leaves the
// store writable. Without the element the mode stays as it was (writable,
// the recording behaviour, before any text).
#pragma once

#include <cstdint>
#include <map>

class CXmlDocument;

class CAVPParameter {
public:
    // Every value at its default.
    CAVPParameter();

    // The values the store reads.
    static CAVPParameter& GetInstance();

    // False at once for a null text, and false with nothing applied when
    // the read-only value cannot be read; otherwise applies whatever the
    // text holds (nothing when it does not parse or its root has another
    // name) and returns true.
    bool Parse(const char* text, uint32_t length);
    void ExplainRECBestQuality(CXmlDocument* document);
    void ExplainAVPParameter(CXmlDocument* document);
    // False (with a message, the mode unchanged) for an unreadable value.
    bool ExplainReadOnly(CXmlDocument* document);

    // Kbps for the key (height << 16) | width; 4096 when absent.
    uint32_t GetRECBestQuality(uint32_t key) const;

    uint32_t GetMaxWriteBlockNumber() const { return m_dwMaxWriteBlockNumber; }
    uint32_t GetMaxReadBlockNumber() const { return m_dwMaxReadBlockNumber; }
    uint32_t GetChBlockNumber() const { return m_dwChBlockNumber; }
    uint32_t GetTaskBlockNumber() const { return m_dwTaskBlockNumber; }
    // Bytes.
    uint32_t GetBlockSize() const { return m_dwBlockSize; }
    uint32_t GetMaxTaskNumber() const { return m_dwMaxTaskNumber; }
    // Bytes.
    uint64_t GetFileSectionLen() const { return m_ullFileSectionLen; }
    uint64_t GetMaxHDRemainderLen() const { return m_ullMaxHDRemainderLen; }
    uint64_t GetMinHDLen() const { return m_ullMinHDLen; }
    uint32_t GetWriteBlockNumber() const { return m_dwWriteBlockNumber; }
    // Bytes.
    uint64_t GetMaxStreamBufLen() const { return m_ullMaxStreamBufLen; }
    // Bytes.
    uint32_t GetKeyframeDensity() const { return m_dwKeyframeDensity; }
    uint32_t GetPictureIndexVersion() const { return m_dwPictureIndexVersion; }
    bool IsReadOnly() const { return m_bReadOnly; }

private:
    uint32_t m_dwMaxWriteBlockNumber;
    uint32_t m_dwMaxReadBlockNumber;
    uint32_t m_dwChBlockNumber;
    uint32_t m_dwTaskBlockNumber;
    uint32_t m_dwBlockSize;
    uint32_t m_dwMaxTaskNumber;
    uint64_t m_ullFileSectionLen;
    uint64_t m_ullMaxHDRemainderLen;
    uint64_t m_ullMinHDLen;
    uint32_t m_dwWriteBlockNumber;
    uint64_t m_ullMaxStreamBufLen;
    uint32_t m_dwKeyframeDensity;
    uint32_t m_dwPictureIndexVersion;
    bool m_bReadOnly;
    std::map<uint32_t, uint32_t> m_mapRECBestQuality;
};
