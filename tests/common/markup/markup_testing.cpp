/*
 * Wraps IndexDifference as a gtest result and writes random documents from a seed. MakeDocument
 * hands the seed to a DocumentMaker, whose Element appends one element to the shared output string
 * and calls itself for the children. The choices all draw on one generator through Pick, so a seed
 * gives the same text each time; adding, dropping or reordering a draw changes what the seeds
 * yield.
 */
#include "tests/common/markup/markup_testing.h"

#include <random>

::testing::AssertionResult IndexMatchesFreshParse(const TestDoc& doc) {
    std::string difference = IndexDifference(doc);
    if (difference.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << difference;
}

namespace {

// A random well-formed document: names, attributes, text with references,
// non-ASCII characters, CDATA, comments and processing instructions.
class DocumentMaker {
public:
    explicit DocumentMaker(unsigned seed) : m_rng(seed) {}

    std::string Make() {
        std::string out;
        if (Pick(2))
            out += "<?xml version=\"1.0\"?>\n";
        if (Pick(3) == 0)
            out += "<!-- lead -->\n";
        Element(out, 0);
        if (Pick(3) == 0)
            out += "\n<!-- tail -->";
        return out;
    }

private:
    // Gives 0 to n - 1, so n must be above zero. The modulo is taken on unsigned values, which
    // keeps the result from turning negative.
    int Pick(int n) { return int(m_rng() % unsigned(n)); }

    std::string Name() {
        static const char* const names[] = {"a", "item", "b_c", "d.e", "f-g", "Hh", "x1", "\xC3\xA9t\xC3\xA9", "z"};
        // The argument must equal the number of names in the table, as the 13 in Text must equal
        // its number of pieces.
        return names[Pick(9)];
    }

    std::string Text() {
        static const char* const pieces[] = {"plain", "a&amp;b", "&lt;x&gt;", "&apos;&quot;", "caf\xC3\xA9",
                                             "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "&#233;", "&#x1F600;", "&#65;",
                                             " sp ", "2016-01-05", "1 2"};
        std::string t;
        int n = 1 + Pick(3);
        for (int i = 0; i < n; ++i)
            t += pieces[Pick(13)];
        return t;
    }

    void Element(std::string& out, int depth) {
        std::string name = Name();
        out += "<" + name;
        // At most three attributes, taken from the front of the table in order, so no name comes
        // twice in a tag, which XML forbids.
        int attrs = Pick(4);
        static const char* const attrNames[] = {"k", "id", "v2", "n-m"};
        for (int i = 0; i < attrs; ++i) {
            // No piece holds a raw quote, a '<' or a bare '&', so the value fits between either
            // kind of quotes.
            std::string value = Text();
            out += std::string(" ") + attrNames[i] + (Pick(2) ? "=\"" + value + "\"" : "='" + value + "'");
        }
        // Kind 0 is a leaf. From depth 5 on there is nothing else, which ends the recursion; above
        // that, one element in four is a leaf on average.
        int kind = depth >= 5 ? 0 : Pick(4);
        if (kind == 0 && Pick(3) == 0) {
            out += Pick(2) ? "/>" : " />";
            return;
        }
        out += ">";
        if (kind == 0) {
            // A leaf: text with CDATA sections, comments and processing
            // instructions between non-blank text runs.
            out += Text();
            int extra = Pick(3);
            for (int i = 0; i < extra; ++i) {
                int k = Pick(3);
                out += k == 0 ? "<![CDATA[<raw> & ]]>" : k == 1 ? "<!-- note -->" : "<?pi data?>";
                out += Text();
            }
        } else {
            int children = 1 + Pick(4);
            for (int i = 0; i < children; ++i) {
                if (Pick(2))
                    out += "\n" + std::string(size_t(depth + 1) * 2, ' ');
                Element(out, depth + 1);
            }
            if (Pick(2))
                out += "\n";
        }
        out += "</" + name + ">";
    }

    std::mt19937 m_rng;
};

}  // namespace

std::string MakeDocument(unsigned seed) {
    return DocumentMaker(seed).Make();
}
