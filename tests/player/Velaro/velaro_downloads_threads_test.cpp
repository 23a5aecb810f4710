// The download workers against the GUI thread (ThreadSanitizer runs these
// too): the lists they were started from are emptied and freed by the
// card-gone slot while they run, a second download is asked for meanwhile,
// and the download folder of the configuration says something else than
// the dialog's request.
#include "tests/player/Velaro/downloadtest.h"
#include "tests/player/Velaro/velarotest.h"

#include "common/env/inifile.h"
#include "platform/win/widetext.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using downloadtest::BoxScript;
using downloadtest::DialogDriver;
using downloadtest::FileNames;
using velarotest::Harness;

int Avis(const std::string& folder) {
    int n = 0;
    for (const std::string& name : FileNames(folder))
        n += testsupport::ReadFileText(folder + "/" + name).compare(0, 4, "RIFF") == 0;
    return n;
}

TEST(VelaroDownloadThreads, WorkersUseTheirCopies) {
    Harness h;
    const std::string card = h.Card();
    const uint64_t before = h.Fingerprint(card);
    testsupport::TempDir out("velaro-copies");
    EXPECT_EQ(h.Run([&](VelaroMain& w) {
                  VelaroExportAccess a(w);
                  {
                      SCOPED_TRACE("export of all, the card gone meanwhile");
                      a.ListRecordsV4(1);
                      const std::vector<RecordLogEntry> one = a.RecordsV4();
                      a.ListRecordsV4(3);
                      BoxScript boxes;
                      DialogDriver driver(QString::fromStdString(out.file("all")));
                      // The worker waits for the card before its first recording.
                      a.HoldCard();
                      a.DownloadAllVideo();
                      ASSERT_TRUE(a.Running());
                      a.CardGone();
                      a.ClearRecords();
                      // No second download starts meanwhile: no dialog, no worker.
                      a.ListRecordsV4(one);  // the gate is held: no search
                      a.DownloadVideo();
                      a.DownloadAllVideo();
                      a.SetTab(1);
                      a.ListMissingPictures(3);
                      a.DownloadPicAll();
                      a.DownloadOne();
                      EXPECT_EQ(driver.Dialogs(), 1);
                      a.FreeLists();
                      a.ClearRecords();
                      a.ReleaseCard();
                      ASSERT_TRUE(a.WaitIdle());
                      EXPECT_EQ(Avis(out.file("all/video")), 3);
                      EXPECT_EQ(boxes.Count("IDCS_DISK_FULL"), 0);
                  }
                  {
                      SCOPED_TRACE("save of all, the pictures freed meanwhile");
                      a.SetTab(1);
                      a.ListMissingPictures(20);
                      DialogDriver driver(QString::fromStdString(out.file("pictures")));
                      a.HoldCard();
                      a.DownloadPicAll();
                      ASSERT_TRUE(a.Running());
                      a.CardGone();
                      a.FreeLists();
                      a.ReleaseCard();
                      ASSERT_TRUE(a.WaitIdle());
                      // The card has none of them: nothing is written.
                      EXPECT_EQ(FileNames(out.file("pictures/picture")), std::vector<std::string>{});
                  }
                  {
                      SCOPED_TRACE("the configuration's overlay names another folder");
                      const std::wstring overlay = kyr::IniFile::userIni().localPath();
                      testsupport::WriteFileText(platform::WideToUtf8(overlay.c_str()),
                                                 "[CONFIG]\nDownloadDirectory=" + out.file("overlay") + "\n");
                      fs::create_directories(out.file("overlay/video"));
                      a.ListRecordsV4(2);
                      DialogDriver driver(QString::fromStdString(out.file("chosen")));
                      a.DownloadAllVideo();
                      ASSERT_TRUE(a.WaitIdle());
                      EXPECT_EQ(Avis(out.file("chosen/video")), 2);
                      EXPECT_EQ(FileNames(out.file("overlay/video")), std::vector<std::string>{});
                      std::remove(platform::WideToUtf8(overlay.c_str()).c_str());
                  }
              }),
              0);
    EXPECT_EQ(h.Fingerprint(card), before);
}

}  // namespace
