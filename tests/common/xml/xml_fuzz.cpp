// Feeds outside text to the document: parsing, lookups, typed reads,
// printing, subtree texts and merging must neither crash nor leak.
#include "common/xml/xmldocument.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The copy gives the input a terminating zero, which the fuzzer's raw buffer does not have.
    const std::string text(reinterpret_cast<const char*>(data), size);
    CXmlDocument doc(text.c_str(), static_cast<int32_t>(text.size()));
    // Null when the input does not parse. FirstChild then returns null as well, the loop is
    // skipped, and the calls below exercise the null element.
    CXmlDocument::Element* root = doc.GetRootElement();
    uint32_t u = 0;
    uint64_t l = 0;
    int32_t i = 0;
    GUID g{};
    std::string s;
    for (CXmlDocument::Element* e = doc.FirstChild(root); e; e = doc.NextSibling(e)) {
        doc.GetElementUInt(e, &u);
        doc.GetElementUInt64(e, &l);
        doc.GetElementInt(e, &i);
        doc.GetElementGUID(e, &g);
        doc.GetAttributeUInt(e, "id", &u);
        doc.GetAttributeGUID(e, "id", &g);
        doc.ElementToString(e, &s);
    }
    doc.FindNode("CorvaneConfig/AVPParamer");
    doc.GetChildNodeUInt(root, "MaxWriteBlockNumber", &u);
    doc.ChildrenToString(root, &s);
    // Comes after the reads because it changes the tree: a text that parses is added beneath its
    // own root.
    doc.MergeText(root, text);
    doc.ToString();
    return 0;
}
