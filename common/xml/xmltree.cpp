// Navigation, deletion, subtree copies, subtree texts and merging.
#include "common/xml/xmldocument.h"

namespace {

// Copies the text out, since the printer's buffer ends with the printer. CStrSize counts the
// terminating zero, so a size of 5 means 4 characters.
std::string printed(tinyxml2::XMLDocument& doc) {
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    return std::string(printer.CStr(), printer.CStrSize() > 0 ? static_cast<size_t>(printer.CStrSize() - 1) : 0);
}

}  // namespace

bool CXmlDocument::GetNodeName(Element* element, std::string* out) {
    out->clear();
    if (!element) return false;
    *out = element->Name();
    return true;
}

CXmlDocument::Element* CXmlDocument::FirstChild(Element* element) {
    return element ? element->FirstChildElement() : nullptr;
}

CXmlDocument::Element* CXmlDocument::NextSibling(Element* element) {
    return element ? element->NextSiblingElement() : nullptr;
}

CXmlDocument::Element* CXmlDocument::NextSiblingNamed(Element* element, const std::string& name) {
    return element ? element->NextSiblingElement(name.c_str()) : nullptr;
}

int32_t CXmlDocument::CountChildren(const std::string& path, const std::string& name) {
    return CountChildren(FindNode(path), name);
}

int32_t CXmlDocument::CountChildren(Element* element, const std::string& name) {
    if (!element) return 0;
    int32_t n = 0;
    // Null matches every element, while an empty string would match only an empty name.
    const char* filter = name.empty() ? nullptr : name.c_str();
    for (Element* e = element->FirstChildElement(filter); e; e = e->NextSiblingElement(filter)) ++n;
    return n;
}

void CXmlDocument::DeleteNode(const std::string& path) { DeleteElement(FindNode(path)); }

// Frees the element and its subtree, so pointers to any of these nodes are dead afterwards.
void CXmlDocument::DeleteElement(Element* element) {
    if (!element) return;
    if (Node* parent = element->Parent()) {
        parent->DeleteChild(element);
    } else {
        // An element that was made but never inserted has no parent; its document still owns it
        // and frees it.
        element->GetDocument()->DeleteNode(element);
    }
}

CXmlDocument::Element* CXmlDocument::ClearNode(const std::string& path) { return ClearElement(FindNode(path)); }

// Texts and comments go along with the child elements, while the attributes stay.
CXmlDocument::Element* CXmlDocument::ClearElement(Element* element) {
    if (element) element->DeleteChildren();
    return element;
}

// Works depth first: each child is cloned without its own children, appended, then filled by the
// recursive call, which keeps the order. The destination must not be the source or lie inside it,
// or the walk would keep meeting the copies it appends.
bool CXmlDocument::CopyChildren(Node* destination, const Node* source) {
    if (!destination || !source) return false;
    tinyxml2::XMLDocument* doc = destination->GetDocument();
    for (const Node* child = source->FirstChild(); child; child = child->NextSibling()) {
        // Made by the destination's document, because tinyxml2 does not insert a node that belongs
        // to another document.
        Node* copy = child->ShallowClone(doc);
        destination->InsertEndChild(copy);
        CopyChildren(copy, child);
    }
    return true;
}

bool CXmlDocument::NodeToString(const std::string& path, std::string* out) { return ElementToString(FindNode(path), out); }

bool CXmlDocument::ElementToString(Element* element, std::string* out) {
    out->clear();
    if (!element) return false;
    tinyxml2::XMLDocument temp(true, tinyxml2::PRESERVE_WHITESPACE);
    Node* copy = element->ShallowClone(&temp);
    temp.InsertEndChild(copy);
    // The shallow clone carries the name and the attributes; the content follows here.
    CopyChildren(copy, element);
    *out = printed(temp);
    return true;
}

bool CXmlDocument::ChildrenToString(const std::string& path, std::string* out) {
    return ChildrenToString(FindNode(path), out);
}

bool CXmlDocument::ChildrenToString(Element* element, std::string* out) {
    out->clear();
    if (!element) return false;
    tinyxml2::XMLDocument temp(true, tinyxml2::PRESERVE_WHITESPACE);
    // The children become top-level nodes of the temporary document, so several may stand side by
    // side. An element without children gives an empty text and true.
    CopyChildren(&temp, element);
    *out = printed(temp);
    return true;
}

bool CXmlDocument::MergeText(const std::string& path, const std::string& xml) { return MergeText(FindNode(path), xml); }

bool CXmlDocument::MergeText(Element* element, const std::string& xml) {
    if (!element) return false;
    // Parsed on its own first, so a text that fails leaves the element as it was. An empty text
    // counts as failing.
    tinyxml2::XMLDocument parsed(true, tinyxml2::PRESERVE_WHITESPACE);
    if (parsed.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS) return false;
    for (const Node* node = parsed.FirstChild(); node; node = node->NextSibling()) {
        if (node->ToDeclaration()) continue;
        element->InsertEndChild(node->DeepClone(element->GetDocument()));
    }
    return true;
}
