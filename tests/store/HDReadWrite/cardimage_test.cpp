// Disk heads between the store and the card-image tools: a region the store
// formats is read by the checker, and regions the builder makes (sound, or
// broken in a named way) are judged by the store's non-writing check and by
// its adding step, in read-only and in recording mode.
#include "store/HDReadWrite/RECPathHead.h"

#include "common/text/guidtext.h"
#include "tests/store/HDReadWrite/imagefile.h"
#include "tests/support/imagefiles.h"
#include "tests/store/cardtools.h"
#include "tests/store/storeconfig.h"
#include "tests/support/command.h"
#include "tests/support/tempdir.h"
#include "tests/support/guidtext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint64_t MiB = 1ull << 20, GiB = 1ull << 30;
constexpr uint64_t kStart = 4 * MiB;
constexpr uint64_t kCapacity = 1 * GiB;
constexpr uint64_t kImageSize = kStart + kCapacity + 1 * MiB;

std::string regionArgs() {
    return " --offset " + std::to_string(kStart) + " --capacity " + std::to_string(kCapacity);
}

class CardImageTest : public testing::Test {
protected:
    void SetUp() override {
        storeconfig::Reset();
        setReadOnly(false);
        m_image = m_dir.file("card.img");
    }
    void TearDown() override { storeconfig::Reset(); }

    void setReadOnly(bool on) { storeconfig::Apply(storeconfig::WithReadOnly(storeconfig::kPlayerText, on)); }
    GUID check() { return CheckRECPathHead(m_image.c_str(), kStart, kCapacity, 512); }
    GUID add() {
        testing::internal::CaptureStdout();
        GUID g = PrepareRECPathHead(m_image.c_str(), kStart, kCapacity, 512);
        testing::internal::GetCapturedStdout();
        return g;
    }
    // The checker's view: head valid, its path GUID, file-table entries and
    // the problem codes.
    std::vector<std::string> checkerView() {
        int status = -1;
        std::string out = cardtools::Run(
            "cardcheck.py", "region " + testsupport::Quote(m_image) + regionArgs() + " --settings player --brief" +
                                cardtools::Gets({"disk_head.valid", "disk_head.head.path_guid", "file_table.#",
                                                 "problems.*.code"}),
            &status);
        EXPECT_EQ(status, 0);
        return testsupport::Lines(out);
    }

    testsupport::TempDir m_dir{"velaro", testsupport::TempDir::ForImages{}};
    std::string m_image;
};

TEST_F(CardImageTest, StoreFormatIsReadByTheChecker) {
    imagefile::Create(m_image, kImageSize);
    const std::string mark(4096, 'M');
    imagefile::WriteAt(m_image, 0, mark.data(), mark.size());
    imagefile::WriteAt(m_image, kStart + kCapacity, mark.data(), mark.size());

    const GUID g = add();
    ASSERT_NE(g, GUID{});
    EXPECT_EQ(check(), g);
    // A bare format leaves the three index files without heads (the store
    // makes them when it first opens the region); nothing else is amiss:
    // both heads, both file-table copies and the layout agree.
    EXPECT_EQ(checkerView(), (std::vector<std::string>{"true", testsupport::GuidText(g), "8", "item-head-empty", "item-head-empty",
                                                       "item-head-empty"}));
    // No byte outside the region changed: not the device's first sectors,
    // not what follows the region.
    EXPECT_EQ(imagefile::ReadAt(m_image, 0, 4096), std::vector<uint8_t>(mark.begin(), mark.end()));
    EXPECT_EQ(imagefile::ReadAt(m_image, kStart + kCapacity, 4096), std::vector<uint8_t>(mark.begin(), mark.end()));
    EXPECT_EQ(imagefile::ReadAt(m_image, 4096, kStart - 4096), std::vector<uint8_t>(kStart - 4096, 0));
}

// A region built by the tools, broken in one of their named ways (or not),
// and what the store makes of it. The builder breaks the main copy of the
// disk head only; its backup stands in for it.
struct Damage {
    const char* name;  // the builder's damage, "" for none
    bool sound;        // a head still serves the region
    bool rewritten;    // a recording host puts the main copy back from the backup
};

void PrintTo(const Damage& d, std::ostream* os) { *os << (*d.name ? d.name : "none"); }

class BuilderImageTest : public CardImageTest, public testing::WithParamInterface<Damage> {};

TEST_P(BuilderImageTest, StoreJudgesTheHead) {
    const Damage& d = GetParam();
    int status = -1;
    std::string built = cardtools::Run("cardbuild.py", "region " + testsupport::Quote(m_image) + regionArgs() +
                                                           " --seed 5 --get path_guid",
                                       &status);
    ASSERT_EQ(status, 0);
    const GUID original = StringToGUID(testsupport::Lines(built).at(0).c_str());
    ASSERT_NE(original, GUID{});
    const uint64_t pristine = testsupport::ImageFingerprint(m_image);
    if (*d.name) {
        cardtools::Run("cardbuild.py", std::string("damage ") + testsupport::Quote(m_image) + " --what " + d.name +
                                           regionArgs(),
                       &status);
        ASSERT_EQ(status, 0);
    }
    const uint64_t before = testsupport::ImageFingerprint(m_image);
    const GUID expected = d.sound ? original : GUID{};

    EXPECT_EQ(check(), expected);
    EXPECT_EQ(testsupport::ImageFingerprint(m_image), before);

    setReadOnly(true);
    EXPECT_EQ(add(), expected);
    EXPECT_EQ(testsupport::ImageFingerprint(m_image), before);

    // Nothing is formatted: the region is as it was, or as it was built
    // when the main copy was put back.
    setReadOnly(false);
    EXPECT_EQ(add(), expected);
    EXPECT_EQ(testsupport::ImageFingerprint(m_image), d.rewritten ? pristine : before);
}

INSTANTIATE_TEST_SUITE_P(
    Damages, BuilderImageTest,
    testing::Values(Damage{"", true, false},
                    // Plainly not a head of this region, or a head of this
                    // capacity whose fields do not hold together: the
                    // backup stands in.
                    Damage{"head-magic", true, true}, Damage{"head-version", true, true},
                    Damage{"head-sector", true, true}, Damage{"head-capacity", true, true},
                    Damage{"head-file-count", true, true}, Damage{"head-file-len-zero", true, true},
                    Damage{"head-area-outside", true, true},
                    // Cannot be read whole: an error, nothing formatted.
                    Damage{"head-truncated", false, false},
                    // The head is whole; the device ends early (later reads fail).
                    Damage{"image-truncated", true, false}),
    [](const testing::TestParamInfo<Damage>& info) {
        std::string name = *info.param.name ? info.param.name : "none";
        for (char& ch : name)
            if (ch == '-') ch = '_';
        return name;
    });

}  // namespace
