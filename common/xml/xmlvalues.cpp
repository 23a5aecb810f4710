// Typed element texts and attributes.
#include "common/text/guidtext.h"
#include "common/xml/xmldocument.h"

#include <climits>
#include <cstdlib>
#include <sstream>

namespace {

// For integers wider than a char: a stream writes a char-sized type as a character, not as a
// number.
template <class T>
std::string decimal(T value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// The string return type copies the characters before the local buffer goes.
std::string guidText(const GUID& value) {
    char text[kGuidTextSize];
    GUIDToString(&value, text, sizeof text);
    return text;
}

// An unsigned number as a string stream reads it: leading blanks skipped, a
// sign allowed (a minus wraps, as strtoul does), reading up to the first
// character that is no digit; 0 when there is no number at all.
template <class T>
T readUnsigned(const char* text) {
    std::istringstream in(text ? text : "");
    // The zero is needed for an empty or blank text: the stream then fails before it extracts
    // anything and leaves the variable untouched. A number too large gives the type's maximum:
    // "4294967296" read as uint32_t gives 4294967295.
    T value = 0;
    in >> value;
    return value;
}

// atoi's reading, held to the int range.
int32_t readSigned(const char* text) {
    // The text must not be null. Where long has 32 bits, strtol itself stops at the limits; where
    // it is wider, the comparisons below do: "3000000000" gives 2147483647 either way. "12px"
    // gives 12 and "abc" gives 0.
    const long v = std::strtol(text, nullptr, 10);
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int32_t>(v);
}

// Sets out to its empty value, then, when the element has the attribute, to
// the value read from its text.
template <class T, class Read>
bool readAttribute(const tinyxml2::XMLElement* element, const std::string& name, T* out, T empty, Read read) {
    *out = empty;
    // A null element and a missing attribute both end up as null here, so the caller gets the same
    // false for either.
    const char* value = element ? element->Attribute(name.c_str()) : nullptr;
    if (!value) return false;
    *out = read(value);
    // True means that the attribute exists, not that its text was a number: "abc" read as unsigned
    // gives 0 and true.
    return true;
}

// The text of the element's first child when that is a text node.
const char* elementText(const tinyxml2::XMLElement* element) {
    const tinyxml2::XMLNode* first = element->FirstChild();
    return first && first->ToText() ? first->Value() : nullptr;
}

}  // namespace

// ---- Element chains with typed texts

CXmlDocument::Element* CXmlDocument::AddNode(const std::string& path, uint32_t value) {
    return AddNode(path, decimal(value), false);
}
// A negative value keeps its sign: -1 is stored as "-1", which GetElementInt reads back as -1 but
// GetElementUInt as 4294967295.
CXmlDocument::Element* CXmlDocument::AddNode(const std::string& path, int32_t value) {
    return AddNode(path, decimal(value), false);
}
CXmlDocument::Element* CXmlDocument::AddNode(const std::string& path, uint64_t value) {
    return AddNode(path, decimal(value), false);
}
// Stored in the form guidText writes, which GetElementGUID hands to StringToGUID on the way back.
CXmlDocument::Element* CXmlDocument::AddNode(const std::string& path, const GUID& value) {
    return AddNode(path, guidText(value), false);
}
CXmlDocument::Element* CXmlDocument::AddChildNode(Element* parent, const std::string& path, uint32_t value) {
    return AddChildNode(parent, path, decimal(value), false);
}
CXmlDocument::Element* CXmlDocument::AddChildNode(Element* parent, const std::string& path, int32_t value) {
    return AddChildNode(parent, path, decimal(value), false);
}
CXmlDocument::Element* CXmlDocument::AddChildNode(Element* parent, const std::string& path, uint64_t value) {
    return AddChildNode(parent, path, decimal(value), false);
}
// The null parent is caught by the text version, after the value has been turned into text.
CXmlDocument::Element* CXmlDocument::AddChildNode(Element* parent, const std::string& path, const GUID& value) {
    return AddChildNode(parent, path, guidText(value), false);
}

// ---- Setting element texts

bool CXmlDocument::SetElementText(Element* element, const char* text, bool cdata) {
    // Null is refused, but "" is accepted and leaves an empty text node.
    if (!element || !text) return false;
    Node* first = element->FirstChild();
    // Only the front child counts as the text. Setting "new" turns <a>old<b/></a> into
    // <a>new<b/></a>, but <a><b/>old</a> into <a>new<b/>old</a>: the later text stays.
    tinyxml2::XMLText* node = first ? first->ToText() : nullptr;
    if (!node) {
        // No text node in front (no child, or an element or a comment
        // first): a new one goes before the others.
        node = m_doc.NewText(text);
        // The new node comes from m_doc, so the element must belong to this document too; tinyxml2
        // does not insert across documents.
        element->InsertFirstChild(node);
    } else {
        // SetValue copies the text, so the typed versions below may pass the characters of a
        // temporary string.
        node->SetValue(text);
    }
    // Set for a reused node as well: a CDATA section overwritten with cdata false becomes
    // ordinary, escaped text.
    node->SetCData(cdata);
    return true;
}
bool CXmlDocument::SetElementText(Element* element, uint32_t value) {
    return SetElementText(element, decimal(value).c_str(), false);
}
bool CXmlDocument::SetElementText(Element* element, int32_t value) {
    return SetElementText(element, decimal(value).c_str(), false);
}
bool CXmlDocument::SetElementText(Element* element, uint64_t value) {
    return SetElementText(element, decimal(value).c_str(), false);
}
bool CXmlDocument::SetElementText(Element* element, const GUID& value) {
    return SetElementText(element, guidText(value).c_str(), false);
}

// Changes an existing element and makes none: a path that finds nothing gives a null element,
// which SetElementText answers with false. AddNode is the way to create one.
bool CXmlDocument::SetNodeText(const std::string& path, const char* text, bool cdata) {
    return SetElementText(FindNode(path), text, cdata);
}
bool CXmlDocument::SetNodeText(const std::string& path, uint32_t value) { return SetElementText(FindNode(path), value); }
bool CXmlDocument::SetNodeText(const std::string& path, int32_t value) { return SetElementText(FindNode(path), value); }
bool CXmlDocument::SetNodeText(const std::string& path, uint64_t value) { return SetElementText(FindNode(path), value); }
bool CXmlDocument::SetNodeText(const std::string& path, const GUID& value) {
    return SetElementText(FindNode(path), value);
}

// A path equal to the start element's own name writes to the start element itself, even when it
// has a child of that name.
bool CXmlDocument::SetChildNodeText(Element* start, const std::string& path, const char* text, bool cdata) {
    return SetElementText(FindChildNode(start, path), text, cdata);
}
bool CXmlDocument::SetChildNodeText(Element* start, const std::string& path, uint32_t value) {
    return SetElementText(FindChildNode(start, path), value);
}
bool CXmlDocument::SetChildNodeText(Element* start, const std::string& path, int32_t value) {
    return SetElementText(FindChildNode(start, path), value);
}
bool CXmlDocument::SetChildNodeText(Element* start, const std::string& path, uint64_t value) {
    return SetElementText(FindChildNode(start, path), value);
}
bool CXmlDocument::SetChildNodeText(Element* start, const std::string& path, const GUID& value) {
    return SetElementText(FindChildNode(start, path), value);
}

// ---- Attributes

bool CXmlDocument::SetAttribute(Element* element, const std::string& name, const std::string& value) {
    if (!element) return false;
    // Finds the attribute by name or creates it, so a repeated call overwrites instead of adding a
    // second one.
    element->SetAttribute(name.c_str(), value.c_str());
    return true;
}
bool CXmlDocument::SetAttributeUInt(Element* element, const std::string& name, uint32_t value) {
    if (!element) return false;
    // The cast picks tinyxml2's unsigned overload, so 4294967295 is written as such and not as -1.
    element->SetAttribute(name.c_str(), static_cast<unsigned>(value));
    return true;
}
bool CXmlDocument::SetAttributeInt(Element* element, const std::string& name, int32_t value) {
    if (!element) return false;
    element->SetAttribute(name.c_str(), static_cast<int>(value));
    return true;
}
// Goes through the text version, which also does the null check; GetAttributeUInt64 reads the same
// decimal form back.
bool CXmlDocument::SetAttributeUInt64(Element* element, const std::string& name, uint64_t value) {
    return SetAttribute(element, name, decimal(value));
}
bool CXmlDocument::SetAttributeGUID(Element* element, const std::string& name, const GUID& value) {
    return SetAttribute(element, name, guidText(value));
}

// When several elements match the path, only the one FindNode settles on is changed.
bool CXmlDocument::SetNodeAttribute(const std::string& path, const std::string& name, const std::string& value) {
    return SetAttribute(FindNode(path), name, value);
}
bool CXmlDocument::SetNodeAttributeUInt(const std::string& path, const std::string& name, uint32_t value) {
    return SetAttributeUInt(FindNode(path), name, value);
}
bool CXmlDocument::SetNodeAttributeInt(const std::string& path, const std::string& name, int32_t value) {
    return SetAttributeInt(FindNode(path), name, value);
}
bool CXmlDocument::SetNodeAttributeUInt64(const std::string& path, const std::string& name, uint64_t value) {
    return SetAttributeUInt64(FindNode(path), name, value);
}
bool CXmlDocument::SetNodeAttributeGUID(const std::string& path, const std::string& name, const GUID& value) {
    return SetAttributeGUID(FindNode(path), name, value);
}

bool CXmlDocument::GetAttribute(Element* element, const std::string& name, std::string* out) {
    return readAttribute(element, name, out, std::string(), [](const char* v) { return std::string(v); });
}
bool CXmlDocument::GetAttributeUInt(Element* element, const std::string& name, uint32_t* out) {
    // T is deduced from both out and the empty value, so the two types must agree exactly: 0u for
    // uint32_t here, a plain 0 for int32_t and uint64_t(0) for the 64-bit reader below.
    return readAttribute(element, name, out, 0u, readUnsigned<uint32_t>);
}
bool CXmlDocument::GetAttributeInt(Element* element, const std::string& name, int32_t* out) {
    return readAttribute(element, name, out, 0, readSigned);
}
bool CXmlDocument::GetAttributeUInt64(Element* element, const std::string& name, uint64_t* out) {
    return readAttribute(element, name, out, uint64_t(0), readUnsigned<uint64_t>);
}
bool CXmlDocument::GetAttributeGUID(Element* element, const std::string& name, GUID* out) {
    // An empty value never reaches StringToGUID; it gives the zero GUID directly.
    return readAttribute(element, name, out, GUID{}, [](const char* v) { return *v ? StringToGUID(v) : GUID{}; });
}

// A path that finds nothing passes a null element on, so out is still emptied; the false does not
// tell a missing element from a missing attribute.
bool CXmlDocument::GetNodeAttribute(const std::string& path, const std::string& name, std::string* out) {
    return GetAttribute(FindNode(path), name, out);
}
bool CXmlDocument::GetNodeAttributeUInt(const std::string& path, const std::string& name, uint32_t* out) {
    return GetAttributeUInt(FindNode(path), name, out);
}
bool CXmlDocument::GetNodeAttributeInt(const std::string& path, const std::string& name, int32_t* out) {
    return GetAttributeInt(FindNode(path), name, out);
}
bool CXmlDocument::GetNodeAttributeUInt64(const std::string& path, const std::string& name, uint64_t* out) {
    return GetAttributeUInt64(FindNode(path), name, out);
}
bool CXmlDocument::GetNodeAttributeGUID(const std::string& path, const std::string& name, GUID* out) {
    return GetAttributeGUID(FindNode(path), name, out);
}

bool CXmlDocument::GetAttributes(Element* element, std::map<std::string, std::string>* out) {
    out->clear();
    if (!element) return false;
    for (const tinyxml2::XMLAttribute* a = element->FirstAttribute(); a; a = a->Next()) {
        // Names and values are copied, so the map may outlive the document. It is sorted by name,
        // which loses the document's order, and emplace would keep the first of two equal names.
        out->emplace(a->Name(), a->Value());
    }
    return true;
}

// A null element or an unknown name changes nothing, and the caller is not told.
void CXmlDocument::DeleteAttribute(Element* element, const std::string& name) {
    if (element) element->DeleteAttribute(name.c_str());
}
void CXmlDocument::DeleteAttribute(const std::string& path, const std::string& name) {
    DeleteAttribute(FindNode(path), name);
}

// ---- Reading element texts

bool CXmlDocument::GetElementText(Element* element, std::string* out) {
    out->clear();
    if (!element) return false;
    // Without a text node in front, out stays empty and the answer is still true: false is kept
    // for a missing element.
    if (const char* text = elementText(element)) *out = text;
    return true;
}
bool CXmlDocument::GetElementUInt(Element* element, uint32_t* out) {
    *out = 0;
    if (!element) return false;
    // A text that is no number gives 0 and true, just as the text "0" does; a caller who must tell
    // them apart needs GetElementText.
    if (const char* text = elementText(element)) *out = readUnsigned<uint32_t>(text);
    return true;
}
bool CXmlDocument::GetElementInt(Element* element, int32_t* out) {
    *out = 0;
    if (!element) return false;
    int value = 0;
    // Keeps to the front-child rule of the other readers before asking tinyxml2. The query fills a
    // local variable and out is set only on success, so "abc" leaves 0 and still answers true.
    // Attributes differ: they go through readSigned.
    if (elementText(element) && element->QueryIntText(&value) == tinyxml2::XML_SUCCESS) *out = value;
    return true;
}
bool CXmlDocument::GetElementUInt64(Element* element, uint64_t* out) {
    *out = 0;
    if (!element) return false;
    // Covers the whole unsigned range up to 18446744073709551615; a larger number gives that
    // maximum.
    if (const char* text = elementText(element)) *out = readUnsigned<uint64_t>(text);
    return true;
}
bool CXmlDocument::GetElementGUID(Element* element, GUID* out) {
    *out = GUID{};
    if (!element) return false;
    const char* text = elementText(element);
    // Both a missing and an empty text keep the zero GUID set above, without a call to
    // StringToGUID.
    if (text && *text) *out = StringToGUID(text);
    return true;
}

bool CXmlDocument::GetNodeText(const std::string& path, std::string* out) {
    return GetElementText(FindNode(path), out);
}
// With no element at the path, the element reader sets out to 0 before it returns false, so no old
// value is left in it.
bool CXmlDocument::GetNodeUInt(const std::string& path, uint32_t* out) { return GetElementUInt(FindNode(path), out); }
bool CXmlDocument::GetNodeInt(const std::string& path, int32_t* out) { return GetElementInt(FindNode(path), out); }
bool CXmlDocument::GetNodeUInt64(const std::string& path, uint64_t* out) {
    return GetElementUInt64(FindNode(path), out);
}
bool CXmlDocument::GetNodeGUID(const std::string& path, GUID* out) { return GetElementGUID(FindNode(path), out); }

bool CXmlDocument::GetChildNodeText(Element* start, const std::string& path, std::string* out) {
    return GetElementText(FindChildNode(start, path), out);
}
// A null start searches from the root, so passing on a failed lookup as start does not fail by
// itself: it may read an element elsewhere in the document.
bool CXmlDocument::GetChildNodeUInt(Element* start, const std::string& path, uint32_t* out) {
    return GetElementUInt(FindChildNode(start, path), out);
}
bool CXmlDocument::GetChildNodeInt(Element* start, const std::string& path, int32_t* out) {
    return GetElementInt(FindChildNode(start, path), out);
}
bool CXmlDocument::GetChildNodeUInt64(Element* start, const std::string& path, uint64_t* out) {
    return GetElementUInt64(FindChildNode(start, path), out);
}
bool CXmlDocument::GetChildNodeGUID(Element* start, const std::string& path, GUID* out) {
    return GetElementGUID(FindChildNode(start, path), out);
}
