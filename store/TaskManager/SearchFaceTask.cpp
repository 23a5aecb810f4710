/*
 * Answers two face searches from the snap-face index files that the additional store lists for a
 * time range. The log search reads the keys of all files that open during Open, sorts them by time
 * and hands them out in buffer-sized batches. The info search only prepares in Open; its first
 * GetNext finds one face by snap time and ID, follows its frame through the blocks and packs the
 * result into a single reply. Both share the base's parameter text, file list, reader and reply
 * buffer, and Open must have succeeded before GetNext is called.
 */
#include "store/TaskManager/SearchFaceTask.h"

#include "common/xml/xmldocument.h"
#include "store/Common/StoreOutput.h"
#include "store/StoreManager/AdditionalInfoStore/AdditionalStoreManager.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr const char* kLogSource = "TaskManager\\SearchFaceLogTask";
constexpr const char* kInfoSource = "TaskManager\\SearchFaceInfoTask";

// The root "param" of the text, null when the text does not have it.
CXmlDocument::Element* paramRoot(CXmlDocument* document, const std::string& text) {
    if (!document->Parse(text)) return nullptr;
    CXmlDocument::Element* root = document->GetRootElement();
    std::string name;
    if (!root || !document->GetNodeName(root, &name) || name != "param") return nullptr;
    return root;
}

}  // namespace

// Whether a text was given is kept apart from its content, because the string alone cannot tell a
// null pointer from an empty text.
CSearchFaceTaskBase::CSearchFaceTaskBase(CAdditionalStoreManager* manager, uint32_t start, uint32_t end,
                                         const char* param, uint32_t paramLength, uint32_t dataType)
    : CTaskBase(nullptr, start, end),
      m_pManager(manager),
      m_buffer(kBufferSize),
      m_bHasParam(param != nullptr),
      m_param(param ? std::string(param, paramLength) : std::string()),
      m_fileIt(m_files.end()),
      m_dwDataType(dataType) {
    // A text padded with NULs ends at the first one.
    const size_t nul = m_param.find('\0');
    // "<param/>" sent with a length of 10 and two NULs at the end is cut to its 8 characters.
    if (nul != std::string::npos) m_param.resize(nul);
}

CSearchFaceTaskBase::~CSearchFaceTaskBase() { CloseReader(); }

bool CSearchFaceTaskBase::LoadFileList() {
    m_files.clear();
    if (m_pManager) m_pManager->GetPlayFileList(m_dwDataType, m_dwStartTime, m_dwEndTime, &m_files);
    // Refilling the list invalidates the old iterator, so it is set again after each load. Without
    // a manager the list stays empty and the load fails.
    m_fileIt = m_files.begin();
    return !m_files.empty();
}

// May be called repeatedly and before a reader exists; Stop, GetNext and the destructor all rely
// on that.
void CSearchFaceTaskBase::CloseReader() {
    if (m_pReader && m_pReader->IsOpen()) m_pReader->Close();
}

CSearchFaceLogTask::CSearchFaceLogTask(CAdditionalStoreManager* manager, uint32_t start, uint32_t end,
                                       const char* param, uint32_t paramLength, uint32_t dataType)
    : CSearchFaceTaskBase(manager, start, end, param, paramLength, dataType) {}

bool CSearchFaceLogTask::Open() {
    // Stays 0 without a text, without a "param" root or when maxSnapCount cannot be read, and
    // SetLimit then gets the same value as for an explicit 0.
    uint32_t maxCount = 0;
    if (m_bHasParam) {
        CXmlDocument document;
        if (CXmlDocument::Element* root = paramRoot(&document, m_param))
            if (!document.GetChildNodeUInt(root, "maxSnapCount", &maxCount)) maxCount = 0;
    }
    // The indexes read below then hold every result handed in so far.
    if (m_pManager) m_pManager->GetWriteBackTask()->WriteBackAll(m_dwDataType);
    if (!LoadFileList()) {
        StoreOutput(StoreOutputLevel::Normal, kLogSource, __LINE__, "SearchFaceLog : not get play file,m_DataType=%d.",
                    static_cast<int>(m_dwDataType));
        return false;
    }
    m_pReader = std::make_unique<CReadSnapFaceIndexTask>(m_dwStartTime, m_dwEndTime);
    // Above INT_MAX the value turns negative and is refused like any other
    // value out of range.
    m_pReader->SetLimit(static_cast<int>(maxCount));
    // Opening again must not add to keys left from an earlier run. Open succeeds even if no key is
    // found; the first GetNext then gives -1, not a count of 0.
    m_keys.clear();
    CollectKeys();
    return true;
}

void CSearchFaceLogTask::CollectKeys() {
    for (const PlaybackSegment& file : m_files) {
        // A file that does not open is passed over, and the keys of the others are still handed
        // out.
        if (!m_pReader->Open(&file.PathGUID, file.dwIndex, &m_dwBlockSize)) continue;
        m_pReader->CollectKeys(&m_keys);
        m_pReader->Close();
    }
    // Stable: keys of one time keep file and index order.
    m_keys.sort([](const SnapFaceKeyRecord& a, const SnapFaceKeyRecord& b) { return a.ullSnapTime < b.ullSnapTime; });
    // Taken before any key is handed out, because GetNext removes keys from the list while the
    // count has to cover all batches.
    m_dwTotal = static_cast<uint32_t>(m_keys.size());
}

void CSearchFaceLogTask::Stop() {
    CloseReader();
    m_keys.clear();
}

// Returns the number of bytes used. If 10 keys fit into one batch, the first call gives 4 + 10 *
// sizeof(FaceMatchKey) and the second gives -1. The data lies in the task's own buffer and is
// overwritten by the next call.
int CSearchFaceLogTask::GetNext(void** data) {
    if (data) *data = nullptr;
    if (!data || m_keys.empty()) return -1;
    std::fill(m_buffer.begin(), m_buffer.end(), 0);
    size_t at = 0;
    // Only the first batch starts with the total; in later ones the keys begin at offset 0.
    if (!m_bCountSent) {
        std::memcpy(m_buffer.data(), &m_dwTotal, sizeof m_dwTotal);
        at = sizeof m_dwTotal;
        m_bCountSent = true;
    }
    // Only whole keys are written; one that no longer fits stays at the front of the list for the
    // next call.
    while (!m_keys.empty() && at + sizeof(FaceMatchKey) <= m_buffer.size()) {
        const FaceMatchKey key{m_keys.front().ullSnapTime, m_keys.front().dwID};
        std::memcpy(m_buffer.data() + at, &key, sizeof key);
        at += sizeof key;
        m_keys.pop_front();
    }
    *data = m_buffer.data();
    return static_cast<int>(at);
}

CSearchFaceInfoTask::CSearchFaceInfoTask(CAdditionalStoreManager* manager, uint32_t start, uint32_t end,
                                         const char* param, uint32_t paramLength, uint32_t dataType)
    : CSearchFaceTaskBase(manager, start, end, param, paramLength, dataType) {}

CSearchFaceInfoTask::~CSearchFaceInfoTask() = default;

bool CSearchFaceInfoTask::Open() {
    // Without a text there is no key to look for.
    if (!m_bHasParam) return false;
    CXmlDocument document;
    CXmlDocument::Element* root = paramRoot(&document, m_param);
    STORE_ASSERT(root != nullptr, kInfoSource);
    // Without "param" nothing is read (a null element would read from
    // whatever root the text has).
    if (!root || !document.GetChildNodeUInt64(root, "snapTime", &m_ullSnapTime)) {
        STORE_ASSERT(false, kInfoSource);
        m_ullSnapTime = 0;
    }
    if (!root || !document.GetChildNodeUInt(root, "snapFaceID", &m_dwFaceID)) {
        STORE_ASSERT(false, kInfoSource);
        m_dwFaceID = 0;
    }
    STORE_ASSERT(m_dwFaceID != 0, kInfoSource);
    if (!LoadFileList()) {
        StoreOutput(StoreOutputLevel::Normal, kInfoSource, __LINE__, "SearchFaceInfo : not get play file.");
        return false;
    }
    // No index file is opened yet; Search does that from the start of the list that LoadFileList
    // has just set.
    m_pReader = std::make_unique<CReadSnapFaceIndexTask>(m_dwStartTime, m_dwEndTime);
    return true;
}

void CSearchFaceInfoTask::Stop() {
    CloseReader();
    m_splitter.Reset();
}

bool CSearchFaceInfoTask::OpenNextFile() {
    while (m_fileIt != m_files.end()) {
        // The iterator moves on before the open is tried, so a file that fails is not tried again
        // and the next call continues behind it.
        const PlaybackSegment& file = *m_fileIt++;
        if (m_pReader->Open(&file.PathGUID, file.dwIndex, &m_dwBlockSize)) return true;
    }
    return false;
}

// Feeds blocks from n on to the splitter until the face is complete. kPastEnd means the file ran
// out first and the caller may go on in the next one; kUnfound ends the whole search.
uint32_t CSearchFaceInfoTask::WalkFrom(uint32_t n) {
    const uint32_t low = static_cast<uint32_t>(m_ullSnapTime), high = static_cast<uint32_t>(m_ullSnapTime >> 32);
    // The block is reused while the size stays the same, but each opened file sets m_dwBlockSize
    // anew, so it has to be checked here.
    if (!m_pBlock || m_pBlock->GetSize() != m_dwBlockSize) m_pBlock = std::make_unique<CAdditionalBlock>(m_dwBlockSize);
    for (;; ++n) {
        const uint32_t read = m_pReader->ReadBlock(*m_pBlock, n);
        if (read == SNAP_BLOCK_END) return kPastEnd;
        // A block whose write failed: the writer wrote it again at the next.
        if (read == SNAP_BLOCK_BAD && m_pReader->IsMarkedBad(n)) continue;
        if (read == SNAP_BLOCK_BAD) return kUnfound;
        if (read != SNAP_BLOCK_OK) {
            StoreOutput(StoreOutputLevel::Normal, kInfoSource, __LINE__, "uResult = %u", read);
            return kUnfound;
        }
        if (!m_splitter.SetBlock(*m_pBlock)) return kUnfound;
        const uint32_t step = m_splitter.FindStep(low, high, m_dwFaceID);
        if (step == EXPLAIN_DONE) {
            m_splitter.GetResult(&m_head, m_recordWords, &m_pExtension, &m_pItems, &m_dwItemsLength);
            return kFound;
        }
        // The face is not complete yet; the splitter keeps what it has and is given the following
        // block.
        if (step == EXPLAIN_NEXT_BLOCK) continue;
        STORE_ASSERT(false, kInfoSource);
        if (step != EXPLAIN_STOP) StoreOutput(StoreOutputLevel::Normal, kInfoSource, __LINE__, "uRetVal = %u", step);
        return kUnfound;
    }
}

// Tries the files in order until the index of one has the key, then follows the frame. If Find
// gives block 7 and the file ends before the face is complete, the next file that opens is read
// from block 0.
bool CSearchFaceInfoTask::Search() {
    const uint32_t low = static_cast<uint32_t>(m_ullSnapTime), high = static_cast<uint32_t>(m_ullSnapTime >> 32);
    // Reset once here and not at a file change, or the part of the frame already read would be
    // lost.
    m_splitter.Reset();
    bool inIndex = false, hopped = false;
    for (;;) {
        if (!m_pReader->IsOpen() && !OpenNextFile()) return false;
        uint32_t from = 0;
        if (!inIndex) {
            int block = 0;
            if (!m_pReader->Find(low, high, m_dwFaceID, &block, &m_match)) {
                // With the reader closed, the next round opens the following file.
                m_pReader->Close();
                continue;
            }
            // From here on Find is not asked again: the next file only carries the rest of the
            // frame.
            inIndex = true;
            from = static_cast<uint32_t>(block);
        }
        const uint32_t walk = WalkFrom(from);
        if (walk == kFound) return true;
        if (walk != kPastEnd) return false;
        // The frame goes on in block 0 of the next file of the list.
        m_pReader->Close();
        // A frame may cross from one file to the next only once; a second file end gives up the
        // search.
        if (hopped) {
            STORE_ASSERT(false, kInfoSource);
            return false;
        }
        hopped = true;
    }
}

int CSearchFaceInfoTask::GetNext(void** data) {
    if (data) *data = nullptr;
    if (!data || m_bDone) return -1;
    // Set before the search, so a search that failed is not repeated by another call either.
    m_bDone = true;
    const bool found = Search();
    CloseReader();
    if (!found) return -1;
    uint32_t extensionLength;
    std::memcpy(&extensionLength, m_recordWords + 12, sizeof extensionLength);
    // An empty extension has no copy.
    if ((extensionLength > 0 && !m_pExtension) || !m_pItems || m_dwItemsLength == 0) return -1;
    // The reply is the match result, frame head, record words, extension and items, one directly
    // after the other. An extension of 100 bytes and items of 5000 add 5100 to the three fixed
    // parts.
    const size_t total = sizeof(FaceMatchResult) + sizeof(SnapFaceFrameHead) + sizeof m_recordWords +
                         size_t(extensionLength) + m_dwItemsLength;
    // The buffer only grows and may be longer than the reply, so the returned total is what tells
    // the caller where the data ends.
    if (total > m_buffer.size()) m_buffer.resize(total);
    std::fill(m_buffer.begin(), m_buffer.end(), 0);
    FaceMatchResult reply{};
    // These values come from the index entry that Find filled in, while the parts copied after
    // them come from the splitter.
    reply.dwResult0 = m_match.dwResult0;
    reply.byFlag = m_match.byFlag;
    reply.dwResult2 = m_match.dwResult2;
    uint8_t* out = m_buffer.data();
    std::memcpy(out, &reply, sizeof reply);
    out += sizeof reply;
    std::memcpy(out, &m_head, sizeof m_head);
    out += sizeof m_head;
    std::memcpy(out, m_recordWords, sizeof m_recordWords);
    out += sizeof m_recordWords;
    if (extensionLength > 0) std::memcpy(out, m_pExtension, extensionLength);
    out += extensionLength;
    std::memcpy(out, m_pItems, m_dwItemsLength);
    // The data now lies in the reply buffer, so the pointers to its source are dropped.
    m_pExtension = nullptr;
    m_pItems = nullptr;
    *data = m_buffer.data();
    return static_cast<int>(total);
}
