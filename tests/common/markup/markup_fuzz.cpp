// Fuzz target for the markup document: parses any bytes, walks every element
// and node with the queries, and, for a well-formed document, inserts it into
// itself, edits it, and checks that the kept index equals a fresh parse.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/common/markup/markup_records.h"

namespace {

void Check(const TestDoc& doc, const char* step) {
    std::string difference = IndexDifference(doc);
    if (!difference.empty()) {
        std::fprintf(stderr, "index differs after %s:\n%s\n", step, difference.c_str());
        std::abort();
    }
}

// Every element name reads the same to the parser and to the name and
// attribute scanners. They differ for names holding characters outside XML
// names ('?', '!', '=', '<', '\\'); edits on such elements may write text that
// parses differently, so the index checks are left out for them.
bool NamesReadAlike(const TestDoc& doc) {
    for (int r = 1; r < doc.FreeRecord(); ++r) {
        if (doc.R(r).Has(ELEM_RELEASED))
            continue;
        NodeToken token(doc.Doc().data(), int(doc.Doc().size()), doc.R(r).start, 0);
        NodeInfo tag;
        TestDoc::ScanNode(token, tag);
        token.next = doc.R(r).start + 1;
        TestDoc::ScanName(token);
        if (tag.text != token.Text())
            return false;
    }
    return true;
}

void Query(TestDoc& doc) {
    doc.GetData();
    doc.GetNodeName();
    doc.GetAttribValue("a");
    for (int i = 0; i < 4 && !doc.GetNthAttribName(i).empty(); ++i)
        doc.GetAttribValue(doc.GetNthAttribName(i).c_str());
    doc.BuildElemPath(doc.Main());
    doc.GetInnerMarkup(doc.Main());
    doc.GetElemMarkup(doc.Main());
    doc.GetDataDecoded();
}

void Walk(TestDoc& doc, int depth) {
    while (doc.FindElem()) {
        Query(doc);
        if (depth < 64 && doc.IntoElem()) {
            Walk(doc, depth + 1);
            doc.OutOfElem();
        }
    }
    // The nodes of the level, from its start.
    doc.FindElemFromStart();
    int guard = 0;
    while (doc.FindNextNode() && ++guard < 10000)
        Query(doc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 16))
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    TestDoc doc(text);
    Walk(doc, 0);

    std::vector<uint8_t> out(size + 1);
    CBase64Coder().Decode(text.data(), int(size), out.data(), out.size());
    CMarkupDoc::UnescapeMarkup(text.data(), int(size));

    TestDoc fresh(text);
    // Ill-formed markup is inserted as it stands (and reported by a false
    // result); a fresh parse may then read it differently, so the checks
    // stop there.
    if (fresh.IsDocWellFormed() && NamesReadAlike(fresh) && fresh.FindElem() &&
        fresh.AddMarkup(text.c_str(), MNF_CHILD)) {
        Check(fresh, "AddMarkup");
        if (fresh.FindChild()) {
            fresh.DeleteChildElem();
            Check(fresh, "DeleteChildElem");
        }
        fresh.InsertElem("fz", text.c_str(), MNF_CHILD);
        Check(fresh, "InsertElem");
        fresh.SetDataText(text.c_str());
        Check(fresh, "SetDataText");
        Walk(fresh, 0);
    }

    // Edits whose result may parse differently on inputs outside XML (an
    // attribute search stops at a '/' or '?' inside a tag): run for memory
    // safety only.
    TestDoc edited(text);
    if (edited.FindElem()) {
        edited.SetAttribValue("fz", text.c_str());
        edited.InsertNode(MNT_COMMENT, "c");
        edited.DeleteNode();
        edited.FindNextNode();
        edited.SetDataText("d");
        edited.ReplaceElemContent(text.c_str());
        edited.DeleteElem();
        Walk(edited, 0);
    }
    return 0;
}
