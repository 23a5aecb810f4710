// An XML document over tinyxml2 with "/"-separated element paths, element
// chains made from a path, typed element texts and attributes (text,
// unsigned and signed 32-bit, unsigned 64-bit, GUID), subtree copies and
// printing.
//
// Paths: element names joined by "/", split at runs of "/" (see Split). A
// lookup starts at the root element (or a given one); a path may name the
// start element first or leave it out ("Req/Cmd" and "Cmd" both find the
// child Cmd of the root Req); a part that repeats the current element's
// name does not descend; a leading "/" finds nothing.
//
// Values: element texts of numbers are decimal; an unsigned reader goes
// through a string stream ("-5" reads as 4294967291, like strtoul); GUIDs
// are in the braced text form. Element pointers belong to the document.
#pragma once

#include "platform/win/wintypes.h"

#include <tinyxml2.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CXmlDocument {
public:
    using Element = tinyxml2::XMLElement;
    using Node = tinyxml2::XMLNode;

    // An empty document that begins with the declaration
    // <?xml version="1.0" encoding="UTF-8"?>.
    CXmlDocument();
    // Parses the text; the document begins with a declaration afterwards
    // (the default one when the text gave none or did not parse).
    explicit CXmlDocument(const std::string& text);
    // Length -1 (or any negative): up to the terminator; 0: an empty text
    // (an empty-document error). A null text with length 0 makes an empty
    // document without a declaration; a null text otherwise counts as empty.
    CXmlDocument(const char* text, int32_t length);
    ~CXmlDocument();
    CXmlDocument(const CXmlDocument&) = delete;
    CXmlDocument& operator=(const CXmlDocument&) = delete;

    // Clears the document and parses; true without error. No declaration is
    // added.
    bool Parse(const std::string& text);
    // Remembers the path, clears and loads; false on any error. Adds the
    // default declaration when the file has none.
    bool LoadFile(const std::string& path);
    // To the path, or to the remembered one when it is empty.
    bool SaveFile(const std::string& path);
    // The whole document printed (not compact); valid until the next call
    // or the document's end.
    const std::string& ToString();
    Element* GetRootElement();

    // Makes the elements of the path, each inside the one before, with the
    // text (always a text node, so an empty one prints as a start and an end
    // tag) in the last; appends the first to the root element (to the
    // document when it has none) or to the parent. Never reuses existing
    // elements. Returns the last element; AddChildNode gives null for a null
    // parent.
    Element* AddNode(const std::string& path, const std::string& text, bool cdata = false);
    Element* AddNode(const std::string& path, uint32_t value);
    Element* AddNode(const std::string& path, int32_t value);
    Element* AddNode(const std::string& path, uint64_t value);
    Element* AddNode(const std::string& path, const GUID& value);
    Element* AddChildNode(Element* parent, const std::string& path, const std::string& text, bool cdata = false);
    Element* AddChildNode(Element* parent, const std::string& path, uint32_t value);
    Element* AddChildNode(Element* parent, const std::string& path, int32_t value);
    Element* AddChildNode(Element* parent, const std::string& path, uint64_t value);
    Element* AddChildNode(Element* parent, const std::string& path, const GUID& value);

    // The element's first text node gets the text (one is inserted first
    // when the element has none in front); the typed forms write plain
    // text. False for a null element or text.
    bool SetElementText(Element* element, const char* text, bool cdata = false);
    bool SetElementText(Element* element, uint32_t value);
    bool SetElementText(Element* element, int32_t value);
    bool SetElementText(Element* element, uint64_t value);
    bool SetElementText(Element* element, const GUID& value);
    // The same on the element at a path from the root; false when none.
    bool SetNodeText(const std::string& path, const char* text, bool cdata = false);
    bool SetNodeText(const std::string& path, uint32_t value);
    bool SetNodeText(const std::string& path, int32_t value);
    bool SetNodeText(const std::string& path, uint64_t value);
    bool SetNodeText(const std::string& path, const GUID& value);
    // The same on the element at a path below `start` (null: the root).
    bool SetChildNodeText(Element* start, const std::string& path, const char* text, bool cdata = false);
    bool SetChildNodeText(Element* start, const std::string& path, uint32_t value);
    bool SetChildNodeText(Element* start, const std::string& path, int32_t value);
    bool SetChildNodeText(Element* start, const std::string& path, uint64_t value);
    bool SetChildNodeText(Element* start, const std::string& path, const GUID& value);

    // Creates or replaces; false for a null element (or a path that finds
    // nothing).
    bool SetAttribute(Element* element, const std::string& name, const std::string& value);
    bool SetAttributeUInt(Element* element, const std::string& name, uint32_t value);
    bool SetAttributeInt(Element* element, const std::string& name, int32_t value);
    bool SetAttributeUInt64(Element* element, const std::string& name, uint64_t value);
    bool SetAttributeGUID(Element* element, const std::string& name, const GUID& value);
    bool SetNodeAttribute(const std::string& path, const std::string& name, const std::string& value);
    bool SetNodeAttributeUInt(const std::string& path, const std::string& name, uint32_t value);
    bool SetNodeAttributeInt(const std::string& path, const std::string& name, int32_t value);
    bool SetNodeAttributeUInt64(const std::string& path, const std::string& name, uint64_t value);
    bool SetNodeAttributeGUID(const std::string& path, const std::string& name, const GUID& value);

    // out is emptied (0, the zero GUID) first; false for a null element or a
    // missing attribute. Signed values are read as atoi reads them; an empty
    // GUID value gives the zero GUID and true.
    bool GetAttribute(Element* element, const std::string& name, std::string* out);
    bool GetAttributeUInt(Element* element, const std::string& name, uint32_t* out);
    bool GetAttributeInt(Element* element, const std::string& name, int32_t* out);
    bool GetAttributeUInt64(Element* element, const std::string& name, uint64_t* out);
    bool GetAttributeGUID(Element* element, const std::string& name, GUID* out);
    bool GetNodeAttribute(const std::string& path, const std::string& name, std::string* out);
    bool GetNodeAttributeUInt(const std::string& path, const std::string& name, uint32_t* out);
    bool GetNodeAttributeInt(const std::string& path, const std::string& name, int32_t* out);
    bool GetNodeAttributeUInt64(const std::string& path, const std::string& name, uint64_t* out);
    bool GetNodeAttributeGUID(const std::string& path, const std::string& name, GUID* out);
    // Clears the map and fills it with every attribute; false for null.
    bool GetAttributes(Element* element, std::map<std::string, std::string>* out);
    void DeleteAttribute(Element* element, const std::string& name);
    void DeleteAttribute(const std::string& path, const std::string& name);

    // Element texts: out emptied first; false for a missing element; true
    // with an empty value for an element without text. A signed value is
    // stored only when the text reads as a signed decimal.
    bool GetElementText(Element* element, std::string* out);
    bool GetElementUInt(Element* element, uint32_t* out);
    bool GetElementInt(Element* element, int32_t* out);
    bool GetElementUInt64(Element* element, uint64_t* out);
    bool GetElementGUID(Element* element, GUID* out);
    bool GetNodeText(const std::string& path, std::string* out);
    bool GetNodeUInt(const std::string& path, uint32_t* out);
    bool GetNodeInt(const std::string& path, int32_t* out);
    bool GetNodeUInt64(const std::string& path, uint64_t* out);
    bool GetNodeGUID(const std::string& path, GUID* out);
    bool GetChildNodeText(Element* start, const std::string& path, std::string* out);
    bool GetChildNodeUInt(Element* start, const std::string& path, uint32_t* out);
    bool GetChildNodeInt(Element* start, const std::string& path, int32_t* out);
    bool GetChildNodeUInt64(Element* start, const std::string& path, uint64_t* out);
    bool GetChildNodeGUID(Element* start, const std::string& path, GUID* out);

    // Lookups; null when nothing is found.
    Element* FindNode(const std::string& path);
    Element* FindChildNode(Element* start, const std::string& path);
    bool GetNodeName(Element* element, std::string* out);
    Element* FirstChild(Element* element);
    Element* NextSibling(Element* element);
    Element* NextSiblingNamed(Element* element, const std::string& name);
    // Child elements with the name (all of them for an empty name); 0 for a
    // missing element.
    int32_t CountChildren(const std::string& path, const std::string& name);
    int32_t CountChildren(Element* element, const std::string& name);

    // Removes the element with its subtree; null does nothing.
    void DeleteNode(const std::string& path);
    void DeleteElement(Element* element);
    // Removes every child of the element and returns it.
    Element* ClearNode(const std::string& path);
    Element* ClearElement(Element* element);

    // The element with its subtree printed (no declaration); false for a
    // missing element. ChildrenToString prints only its content.
    bool NodeToString(const std::string& path, std::string* out);
    bool ElementToString(Element* element, std::string* out);
    bool ChildrenToString(const std::string& path, std::string* out);
    bool ChildrenToString(Element* element, std::string* out);
    // Parses the text and appends deep copies of its top-level nodes as the
    // element's last children. A declaration in the text is skipped: inside
    // an element it would make the document ill-formed. False for a
    // missing element or a text that does not parse.
    bool MergeText(const std::string& path, const std::string& xml);
    bool MergeText(Element* element, const std::string& xml);
    // Appends a deep copy of every child of the source to the destination.
    static bool CopyChildren(Node* destination, const Node* source);

    // Parts between runs of separator characters: "" gives one empty part,
    // "/a" an empty part and a, "a/" and "a//" just a.
    static void Split(std::string text, std::string separators, std::vector<std::string>* out);

private:
    void InsertDefaultDeclaration();
    Element* MakeChain(Node* parent, const std::string& path, const std::string& text, bool cdata);

    tinyxml2::XMLDocument m_doc;
    std::string m_path;
    std::string m_text;
};
