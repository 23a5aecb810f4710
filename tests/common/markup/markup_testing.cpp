#include "tests/common/markup/markup_testing.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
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
            if (doc.R(first).prev != prev)
                bad(first, "first child's prev is not the last child");
        }
    } walker{*this, out, fail};
    walker.Level(0, 0);
    if (linkError)
        *linkError = error;
    return out.str();
}

::testing::AssertionResult IndexMatchesFreshParse(const TestDoc& doc) {
    std::string linkError;
    std::string kept = doc.Describe(&linkError);
    if (!linkError.empty())
        return ::testing::AssertionFailure() << linkError << "\n" << doc.Doc();
    if (doc.R(0).length != int(doc.Doc().size()))
        return ::testing::AssertionFailure() << "record 0 length " << doc.R(0).length << " for a text of "
                                             << doc.Doc().size() << " bytes";
    TestDoc fresh(doc.Doc());
    std::string parsed = fresh.Describe();
    if (kept != parsed)
        return ::testing::AssertionFailure() << "kept index:\n"
                                             << kept << "fresh parse:\n"
                                             << parsed << "text:\n"
                                             << doc.Doc();
    return ::testing::AssertionSuccess();
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "markup-test-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::string TempDir::File(const std::string& name, const std::string& contents) const {
    std::string p = m_path + "/" + name;
    std::ofstream(p, std::ios::binary) << contents;
    return p;
}

std::string RunPython(const std::vector<std::string>& args) {
    std::string cmd = "/usr/bin/python3";
    for (const std::string& a : args) {
        cmd += " '";
        for (char c : a)
            cmd += c == '\'' ? std::string("'\\''") : std::string(1, c);
        cmd += "'";
    }
    std::string out;
    if (std::FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
    int Pick(int n) { return int(m_rng() % unsigned(n)); }

    std::string Name() {
        static const char* const names[] = {"a", "item", "b_c", "d.e", "f-g", "Hh", "x1", "\xC3\xA9t\xC3\xA9", "z"};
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
        int attrs = Pick(4);
        static const char* const attrNames[] = {"k", "id", "v2", "n-m"};
        for (int i = 0; i < attrs; ++i) {
            std::string value = Text();
            out += std::string(" ") + attrNames[i] + (Pick(2) ? "=\"" + value + "\"" : "='" + value + "'");
        }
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
