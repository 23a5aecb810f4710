// The language texts over fixture language folders: how the language and its
// file are chosen, the search folders, and how Qt's INI format gives the
// texts back (commas, quotes, [General], letter case, UTF-8 from Python).
#include "common/qt/languagemanager.h"
#include "common/qt/translator.h"
#include "platform/log/ILog.h"
#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdlib>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using kyr::LanguageManager;

namespace {

// A folder holding "language/" with an index and language files.
class LanguageFolder {
public:
    LanguageFolder() { QDir().mkpath(QString::fromStdString(lang())); }
    std::string path() const { return m_dir.path(); }
    std::string lang() const { return m_dir.path() + "/language"; }
    void file(const std::string& name, const std::string& text) const {
        testsupport::WriteFileText(lang() + "/" + name, text);
    }
    void standardFiles(const std::string& generalSection = "[%General]\nLanguageId=") const {
        file("LanguageIndex.ini", generalSection + "\n[languages]\n0x0409=English (United States)\n"
                                                   "0x0804=Chinese\n0x0419=Russian\n");
        file("English (United States).ini", "[text]\nIDS_HELLO=Hello\n");
        file("Chinese.ini", "[text]\nIDS_HELLO=Ni hao\n");
        file("Russian.ini", "[text]\nIDS_HELLO=Privet\n");
    }

private:
    testsupport::TempDir m_dir{"velaro-lang"};
};

std::string str(const QString& s) { return s.toStdString(); }

}  // namespace

TEST(LanguageTexts, BeforeLoadTextsAreTheirKeys) {
    LanguageManager m;
    EXPECT_EQ(str(m.text("IDS_APP_RUNNING")), "IDS_APP_RUNNING");
    EXPECT_EQ(str(m.text("")), "");
    EXPECT_EQ(str(m.text(nullptr)), "");
    EXPECT_EQ(m.languageId(), 1033);
    EXPECT_EQ(&LanguageManager::instance(), &LanguageManager::instance());
}

TEST(LanguageTexts, TheLanguageComesFromTheArgumentThenTheIndex) {
    struct Case {
        const char* general;  // the index's LanguageId section
        int argument;
        int id;
        const char* hello;
    } cases[] = {
        {"[%General]\nLanguageId=0x419", 2052, 2052, "Ni hao"},  // the argument wins over the index
        {"[%General]\nLanguageId=0x419", -1, 1049, "Privet"},
        {"[%General]\nLanguageId= 0X419 ", 0, 1049, "Privet"},
        {"[%General]\nLanguageId=2052", -1, 2052, "Ni hao"},
        {"[General]\nLanguageId=0x419", -1, 1049, "Privet"},     // top-level keys mean the same
        {"[%General]\nLanguageId=zz", -1, 0, "Hello"},           // no number: id 0, no file, English
        {"[%General]\nLanguageId=0x411", -1, 1041, "Hello"},     // no file listed: English
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.general);
        LanguageFolder f;
        f.standardFiles(c.general);
        LanguageManager m;
        ASSERT_TRUE(m.load(c.argument, QString::fromStdString(f.path()), QString()));
        EXPECT_EQ(m.languageId(), c.id);
        EXPECT_EQ(str(m.text("IDS_HELLO")), c.hello);
    }
}

TEST(LanguageTexts, AFileNameIsFoundWithOrWithoutItsExtension) {
    LanguageFolder f;
    f.standardFiles();
    f.file("Upper.INI", "[text]\nIDS_HELLO=upper\n");
    struct Case {
        const char* name;
        const char* hello;
    } cases[] = {{"Russian", "Privet"}, {"Russian.ini", "Privet"}, {"Upper.INI", "upper"}, {"Upper", "Hello"}};
    for (const auto& c : cases) {
        LanguageManager m;
        ASSERT_TRUE(m.load(2052, QString::fromStdString(f.path()), QString::fromLatin1(c.name)));
        EXPECT_EQ(str(m.text("IDS_HELLO")), c.hello) << c.name;
    }
}

// Without an id and without an index entry the system locale decides; each
// locale is tried in a fresh process, where Qt reads it from LC_ALL.
TEST(LanguageTexts, WithoutIdTheLocaleDecides) {
    struct Case {
        const char* locale;
        int id;
    } cases[] = {{"ru_RU.UTF-8", 1049}, {"de_DE.UTF-8", 1033}, {"zh_CN.UTF-8", 2052},
                 {"zh_HK.UTF-8", 1028}, {"zh_SG.UTF-8", 1028}, {"en_US.UTF-8", 1033}};
    LanguageFolder f;
    f.standardFiles("");
    const char* old = std::getenv("LC_ALL");
    std::string saved = old ? old : "";
    for (const auto& c : cases) {
        ::setenv("LC_ALL", c.locale, 1);
        EXPECT_EXIT(
            {
                LanguageManager m;
                m.load(0, QString::fromStdString(f.path()), QString());
                const bool ok = m.languageId() == c.id;
                // The child runs the test afresh and made a folder of its
                // own, which std::exit would leave behind.
                std::error_code ec;
                std::filesystem::remove_all(f.path(), ec);
                std::exit(ok ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << c.locale;
    }
    if (old)
        ::setenv("LC_ALL", saved.c_str(), 1);
    else
        ::unsetenv("LC_ALL");
}

TEST(LanguageTexts, NoLanguageFileAtAllGivesEmptyTextsAndAWarning) {
    testsupport::TempDir logs("velaro-lang-log");
    std::wstring logFolder(logs.path().begin(), logs.path().end());
    ASSERT_TRUE(GetLogInstance()->SetLogPath(logFolder.c_str()));
    LanguageFolder f;  // an empty language folder
    LanguageManager m;
    EXPECT_TRUE(m.load(-1, QString::fromStdString(f.path()), QString()));
    EXPECT_EQ(str(m.text("IDS_HELLO")), "");  // a file object exists: not the key
    auto files = testsupport::FilesIn(logs.path(), ".log");
    ASSERT_EQ(files.size(), 1u);
    std::string all;
    for (const auto& line : testsupport::ReadLines(files[0])) all += line + "\n";
    EXPECT_NE(all.find("no language file found"), std::string::npos) << all;
    m.unload();
    EXPECT_EQ(str(m.text("IDS_HELLO")), "IDS_HELLO");
}

TEST(LanguageTexts, SearchFoldersAndFileLookup) {
    LanguageFolder first, second;
    first.file("only-first.ini", "");
    second.file("only-first.ini", "");
    second.file("only-second.ini", "");
    LanguageManager m;
    QString a = QString::fromStdString(first.lang()), b = QString::fromStdString(second.lang());
    EXPECT_TRUE(m.addSearchPath(a));
    EXPECT_TRUE(m.addSearchPath(b));
    EXPECT_TRUE(m.addSearchPath(a));  // listed once
    EXPECT_EQ(m.searchPaths(), QStringList({a, b}));
    EXPECT_EQ(m.findFile("only-first.ini"), a + "/only-first.ini");  // the first folder wins
    EXPECT_EQ(m.findFile("only-second.ini"), b + "/only-second.ini");
    EXPECT_EQ(m.findFile("missing.ini"), QString(":missing.ini"));
    EXPECT_EQ(m.findFile(""), QString(""));
    EXPECT_EQ(m.findFile(b + "/../x.ini"), QString::fromStdString(second.path()) + "/x.ini");  // absolute: as is
    m.removeSearchPath(a);
    EXPECT_EQ(m.searchPaths(), QStringList({b}));
    EXPECT_EQ(m.findFile("only-first.ini"), b + "/only-first.ini");
    // A relative folder is taken from the application's folder.
    QString app = QCoreApplication::applicationDirPath();
    EXPECT_EQ(LanguageManager::absolutePath("sub/dir"), app + "/sub/dir");
    EXPECT_EQ(m.findFolder("no-such-folder"), app + "/no-such-folder");
    EXPECT_EQ(m.findFolder("."), b);
}

// The rules of Qt's INI format that decide how a text must be written to
// come back as written.
TEST(LanguageTexts, TextsReadBackAsWritten) {
    LanguageFolder f;
    f.file("Test.ini",
           "[text]\n"
           "IDS_QUOTED=\"Hello, world; again\"\n"
           "IDS_PLAIN_COMMA=Hello, world\n"
           "IDS_SEMICOLON_UNQUOTED=before ; after\n"
           "IDS_BLANKS=\"  padded  \"\n"
           "IDS_ESCAPED=\"say \\\"hi\\\" \\\\ done\"\n"
           "IDS_PERCENT=100% of %1\n"
           "IDS_EQUALS=a=b\n"
           "ids_lower=lower case key\n"
           "IDS_Mixed=exact\n"
           "IDS_MIXED=other\n"
           "IDS_EMPTY=\n");
    LanguageManager m;
    ASSERT_TRUE(m.load(1033, QString::fromStdString(f.path()), "Test"));
    struct Case {
        const char* key;
        const char* text;
    } cases[] = {
        {"IDS_QUOTED", "Hello, world; again"},
        {"IDS_PLAIN_COMMA", "Hello, world"},        // read as a list, joined by ", "
        {"IDS_SEMICOLON_UNQUOTED", "before"},       // ';' starts a comment
        {"IDS_BLANKS", "  padded  "},
        {"IDS_ESCAPED", "say \"hi\" \\ done"},
        {"IDS_PERCENT", "100% of %1"},
        {"IDS_EQUALS", "a=b"},
        {"IDS_LOWER", "lower case key"},            // letter case of keys ignored when nothing matches exactly
        {"IDS_Mixed", "exact"},
        {"IDS_MIXED", "other"},
        {"IDS_EMPTY", ""},
        {"IDS_MISSING", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(str(m.text(c.key)), c.text) << c.key;
}

// UTF-8 texts made by Python's encoder come back as the same code points.
TEST(LanguageTexts, NonAsciiLanguage) {
    LanguageFolder f;
    f.standardFiles();
    int status = -1;
    testsupport::RunPythonProgram("import sys\n"
                                  "open(sys.argv[1], 'w', encoding='utf-8').write(\n"
                                  "    '[text]\\nIDS_HELLO=\\u4f60\\u597d\\n'\n"
                                  "    'IDS_QUESTION=\"\\u771f\\u7684\\uff0c\\u5417?\"\\n'\n"
                                  "    'IDS_EMOJI=\\U0001F600\\n')\n",
                                  {f.lang() + "/Chinese.ini"}, &status);
    ASSERT_EQ(status, 0);
    LanguageManager m;
    ASSERT_TRUE(m.load(2052, QString::fromStdString(f.path()), QString()));
    EXPECT_EQ(m.text("IDS_HELLO"), QString::fromUcs4(U"\u4f60\u597d"));
    EXPECT_EQ(m.text("IDS_QUESTION"), QString::fromUcs4(U"\u771f\u7684\uff0c\u5417?"));
    EXPECT_EQ(m.text("IDS_EMOJI"), QString::fromUcs4(U"\U0001F600"));
}

TEST(LanguageTexts, TranslatorWithoutFile) {
    kyr::Translator t;
    EXPECT_FALSE(t.load("/nonexistent.ini"));
    EXPECT_EQ(t.translate("Ctx", "Source"), QString("Source"));
    EXPECT_EQ(t.translate("Ctx", ""), QString(""));
    EXPECT_EQ(t.translate(nullptr, nullptr), QString(""));
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    return RUN_ALL_TESTS();
}
