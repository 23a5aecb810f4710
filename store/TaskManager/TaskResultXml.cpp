/*
 * Builds the XML answer of a search in memory and prints it in a fixed tabbed layout. The
 * constructor makes the frame, the Add calls append under m_content, and ToString walks the
 * document with a ResultPrinter, which tinyxml2 calls in document order. TaskTextBuffer keeps its
 * own copy of a text, so what it hands out does not depend on the document.
 */
#include "store/TaskManager/TaskResultXml.h"

#include "common/text/guidtext.h"
#include "common/text/timevalue.h"

#include <cstdio>

namespace {

// The result-text layout (see the header): a line break before an element
// or an end tag unless a text came before it in the element around it, a
// tab per nesting level in front of every element, the five XML entities in
// attribute values and &, < and > in texts, as tinyxml2 escapes them.
class ResultPrinter : public tinyxml2::XMLVisitor {
public:
    bool Visit(const tinyxml2::XMLDeclaration& declaration) override {
        seal();
        if (m_textDepth < 0 && !m_first) m_out += '\n';
        indent();
        m_first = false;
        m_out.append("<?").append(declaration.Value()).append("?>");
        return true;
    }
    // The start tag is left without its '>' so that VisitExit can still turn it into an empty tag;
    // seal adds it once a child follows. The first item after the empty text of "content" stays on
    // that line behind two tabs, the second begins a new line.
    bool VisitEnter(const tinyxml2::XMLElement& element, const tinyxml2::XMLAttribute* attribute) override {
        seal();
        if (m_textDepth < 0 && !m_first) m_out += '\n';
        indent();
        m_first = false;
        m_out.append("<").append(element.Name());
        for (; attribute; attribute = attribute->Next()) {
            m_out.append(" ").append(attribute->Name()).append("=\"");
            escape(attribute->Value(), true);
            m_out += '"';
        }
        m_open = true;
        ++m_depth;
        return true;
    }
    bool VisitExit(const tinyxml2::XMLElement& element) override {
        --m_depth;
        if (m_open) {
            m_out += "/>";
        } else {
            if (m_textDepth < 0) {
                m_out += '\n';
                indent();
            }
            m_out.append("</").append(element.Name()).append(">");
        }
        // Only the element holding the text ends its effect: leaving "status" (level 1,
        // m_textDepth 1) puts back -1, so "content" begins a new line.
        if (m_textDepth == m_depth) m_textDepth = -1;
        if (m_depth == 0) m_out += '\n';
        m_open = false;
        return true;
    }
    bool Visit(const tinyxml2::XMLText& text) override {
        seal();
        // m_depth already counts the element around the text, so its own level is one less. An
        // empty text sets this too.
        m_textDepth = m_depth - 1;
        if (text.CData()) {
            m_out.append("<![CDATA[").append(text.Value()).append("]]>");
        } else {
            escape(text.Value(), false);
        }
        return true;
    }
    const std::string& Text() const { return m_out; }

private:
    void seal() {
        if (m_open) m_out += '>';
        m_open = false;
    }
    void indent() { m_out.append(static_cast<size_t>(m_depth), '\t'); }
    void escape(const char* text, bool attribute) {
        for (; *text; ++text) {
            switch (*text) {
            case '&': m_out += "&amp;"; break;
            case '<': m_out += "&lt;"; break;
            case '>': m_out += "&gt;"; break;
            case '"': m_out += attribute ? "&quot;" : "\""; break;
            case '\'': m_out += attribute ? "&apos;" : "'"; break;
            default: m_out += *text;
            }
        }
    }

    std::string m_out;
    int m_depth = 0;
    int m_textDepth = -1;
    bool m_first = true;
    bool m_open = false;
};

}  // namespace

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

// Each call prints the whole document anew, so later additions show up. The printer ends with the
// call, hence the copy in m_text.
const std::string& TaskResultXml::ToString() {
    ResultPrinter printer;
    m_content->GetDocument()->Accept(&printer);
    m_text = printer.Text();
    return m_text;
}

int TaskTextBuffer::Hand(const std::string& text, void** data) {
    // One zero byte more than the text ends it: "abc" takes 4 bytes and returns 3, and an empty
    // text still gives a valid pointer.
    m_text.assign(text.size() + 1, '\0');
    text.copy(m_text.data(), text.size());
    *data = m_text.data();
    return static_cast<int>(text.size());
}
