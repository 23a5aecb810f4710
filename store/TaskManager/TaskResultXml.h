// The short XML text that the date, channel and tag searches hand out in
// place of fixed-size records:
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <response version="1.0"><status>success</status>
//   <content type="list"> the list </content></response>
//
// printed with one tab per nesting level. Every element is made with a
// text child, empty where it holds nothing, and callers were given the
// layout that makes: no line break before an element that follows a text
// (so "<status>" follows "<response ...>" after a tab on the same line),
// the indent still in front of it, and an empty element printed as a start
// and an end tag. The tinyxml2 printer under CXmlDocument::ToString indents
// with spaces and drops the indent after a text, so these texts are printed
// by a printer of their own (declaration, elements and texts are all they
// hold).
#pragma once

#include "common/xml/xmldocument.h"
#include "platform/win/wintypes.h"

#include <cstdint>
#include <string>
#include <vector>

class TaskResultXml {
public:
    // The declaration, "response" with its "status" and an empty "content".
    TaskResultXml();
    TaskResultXml(const TaskResultXml&) = delete;
    TaskResultXml& operator=(const TaskResultXml&) = delete;

    // One "item" whose text is the local calendar date of the time,
    // "%u-%02u-%02u" (year, month, day).
    void AddDay(uint32_t dayStart);
    // The empty "itemType" that heads a channel list.
    void AddChannelListHead();
    // One empty "item" with the attribute "id" = the channel's GUID text.
    void AddChannel(const GUID& channel);

    CXmlDocument& Document() { return m_doc; }
    CXmlDocument::Element* Content() { return m_content; }
    // The printed text; valid until the next call or the object's end.
    const std::string& ToString();

private:
    CXmlDocument m_doc;
    std::string m_text;
    CXmlDocument::Element* m_content;
};

// The one buffer a task hands its result text out of: each text replaces
// the one before, NUL-terminated, valid until the next text or the task's
// end.
class TaskTextBuffer {
public:
    // *data = the copy; its length without the NUL.
    int Hand(const std::string& text, void** data);

private:
    std::vector<char> m_text;
};
