// The language texts are read once, at load: a change to the file after
// that shows only at the next load, and threads may look texts up at once
// (the export threads name their files with them) - ThreadSanitizer sees
// whether any lookup still touches a shared settings object.
#include "common/qt/languagemanager.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

#include <QDir>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(LanguageTextsOnce, ReadAtLoadAndSharedByThreads) {
    testsupport::TempDir dir("velaro-lang-threads");
    QDir().mkpath(QString::fromStdString(dir.file("language")));
    const std::string file = dir.file("language/Words.ini");
    testsupport::WriteFileText(file, "[text]\nIDCS_GENERAL=General\nIDCS_Mixed=Mixed, case\nidcs_mixed=later\n");
    kyr::LanguageManager m;
    ASSERT_TRUE(m.load(1033, QString::fromStdString(dir.path()), "Words"));
    testsupport::WriteFileText(file, "[text]\nIDCS_GENERAL=Changed\n");
    EXPECT_EQ(m.text("IDCS_GENERAL").toStdString(), "General");

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&m, &wrong] {
            for (int i = 0; i < 2000; ++i) {
                if (m.text("IDCS_GENERAL") != QLatin1String("General")) ++wrong;
                // Exact spelling first, then any spelling (the first key of
                // the file's sorted keys); a list comes joined.
                if (m.text("IDCS_Mixed") != QLatin1String("Mixed, case")) ++wrong;
                if (m.text("IDCS_MIXED") != QLatin1String("Mixed, case")) ++wrong;
                if (m.text("idcs_mixed") != QLatin1String("later")) ++wrong;
                if (!m.text("IDCS_NONE").isEmpty()) ++wrong;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);

    ASSERT_TRUE(m.load(1033, QString::fromStdString(dir.path()), "Words"));
    EXPECT_EQ(m.text("IDCS_GENERAL").toStdString(), "Changed");
    EXPECT_EQ(m.text("IDCS_Mixed").toStdString(), "");
    m.unload();
    EXPECT_EQ(m.text("IDCS_GENERAL").toStdString(), "IDCS_GENERAL");
}

}  // namespace
