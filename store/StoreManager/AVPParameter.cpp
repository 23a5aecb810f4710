#include "store/StoreManager/AVPParameter.h"

#include "common/xml/xmldocument.h"
#include "store/Common/StoreOutput.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <string>

namespace {

constexpr const char* kSource = "StoreManager\\AVPParameter";
constexpr const char* kRoot = "CorvaneConfig";

// A KiB value that does not fit in 32 bits once turned into bytes would wrap
// (possibly to 0, which every later division by the block size trips over).
bool kibToBytes(uint32_t kib, uint32_t* bytes) {
    if (kib > (UINT32_MAX >> 10)) return false;
    *bytes = kib << 10;
    return true;
}

uint64_t mibToBytes(uint32_t mib) { return static_cast<uint64_t>(mib) << 20; }

bool hasConfigRoot(CXmlDocument* document) {
    CXmlDocument::Element* root = document->GetRootElement();
    std::string name;
    return root && document->GetNodeName(root, &name) && name == kRoot;
}

// The element's text as unsigned; 0 when it is missing, empty or not a number.
uint32_t readKey(CXmlDocument* document, CXmlDocument::Element* parent, const char* key) {
    uint32_t value = 0;
    if (!document->GetChildNodeUInt(parent, key, &value)) return 0;
    return value;
}

enum class ReadOnlySetting { Absent, On, Off, Invalid };

std::string lowerTrimmed(const std::string& text) {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    std::string out = text.substr(first, text.find_last_not_of(blanks) - first + 1);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The read-only elements directly under the root, their name in any case.
// The setting fails closed: a value other than the six known words, or two
// elements that disagree, is Invalid and never taken as writable.
// `refused` (when given) receives the value that made it Invalid.
ReadOnlySetting readReadOnly(CXmlDocument* document, std::string* refused = nullptr) {
    ReadOnlySetting setting = ReadOnlySetting::Absent;
    for (CXmlDocument::Element* child = document->FirstChild(document->GetRootElement()); child;
         child = document->NextSibling(child)) {
        std::string name;
        if (!document->GetNodeName(child, &name) || lowerTrimmed(name) != "readonly") continue;
        std::string text;
        (void)document->GetElementText(child, &text);
        const std::string value = lowerTrimmed(text);
        ReadOnlySetting one = ReadOnlySetting::Invalid;
        if (value == "1" || value == "true" || value == "yes") one = ReadOnlySetting::On;
        if (value == "0" || value == "false" || value == "no") one = ReadOnlySetting::Off;
        if (one == ReadOnlySetting::Invalid || (setting != ReadOnlySetting::Absent && setting != one)) {
            if (refused) *refused = text;
            return ReadOnlySetting::Invalid;
        }
        setting = one;
    }
    return setting;
}

}  // namespace

CAVPParameter::CAVPParameter()
    : m_dwMaxWriteBlockNumber(0xFFFFFFFFu),
      m_dwMaxReadBlockNumber(96),
      m_dwChBlockNumber(4),
      m_dwTaskBlockNumber(5),
      m_dwBlockSize(512u << 10),
      m_dwMaxTaskNumber(16),
      m_ullFileSectionLen(8ull << 30),
      m_ullMaxHDRemainderLen(32ull << 20),
      m_ullMinHDLen(1ull << 30),
      m_dwWriteBlockNumber(16),
      m_ullMaxStreamBufLen(32ull << 20),
      m_dwKeyframeDensity(16u << 10),
      m_dwPictureIndexVersion(1),
      m_bReadOnly(false) {}

CAVPParameter& CAVPParameter::GetInstance() {
    static CAVPParameter instance;
    return instance;
}

bool CAVPParameter::Parse(const char* text, uint32_t length) {
    if (!text) return false;
    CXmlDocument document;
    // The length bounds the text: it need not be terminated.
    if (!document.Parse(std::string(text, length))) return true;
    if (!hasConfigRoot(&document)) return true;
    // The read-only setting is judged (and applied) first: a value that
    // cannot be read must not leave a store that may write to a card its
    // host means only to read, nor the rest of the text applied.
    if (!ExplainReadOnly(&document)) return false;
    ExplainRECBestQuality(&document);
    ExplainAVPParameter(&document);
    return true;
}

void CAVPParameter::ExplainRECBestQuality(CXmlDocument* document) {
    if (!hasConfigRoot(document)) return;
    CXmlDocument::Element* limits = document->FindNode("CorvaneConfig/recBestQualityLimits");
    if (!limits) return;
    for (CXmlDocument::Element* item = document->FirstChild(limits); item; item = document->NextSibling(item)) {
        std::string name;
        if (!document->GetNodeName(item, &name) || name != "item") continue;
        std::string resolution;
        int32_t width = 0;
        int32_t height = 0;
        if (document->GetAttribute(item, "resolution", &resolution))
            std::sscanf(resolution.c_str(), "%dx%d", &width, &height);
        uint32_t quality = 0;
        document->GetAttributeUInt(item, "quality", &quality);
        std::printf("CAVPParameter::ExplainRECBestQuality dwWidth = %u, dwHeight = %u, dwQuality = %uKbps\n",
                    static_cast<uint32_t>(width), static_cast<uint32_t>(height), quality);
        uint32_t key = ((static_cast<uint32_t>(height) & 0xFFFFu) << 16) | (static_cast<uint32_t>(width) & 0xFFFFu);
        m_mapRECBestQuality[key] = quality;
    }
}

void CAVPParameter::ExplainAVPParameter(CXmlDocument* document) {
    if (!hasConfigRoot(document)) return;
    CXmlDocument::Element* params = document->FindNode("CorvaneConfig/AVPParamer");
    if (!params) return;
    const char* prefix = "CAVPParameter::ExplainAVPParameter";
    uint32_t v;

    // A plain count: stored as it is.
    auto count = [&](const char* key, uint32_t* target) {
        if ((v = readKey(document, params, key)) == 0) return;
        *target = v;
        std::printf("%s %s = %u\n", prefix, key, v);
    };
    // KiB in the text, bytes in 32 bits; a value that would not fit is
    // refused and the current one kept.
    auto kib = [&](const char* key, uint32_t* target, bool printBytes) {
        if ((v = readKey(document, params, key)) == 0) return;
        uint32_t bytes;
        if (!kibToBytes(v, &bytes)) {
            StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__, "%s %s = %uKB is too large, ignored", prefix,
                        key, v);
            return;
        }
        *target = bytes;
        if (printBytes)
            std::printf("%s %s = %uKB(%u)\n", prefix, key, v, bytes);
        else
            std::printf("%s %s = %uKB\n", prefix, key, v);
    };
    // MiB in the text, bytes in 64 bits (never wraps).
    auto mib = [&](const char* key, uint64_t* target, bool printBytes) {
        if ((v = readKey(document, params, key)) == 0) return;
        *target = mibToBytes(v);
        if (printBytes)
            std::printf("%s %s = %uMB(%" PRIu64 ")\n", prefix, key, v, *target);
        else
            std::printf("%s %s = %uMB\n", prefix, key, v);
    };

    count("MaxWriteBlockNumber", &m_dwMaxWriteBlockNumber);
    count("MaxReadBlockNumber", &m_dwMaxReadBlockNumber);
    count("ChBlockNumber", &m_dwChBlockNumber);
    count("TaskBlockNumber", &m_dwTaskBlockNumber);
    kib("BlockSize", &m_dwBlockSize, true);
    count("MaxTaskNumber", &m_dwMaxTaskNumber);
    mib("FileSectionLen", &m_ullFileSectionLen, true);
    mib("MaxHDRemainderLen", &m_ullMaxHDRemainderLen, true);
    mib("MinHDLen", &m_ullMinHDLen, true);
    count("WriteBlockNumber", &m_dwWriteBlockNumber);
    mib("MaxStreamBufLen", &m_ullMaxStreamBufLen, false);
    kib("KeyframeDensity", &m_dwKeyframeDensity, false);
    count("PictureIndexVersion", &m_dwPictureIndexVersion);
}

bool CAVPParameter::ExplainReadOnly(CXmlDocument* document) {
    if (!hasConfigRoot(document)) return true;
    std::string refused;
    ReadOnlySetting setting = readReadOnly(document, &refused);
    if (setting == ReadOnlySetting::Absent) return true;
    if (setting == ReadOnlySetting::Invalid) {
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                    "CAVPParameter::ExplainReadOnly: ReadOnly \"%.64s\" is not 1, true, yes, 0, false or no "
                    "(or contradicts another ReadOnly); the configuration is refused",
                    refused.c_str());
        return false;
    }
    m_bReadOnly = setting == ReadOnlySetting::On;
    std::printf("CAVPParameter::ExplainReadOnly ReadOnly = %u\n", m_bReadOnly ? 1u : 0u);
    return true;
}

uint32_t CAVPParameter::GetRECBestQuality(uint32_t key) const {
    auto it = m_mapRECBestQuality.find(key);
    return it == m_mapRECBestQuality.end() ? 4096u : it->second;
}
