/*
 * Turns an element index into text, so that two indexes can be compared as strings. Describe
 * follows the child and next links down from record 0, has RecordText write a line per element and
 * keeps the first broken link it meets. IndexDifference calls it for the given document and for a
 * new parse of the same text, but compares the two only after the links and the length of record 0
 * have held up.
 */
#include "tests/common/markup/markup_records.h"

#include <sstream>

std::string TestDoc::RecordText(int i) const {
    const ElemRecord& e = Rec(i);
    std::ostringstream out;
    out << e.start << "," << e.length << "," << e.startTagLen << "," << e.endTagLen << ",L" << e.Level();
    if (e.Has(ELEM_FIRST_CHILD))
        out << ",first";
    if (e.Has(ELEM_NO_END_TAG))
        out << ",noend";
    return out.str();
}

std::string TestDoc::Describe(std::string* linkError) const {
    std::ostringstream out;
    std::string error;
    // Only the first problem is kept; the walk goes on after it, and later ones are often its
    // consequences.
    auto fail = [&](int r, const char* what) {
        if (error.empty())
            error = "record " + std::to_string(r) + ": " + what;
    };
    struct Walker {
        const TestDoc& doc;
        std::ostringstream& out;
        decltype(fail)& bad;
        void Level(int parent, int depth) {
            int first = doc.R(parent).child;
            if (!first)
                return;
            int prev = 0, c = first, count = 0;
            for (; c; prev = c, c = doc.R(c).next) {
                // A next chain that leads back into itself would never end, so the count gives up
                // on this level.
                if (++count > 10000000)
                    return bad(parent, "sibling loop");
                const ElemRecord& e = doc.R(c);
                if (e.parent != parent)
                    bad(c, "parent link");
                if (e.Has(ELEM_RELEASED))
                    bad(c, "released record in the tree");
                if (c == first ? !e.Has(ELEM_FIRST_CHILD) : e.Has(ELEM_FIRST_CHILD))
                    bad(c, "first-child flag");
                if (c != first && e.prev != prev)
                    bad(c, "prev link");
                out << depth << ":" << doc.RecordText(c) << "\n";
                Level(c, depth + 1);
            }
            // The sibling list is a ring backwards only: the last child's next is 0, but the first
            // child's prev is the last child. An only child therefore has its own number as prev.
            if (doc.R(first).prev != prev)
                bad(first, "first child's prev is not the last child");
        }
    } walker{*this, out, fail};
    walker.Level(0, 0);
    if (linkError)
        *linkError = error;
    return out.str();
}

std::string IndexDifference(const TestDoc& doc) {
    std::string linkError;
    std::string kept = doc.Describe(&linkError);
    if (!linkError.empty())
        return linkError + "\n" + doc.Doc();
    // Describe begins with the children of record 0 and prints nothing about record 0 itself, so
    // its length is compared here.
    if (doc.R(0).length != int(doc.Doc().size()))
        return "record 0 length " + std::to_string(doc.R(0).length) + " for a text of " +
               std::to_string(doc.Doc().size()) + " bytes";
    TestDoc fresh(doc.Doc());
    std::string parsed = fresh.Describe();
    if (kept != parsed)
        return "kept index:\n" + kept + "fresh parse:\n" + parsed + "text:\n" + doc.Doc();
    return std::string();
}
