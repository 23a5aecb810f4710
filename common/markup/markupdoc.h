// CMarkupDoc: one XML document held as a single byte string together with an
// index of its elements (offsets only), walked, queried and edited in place.
// Names, attribute values and content are read from the text when asked for;
// every edit changes the text and corrects the offsets of the records that
// follow, so the index stays valid without a new parse.
//
// A document is always in a parsed state: the constructor parses, and every
// SetDoc or LoadFile parses again from scratch. Parsing never fails outright;
// a broken document still gets an index, and the error text says what was
// wrong. One object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "common/markup/base64coder.h"
#include "common/markup/elemrecords.h"
#include "common/markup/markupnodes.h"

// A remembered position.
struct SavedPosition {
    enum : int { SPM_MAIN = 1, SPM_CHILD = 2, SPM_USED = 4, SPM_LAST = 8 };
    std::string name;
    int record = 0;
    int flags = 0;
};

// Named positions: 7 buckets chosen by the byte sum of the name, each null or
// an array of slots whose last slot carries SPM_LAST.
struct SavedPosTable {
    static constexpr int kBuckets = 7;
    SavedPosition* buckets[kBuckets] = {};
    int sizes[kBuckets] = {};
};

class CMarkupDoc {
public:
    // The base64 coder member: the shared coder operations, with a decoder
    // that takes a NUL-terminated text.
    class CBase64Coder : public Base64CoderBase {
    public:
        int Decode(const char* text, uint8_t* out, size_t outSize) const {
            return DecodeText(text, SIZE_MAX, true, out, outSize);
        }
    };

    CMarkupDoc(const char* text, int length);
    ~CMarkupDoc();
    CMarkupDoc(const CMarkupDoc&) = delete;
    CMarkupDoc& operator=(const CMarkupDoc& other);

    // The document becomes the first length bytes of text (empty when text
    // is null) and is parsed; the result is IsDocWellFormed.
    bool SetDoc(const char* text, int length);
    bool SetDoc(const char* text);
    // There is an index, no parse error at the document level, and exactly
    // one root element.
    bool IsDocWellFormed() const;
    // The last error or status text; empty when the last parse found nothing
    // to report.
    const std::string& GetError() const { return m_strError; }

    // Navigation (a failed search or move changes nothing).
    bool FindElem(const char* name = nullptr);
    bool FindElemFromStart(const char* name = nullptr);
    bool FindElemNth(const char* name, int n);
    bool FindChild(const char* name = nullptr);
    bool IntoElem();
    bool OutOfElem();
    int FindNextNode(int typeMask = 0);

    // Queries.
    std::string GetData() const { return GetDataOf(m_iPos); }
    std::string GetAttribValue(const char* name) const { return GetAttribOf(m_iPos, name); }
    std::string GetNthAttribName(int n) const;
    std::string GetNodeName() const;
    std::string BuildElemPath(int record) const;
    std::string GetInnerMarkup(int record) const;
    std::string GetElemMarkup(int record) const;

    bool SavePosition(const char* name);
    bool RestorePosition(const char* name);

    // Editing (flags: MarkupEditFlags).
    bool InsertElem(const char* name, const char* value = nullptr, int flags = 0);
    bool InsertElem(const char* name, int value, int flags = 0);
    bool InsertElem(const char* name, int64_t value, int flags = 0);
    bool InsertNode(int nodeType, const char* text, int flags = 0);
    bool AddMarkup(const char* markup, int flags = 0);
    bool SetAttribValue(const char* name, const char* value);
    bool SetAttribValue(const char* name, int value);
    bool SetDataText(const char* value, int flags = 0);
    bool SetDataText(int value, int flags = 0);
    bool ReplaceElemContent(const char* markup);
    bool DeleteElem();
    bool DeleteChildElem();
    bool DeleteNode();

    // Text escaping.
    static std::string EscapeMarkup(const char* text, int flags);
    static std::string UnescapeMarkup(const char* text, int length);

    // Files: the bytes as they stand, no encoding detection.
    static bool ReadDocFile(const char* path, std::string& document, std::string& error, int& flags);
    static bool WriteDocFile(const char* path, const std::string& document, std::string& error, int& flags);
    bool LoadFile(const char* path);
    bool SaveFile(const char* path);

    // Values stored in base64; the data ends at its first zero byte.
    std::string GetDataDecoded() const;
    std::string GetAttribDecoded(const char* name) const;
    bool InsertElemEncoded(const char* name, const char* data);
    bool SetAttribEncoded(const char* name, const char* data);
    bool SetDataEncoded(const char* data, int flags = 0);

protected:
    // Parsing.
    bool ParseDocument();
    int ParseElements(int startRecord, NodeToken& token);
    static int ScanNode(NodeToken& token, NodeInfo& node);
    static bool ScanName(NodeToken& token);
    void GrowElemArray(int records);
    int NewElemRecord();
    ElemRecord& Rec(int i) { return m_aPos[i]; }
    const ElemRecord& Rec(int i) const { return m_aPos[i]; }
    // The record index names a record of the current index that was not
    // removed.
    bool LiveRecord(int i) const {
        return i >= 0 && i < m_iPosFree && i < m_aPos.Capacity() && !Rec(i).Has(ELEM_RELEASED);
    }
    bool OnNode() const { return m_nNodeType != 0 && m_nNodeType != MNT_ELEMENT; }
    std::string TagName(int record) const;
    // Calls f on the record and every record below it, in document order.
    template <class F>
    void ForSubtree(int root, F f) {
        int r = root;
        for (;;) {
            f(r);
            if (Rec(r).child) {
                r = Rec(r).child;
                continue;
            }
            while (r != root && !Rec(r).next)
                r = Rec(r).parent;
            if (r == root)
                return;
            r = Rec(r).next;
        }
    }
    // Closes the open elements above stack entry `keep` as not ended.
    void CloseUnended(int startRecord, NodeStack& stack, int keep, int& current, const NodeInfo* endTag);

    // Navigation and queries.
    void SetPositions(int parent, int main, int child);
    int FindSibling(int from, const char* name) const;
    std::string GetDataOf(int record) const;
    std::string GetAttribOf(int record, const char* name) const;
    bool AttribToken(int record, NodeToken& token) const;
    static bool FindAttribute(NodeToken& token, const char* name, int n);
    std::string Sub(int offset, int length) const;
    int BlanksAfter(int offset) const;
    // Scans the next node of the level the way FindNextNode sees it; the
    // element passed over is kept in lastElem.
    int ScanLevelNode(NodeToken& token, NodeInfo& node, int parent, int& lastElem) const;
    void ReleaseSavedPositions();
    void PurgeSavedPositions();

    // Editing.
    // Where an insert goes: the parent, the element before, and the current
    // non-element node it is relative to (as a sibling).
    void InsertTarget(int flags, int& parent, int& before, NodeInfo& node) const;
    int InsertNodeText(int parent, int& before, NodeInfo& node);
    void ShiftPositions(int record, int difference, bool skipOwnChildren);
    void ShiftForNode(int parent, int record, int difference);
    void LinkElem(int parent, int before, int record);
    int UnlinkElem(int record);
    int RemoveElemAt(int record);
    bool RemoveNodeAt();
    void ReleaseSubtree(int record);
    void ReplaceDocText(int offset, int length, const std::string& text);
    static bool BuildNodeText(int nodeType, const char* text, std::string& markup);
    static std::string EncloseCData(const char* text);
    std::string ValueText(const char* value, int flags) const;
    // Parses markup under a new temporary record of parent; the new
    // records' starts are offsets into the markup.
    int ParseFragment(int parent, const std::string& markup, int& first);
    // Moves the records made after temp by delta and links the top ones
    // under parent after before; releases temp. Returns the last top one.
    int AdoptFragment(int temp, int parent, int before, int delta);

    std::string m_strDoc;
    std::string m_strError;
    CBase64Coder m_coder;
    int m_iPosParent = 0;
    int m_iPos = 0;
    int m_iPosChild = 0;
    int m_iPosFree = 0;
    int m_nNodeType = 0;
    int m_nNodeOffset = 0;
    int m_nNodeLength = 0;
    int m_nDocFlags = 0;
    SavedPosTable* m_pSavedPosTable = nullptr;
    ElemPosArray m_aPos;
};
