// The fixture of the store-client tests on card images: a card built by the
// card builder (tests/tools/cardbuild.py) in a temporary folder, its
// manifest, and a drive table that shows the image as drive E, as the player
// reaches a card.
#pragma once

#include <gtest/gtest.h>

#include "player/Common/sdcard/sdcard.h"
#include "tests/support/command.h"
#include "tests/support/imagefiles.h"
#include "tests/support/tempdir.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <vector>

namespace sdcardtest {

class SdcardCard : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        setenv("HOME", dir.path().c_str(), 1);   // the per-user ini
    }

    // Builds a card image with the builder's extra arguments (a 2 GiB disk
    // unless they give another); the manifest goes to <name>.json.
    std::string build(const std::string& name, const std::vector<std::string>& extra) {
        std::string image = dir.file(name);
        std::vector<std::string> args{testsupport::TestTool("cardbuild.py"), "card", image, "--disk-size", "2G",
                                      "--settings", "player", "--manifest", dir.file(name + ".json")};
        args.insert(args.end(), extra.begin(), extra.end());
        int code = -1;
        testsupport::RunPython(args, &code);
        EXPECT_EQ(code, 0);
        return image;
    }

    // Builds the cards {name, extra arguments} side by side (as build does
    // one); false when a build failed.
    bool buildAll(const std::vector<std::pair<std::string, std::vector<std::string>>>& cards) {
        std::string script;
        for (const auto& c : cards) {
            std::vector<std::string> args{testsupport::TestTool("cardbuild.py"), "card", dir.file(c.first),
                                          "--disk-size", "2G", "--settings", "player", "--manifest",
                                          dir.file(c.first + ".json")};
            args.insert(args.end(), c.second.begin(), c.second.end());
            script += testsupport::PythonCommand(args) + " >/dev/null & ";
        }
        // Each build's status: wait on every job, fail if any failed.
        script = "fail=0; " + script + "for j in $(jobs -p); do wait $j || fail=1; done; exit $fail";
        int code = -1;
        testsupport::RunCommand("bash -c " + testsupport::Quote(script), &code);
        return code == 0;
    }

    // Values of the card's manifest at dotted paths ("card.data_guid",
    // "card.accepted_guids.0"), in the order asked.
    std::vector<std::string> getAll(const std::string& name, const std::vector<std::string>& keys) {
        std::vector<std::string> args{dir.file(name + ".json")};
        args.insert(args.end(), keys.begin(), keys.end());
        std::vector<std::string> values = testsupport::Lines(testsupport::RunPythonProgram(
            "import json,sys\nm=json.load(open(sys.argv[1]))\nfor key in sys.argv[2:]:\n"
            "    d=m\n    for k in key.split('.'):\n"
            "        d=d[int(k)] if isinstance(d,list) else d.get(k,'')\n    print(d)",
            args));
        values.resize(keys.size());
        return values;
    }
    std::string get(const std::string& name, const std::string& key) { return getAll(name, {key})[0]; }

    void showAsE(const std::string& image, bool writeProtected = false) {
        if (writeProtected) chmod(image.c_str(), 0444);
        std::ofstream(dir.file("drives")) << "E image " << image << "\n";
        setenv("VELARO_DRIVES", dir.file("drives").c_str(), 1);
    }

    // Shows the image write-protected as drive E, notes its fingerprint and
    // brings the store client up on it; true when the card opened.
    bool openAsE(const std::string& image) {
        showAsE(image, true);
        fingerprint = testsupport::ImageFingerprint(image);
        card = CSdcard::GetInstance();
        card->Initial();
        card->Start();
        return card->OpenSdCard("\\\\.\\E:");
    }

    testsupport::TempDir dir{"velaro", testsupport::TempDir::ForImages{}};
    CSdcard* card = nullptr;
    uint64_t fingerprint = 0;   // of the image openAsE opened
};

}  // namespace sdcardtest
