#include "store/TaskManager/TaskResultXml.h"

#include "common/text/guidtext.h"
#include "common/text/timevalue.h"

#include <cstdio>

TaskResultXml::TaskResultXml() {
    CXmlDocument::Element* response = m_doc.AddNode("response", "");
    m_doc.SetAttribute(response, "version", "1.0");
    m_doc.AddChildNode(response, "status", "success");
    m_content = m_doc.AddChildNode(response, "content", "");
    m_doc.SetAttribute(m_content, "type", "list");
}

void TaskResultXml::AddDay(uint32_t dayStart) {
    const CTimeValue day{static_cast<int64_t>(dayStart)};
    char text[32];
    std::snprintf(text, sizeof text, "%u-%02u-%02u", static_cast<unsigned>(day.GetYear()),
                  static_cast<unsigned>(day.GetMonth()), static_cast<unsigned>(day.GetDay()));
    m_doc.AddChildNode(m_content, "item", text);
}

void TaskResultXml::AddChannelListHead() { m_doc.AddChildNode(m_content, "itemType", ""); }

void TaskResultXml::AddChannel(const GUID& channel) {
    char text[kGuidTextSize];
    GUIDToString(&channel, text);
    m_doc.SetAttribute(m_doc.AddChildNode(m_content, "item", ""), "id", text);
}

int TaskTextBuffer::Hand(const std::string& text, void** data) {
    m_text.assign(text.size() + 1, '\0');
    text.copy(m_text.data(), text.size());
    *data = m_text.data();
    return static_cast<int>(text.size());
}
