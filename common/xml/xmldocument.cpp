// Construction, loading, saving, printing, lookups and element chains.
#include "common/xml/xmldocument.h"

#include <cstring>

using tinyxml2::XMLDocument;
using tinyxml2::XMLPrinter;

CXmlDocument::CXmlDocument() : m_doc(true, tinyxml2::PRESERVE_WHITESPACE) { InsertDefaultDeclaration(); }

// The parse result is dropped here: a text that fails leaves just the default declaration, and
// GetRootElement then gives null. Use Parse where the outcome matters.
CXmlDocument::CXmlDocument(const std::string& text) : m_doc(true, tinyxml2::PRESERVE_WHITESPACE) {
    m_doc.Clear();
    m_doc.Parse(text.data(), text.size());
    InsertDefaultDeclaration();
}

CXmlDocument::CXmlDocument(const char* text, int32_t length) : m_doc(true, tinyxml2::PRESERVE_WHITESPACE) {
    if (!text && length == 0) return;
    // A null text is read as an empty one rather than followed.
    const size_t size = !text ? 0 : length < 0 ? std::strlen(text) : static_cast<size_t>(length);
    m_doc.Clear();
    m_doc.Parse(text ? text : "", size);
    InsertDefaultDeclaration();
}

CXmlDocument::~CXmlDocument() = default;

// Looks at the first node only and does nothing when that is a declaration, so a repeated call
// adds no second one.
void CXmlDocument::InsertDefaultDeclaration() {
    Node* first = m_doc.FirstChild();
    if (first && first->ToDeclaration()) return;
    m_doc.InsertFirstChild(m_doc.NewDeclaration());
}

// Clearing frees the old nodes, so Element pointers taken before are dead afterwards, also when
// the parse fails. The remembered path stays.
bool CXmlDocument::Parse(const std::string& text) {
    m_doc.Clear();
    return m_doc.Parse(text.data(), text.size()) == tinyxml2::XML_SUCCESS;
}

bool CXmlDocument::LoadFile(const std::string& path) {
    // Kept before the load, so a later SaveFile with an empty path writes here even when loading
    // failed.
    m_path = path;
    m_doc.Clear();
    if (m_doc.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) return false;
    InsertDefaultDeclaration();
    return true;
}

bool CXmlDocument::SaveFile(const std::string& path) {
    const std::string& target = path.empty() ? m_path : path;
    if (target.empty()) return false;
    return m_doc.SaveFile(target.c_str(), false) == tinyxml2::XML_SUCCESS;
}

const std::string& CXmlDocument::ToString() {
    XMLPrinter printer;
    m_doc.Print(&printer);
    m_text.assign(printer.CStr(), printer.CStrSize() > 0 ? static_cast<size_t>(printer.CStrSize() - 1) : 0);
    return m_text;
}

CXmlDocument::Element* CXmlDocument::GetRootElement() { return m_doc.RootElement(); }

// Appends to out without clearing it and gives at least one part, which MakeChain needs for
// parts[0]. In "a//b/" the first part ends at 1, the next starts at 3 and ends at 4, and nothing
// follows: a and b.
void CXmlDocument::Split(std::string text, std::string separators, std::vector<std::string>* out) {
    size_t pos = 0;
    for (;;) {
        const size_t found = text.find_first_of(separators, pos);
        if (found == std::string::npos) {
            out->push_back(text.substr(pos));
            return;
        }
        out->push_back(text.substr(pos, found - pos));
        pos = text.find_first_not_of(separators, found);
        if (pos == std::string::npos) return;
    }
}

CXmlDocument::Element* CXmlDocument::FindNode(const std::string& path) { return FindChildNode(nullptr, path); }

CXmlDocument::Element* CXmlDocument::FindChildNode(Element* start, const std::string& path) {
    Element* current = start ? start : GetRootElement();
    if (!current) return nullptr;
    if (path == current->Name()) return current;
    std::vector<std::string> parts;
    Split(path, "/", &parts);
    for (const std::string& part : parts) {
        if (!current) break;
        // Takes the first child with the name and does not go back: in <R><A/><A><B/></A></R> the
        // path "A/B" finds nothing, since the first A has no B.
        if (part != current->Name()) current = current->FirstChildElement(part.c_str());
    }
    return current;
}

// Unlike a lookup, this does not skip the parent's name: "Req/Cmd" added under the root Req makes
// another Req inside it.
CXmlDocument::Element* CXmlDocument::MakeChain(Node* parent, const std::string& path, const std::string& text,
                                               bool cdata) {
    std::vector<std::string> parts;
    Split(path, "/", &parts);
    Element* first = m_doc.NewElement(parts[0].c_str());
    Element* last = first;
    for (size_t i = 1; i < parts.size(); ++i) last = last->InsertNewChildElement(parts[i].c_str());
    tinyxml2::XMLText* node = m_doc.NewText(text.c_str());
    node->SetCData(cdata);
    last->InsertFirstChild(node);
    parent->InsertEndChild(first);
    return last;
}

CXmlDocument::Element* CXmlDocument::AddNode(const std::string& path, const std::string& text, bool cdata) {
    Element* root = GetRootElement();
    // Without a root the chain's first element becomes the root, so the next AddNode goes inside
    // it.
    return MakeChain(root ? static_cast<Node*>(root) : &m_doc, path, text, cdata);
}

CXmlDocument::Element* CXmlDocument::AddChildNode(Element* parent, const std::string& path, const std::string& text,
                                                  bool cdata) {
    return parent ? MakeChain(parent, path, text, cdata) : nullptr;
}
