// The event-type words: every row and boundary of the three tables, and
// the English texts of every key the program asks for (event words must be
// usable in file names).
#include "common/qt/languagemanager.h"
#include "player/Velaro/VelaroMain.h"
#include "tests/support/languagekeys.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// A null key becomes a readable word here, because building a std::string from a null pointer is
// undefined.
std::string key(const char* k) { return k ? k : "(none)"; }

// Codes are matched as whole values, not as sets of bits: 0x80 is the face word and 0x4 the motion
// word, yet 0x84, which holds both bits, gives IDCS_GENERAL.
TEST(EventTypeNames, RecordTypesAreWholeValues) {
    struct Row {
        uint32_t code;
        const char* key;
    } rows[] = {
        {0x0, "IDCS_GENERAL"}, {0x1, "IDCS_GENERAL"}, {0x2, "IDCS_GENERAL"}, {0x3, "IDCS_GENERAL"},
        {0x4, "IDCS_MONTION"}, {0x8, "IDCS_SENSOR"}, {0x80, "IDCS_TARGET_FACE"}, {0x84, "IDCS_GENERAL"},
        {0x100, "IDCS_GENERAL"}, {0x200, "IDCS_OSC"}, {0x400, "IDCS_TRIPWIRE"}, {0x800, "IDCS_AVD"},
        {0x1000, "IDCS_PERIMETER"}, {0x2000, "IDCS_EXCEPTION_CPC"}, {0x4000, "IDCS_EVENT"},
        {0x8000, "IDCS_EXCEPTION_CDD"}, {0x10000, "IDCS_PERIMETER_ENTER"}, {0x20000, "IDCS_PERIMETER_LEAVE"},
        {0x40000, "IDCS_EXCEPTION_PASSLINECOUNT"}, {0x80000, "IDCS_EXCEPTION_TRAFFIC"},
        {0x100000, "IDCS_TARGET_VEHICLE_SUCCESS"}, {0x200000, "IDCS_GENERAL"}, {0x400000, "IDCS_GENERAL"},
        {0x800000, "IDCS_EXCEPTION_PARK"}, {0x1000000, "IDCS_EXCEPTION_LOITER"}, {0x2000000, "IDCS_GENERAL"},
        {0xFFFFFFFF, "IDCS_GENERAL"},
    };
    for (const Row& r : rows) EXPECT_EQ(key(VelaroMain::RecEventTypeKey(r.code, false)), r.key) << std::hex << r.code;
}

// The same function with its second argument true. Matching is again by whole value: 1 and 2 have
// words of their own, but 3 falls to IDCS_GENERAL, and so does 0x80, which has the face word in
// the other layout.
TEST(EventTypeNames, OlderLayoutRecordTypes) {
    struct Row {
        uint32_t code;
        const char* key;
    } rows[] = {{0, nullptr}, {1, "IDCS_MANUAL"}, {2, "IDCS_SCHEDULE"}, {3, "IDCS_GENERAL"}, {4, "IDCS_MONTION"},
                {8, "IDCS_SENSOR"}, {0x80, "IDCS_GENERAL"}, {0xFFFFFFFF, "IDCS_GENERAL"}};
    // Both sides pass through key(), so the null row compares as "(none)" with "(none)", and a
    // real key returned for code 0 would fail.
    for (const Row& r : rows) EXPECT_EQ(key(VelaroMain::RecEventTypeKey(r.code, true)), key(r.key)) << r.code;
    // No word for code 0: an empty text, whatever the language file says.
    EXPECT_EQ(VelaroMain::GetRecEventTypeText(0, true), QString(""));
}

TEST(EventTypeNames, PictureTypes) {
    // Each run of codes with one word: first and last code of the run.
    struct Run {
        uint32_t first, last;
        const char* key;
    } runs[] = {
        {0, 0, "IDCS_GENERAL"}, {1, 1, "IDCS_MANUAL"}, {2, 2, "IDCS_ALARM"}, {3, 3, "IDCS_MONTION"},
        {4, 4, "IDCS_SENSOR"}, {5, 5, "IDCS_VLOSS"}, {6, 6, "IDCS_TRIPWIRE"}, {7, 7, "IDCS_PERIMETER"},
        {8, 8, "IDCS_OSC"}, {9, 9, "IDCS_AVD"}, {10, 10, "IDCS_EXCEPTION_CPC"}, {11, 11, "IDCS_GENERAL"},
        {12, 12, "IDCS_EVENT"}, {13, 13, "IDCS_EXCEPTION_CDD"}, {14, 15, "IDCS_TARGET_FACE"},
        {16, 16, "IDCS_TARGET_FACE_TARGET"}, {17, 18, "IDCS_TRIPWIRE"}, {19, 20, "IDCS_PERIMETER"},
        {21, 23, "IDCS_PERIMETER_ENTER"}, {24, 26, "IDCS_PERIMETER_LEAVE"}, {27, 29, "IDCS_EXCEPTION_PASSLINECOUNT"},
        {30, 32, "IDCS_EXCEPTION_TRAFFIC"}, {33, 34, "IDCS_TARGET_VEHICLE_SUCCESS"},
        {35, 35, "IDCS_TARGET_VEHICLE_TARGET"}, {36, 42, "IDCS_GENERAL"}, {43, 45, "IDCS_EXCEPTION_PARK"},
        {46, 48, "IDCS_EXCEPTION_LOITER"}, {49, 49, "IDCS_GENERAL"}, {255, 255, "IDCS_GENERAL"},
        {0xFFFFFFFF, 0xFFFFFFFF, "IDCS_GENERAL"},
    };
    // Checks the two ends of each run, where an off-by-one in the table would show: {21, 23} tests
    // 21 and 23, next to 20 and 24 from the neighbouring runs. A run of one code is simply tested
    // twice.
    for (const Run& r : runs)
        for (uint32_t code : {r.first, r.last}) EXPECT_EQ(key(VelaroMain::PicEventTypeKey(code)), r.key) << code;
}

// Loads the English texts into the shared language manager before each test and unloads them after
// it, so no test depends on what another one left loaded.
class EnglishTexts : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so a missing language file is
        // reported once here and not as a failure for each key.
        ASSERT_TRUE(language.load(1033, QString(VELARO_SOURCE_DIR) + "/player", "English (United States).ini"));
    }
    void TearDown() override { language.unload(); }
    kyr::LanguageManager& language = kyr::LanguageManager::instance();
};

// Every key the program's sources ask for has an English text.
TEST_F(EnglishTexts, EveryKeyOfTheProgramHasOne) {
    const std::set<std::string> keys = testsupport::LanguageKeysIn(QString(VELARO_SOURCE_DIR) + "/player/Velaro");
    // A floor on the number of keys found: with an empty set the loop below would check nothing
    // and still pass.
    EXPECT_GE(keys.size(), 60u);
    // Trimming makes a text of blanks count as missing.
    for (const std::string& k : keys) EXPECT_FALSE(language.text(k.c_str()).trimmed().isEmpty()) << k;
}

// Event words become parts of exported file names.
TEST_F(EnglishTexts, EventWordsAreFileNameSafe) {
    // Many codes share a word such as IDCS_GENERAL; the set keeps each key once.
    std::set<std::string> keys;
    for (uint32_t code = 0; code <= 49; ++code) keys.insert(VelaroMain::PicEventTypeKey(code));
    // The unsigned 1u keeps the shift by 31 well defined.
    for (int bit = 0; bit < 32; ++bit) keys.insert(VelaroMain::RecEventTypeKey(1u << bit, false));
    // Code 0 is left out because its key is null in this layout and could not be turned into a
    // std::string.
    for (uint32_t code : {1u, 2u, 4u, 8u}) keys.insert(VelaroMain::RecEventTypeKey(code, true));
    // These four keys are in none of the tables above, so the loops cannot reach them and they are
    // added by hand.
    for (const char* k : {"IDCS_TRIPWIRE_TARGET", "IDCS_PERIMETER_TARGET", "IDCS_PERIMETER_ENTER_TARGET",
                          "IDCS_PERIMETER_LEAVE_TARGET"})
        keys.insert(k);
    for (const std::string& k : keys) {
        const QString word = language.text(k.c_str());
        EXPECT_FALSE(word.isEmpty()) << k;
        EXPECT_FALSE(word.contains('/') || word.contains('\\') || word.contains(':')) << k;
    }
    // Through the functions the exports and lists use.
    EXPECT_EQ(VelaroMain::GetRecEventTypeText(0x80, false), language.text("IDCS_TARGET_FACE"));
    EXPECT_EQ(VelaroMain::GetRecEventTypeText(0x100000, false), language.text("IDCS_TARGET_VEHICLE_SUCCESS"));
    EXPECT_EQ(VelaroMain::GetPicEventTypeText(35), language.text("IDCS_TARGET_VEHICLE_TARGET"));
}

TEST_F(EnglishTexts, ProgressTextTakesBothNumbers) {
    // QString::arg fills the lowest-numbered marker left, so 3 goes to %1 and 7 to %2. Without
    // both markers one number would have no place in the text.
    const QString text = language.text("IDS_DOWNLOADING_VIDEO_LIST");
    EXPECT_TRUE(text.contains("%1") && text.contains("%2")) << text.toStdString();
    EXPECT_NE(text.arg(3).arg(7).indexOf('3'), -1);
}

}  // namespace
