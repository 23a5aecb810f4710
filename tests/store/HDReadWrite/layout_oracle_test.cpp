// The layouts the store computes, compared with the card-image tools' own
// computation for a range of capacities, sector sizes and settings: the disk
// head's areas and file division, and the block layout of each file length.
#include "store/AVPReadWrite/BlockFileFormat.h"
#include "store/HDReadWrite/InitialHD.h"

#include "tests/store/cardtools.h"
#include "tests/support/command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each case sends one set of inputs down two paths: a script command that prints the tools'
// layout, and InitHead, which fills a DiskHead. Both results become lists of decimal strings and
// are compared position by position, so the keys requested from the script and the pushes into the
// expected list must stay in the same order. Lines left over after the disk values are block file
// lengths. Each of those is laid out again by both sides, the tools being run once more with the
// same arguments.
constexpr uint64_t KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024;

// The two lengths are handed to both sides as numbers. The block size and key-frame density reach
// the tools only through the settings name, so a row here has to agree with what the tools hold
// under that name.
struct Settings {
    const char* name;  // the tools' settings name
    uint64_t fileSectionLen, maxRemainderLen;
    uint32_t blockSize, keyframeDensity;
};
const Settings kPlayer = {"player", 128 * MiB, 64 * MiB, 256 * KiB, 16 * KiB};
const Settings kDefault = {"default", 8 * GiB, 32 * MiB, 512 * KiB, 16 * KiB};

struct Case {
    const char* label;
    uint64_t capacity;
    uint32_t sector;
    Settings settings;
    uint64_t fileSectionLen = 0;  // overrides when not 0
    uint64_t maxRemainderLen = 0;
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter. Without
// it a failing case would be shown as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

// Values are compared as decimal text, the form in which the tools' lines arrive.
std::string number(uint64_t v) { return std::to_string(v); }

class LayoutOracleTest : public testing::TestWithParam<Case> {};

TEST_P(LayoutOracleTest, DiskAndBlockLayoutsMatchTheTools) {
    const Case& c = GetParam();
    // Zero stands for no override, so a case cannot ask for a length of 0 itself. Small96MiB
    // passes 16 MiB and 8 MiB here in place of the player's 128 MiB and 64 MiB.
    const uint64_t fileSectionLen = c.fileSectionLen ? c.fileSectionLen : c.settings.fileSectionLen;
    const uint64_t maxRemainderLen = c.maxRemainderLen ? c.maxRemainderLen : c.settings.maxRemainderLen;
    std::string args = "layout --capacity " + number(c.capacity) + " --sector " + number(c.sector) +
                       " --settings " + c.settings.name + " --file-section-len " + number(fileSectionLen) +
                       " --max-remainder " + number(maxRemainderLen);
    // Starting at -1 makes the check below fail if the status is never set.
    int status = -1;
    std::vector<std::string> got = testsupport::Lines(cardtools::Run(
        "cardcheck.py",
        args + cardtools::Gets({"disk.head_len", "disk.remaining_len", "disk.areas.*.main", "disk.areas.*.length",
                                "disk.areas.*.backup", "disk.first_file_offset", "disk.file_len",
                                "disk.last_file_len", "disk.file_count", "disk.leftover_len",
                                "block_files.*.file_len"}),
        &status));
    ASSERT_EQ(status, 0);

    DiskHead h{};
    // The capture keeps anything InitHead prints out of the test's output. Fetching the text also
    // ends the capture, which must happen before another can start.
    testing::internal::CaptureStdout();
    CInitialHD::InitHead(&h, c.capacity, c.sector, fileSectionLen, maxRemainderLen);
    testing::internal::GetCapturedStdout();
    std::vector<std::string> expected = {number(h.dwHeadLen), number(h.ullRemainLen)};
    // Three passes over the areas, not one, because each wildcard key prints its value for all
    // areas before the next key starts.
    for (const DiskArea& a : h.Areas) expected.push_back(number(a.ullOffset));
    for (const DiskArea& a : h.Areas) expected.push_back(number(a.dwLength));
    for (const DiskArea& a : h.Areas) expected.push_back(number(a.ullBackupOffset));
    for (uint64_t v : {h.ullFirstFileOffset, h.ullFileLen, h.ullLastFileLen, uint64_t(h.dwFileNum), h.ullLeftoverLen})
        expected.push_back(number(v));
    // This must stop the test: with fewer lines than expected, the iterator range below would run
    // past the end of got.
    ASSERT_GE(got.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + expected.size()), expected);

    // Each file length the tools lay out as a block file.
    for (size_t i = expected.size(); i < got.size(); ++i) {
        const uint64_t fileLen = std::stoull(got[i]);
        SCOPED_TRACE("file length " + got[i]);
        // The first line after the disk values has i equal to expected.size() and so becomes
        // block_files.0.
        std::string prefix = "block_files." + number(i - expected.size()) + ".";
        std::vector<std::string> blocks = testsupport::Lines(cardtools::Run(
            "cardcheck.py", args + cardtools::Gets({prefix + "block_size", prefix + "block_index_blocks",
                                                    prefix + "keyframe_blocks", prefix + "first_data_block",
                                                    prefix + "data_blocks", prefix + "keyframe_capacity"})));
        // head has no initializer, so InitBlockFileHead has to run before LayoutBlockFile takes
        // it.
        BlockFileHead head;
        InitBlockFileHead(&head);
        BlockFileLayout layout{};
        // A refusal is recorded without ending the test, so the remaining file lengths are still
        // compared.
        if (!LayoutBlockFile(&head, fileLen, c.settings.blockSize, c.settings.keyframeDensity, 1, &layout)) {
            ADD_FAILURE() << "layout refused";
            continue;
        }
        EXPECT_EQ(blocks, (std::vector<std::string>{number(head.dwBlockSize), number(head.byBlockIndexBlocks),
                                                    number(head.byKeyframeBlocks), number(head.byFirstDataBlock),
                                                    number(layout.dwDataBlocks), number(layout.dwKeyframeCapacity)}));
    }
}

// The label becomes part of the test's name, so it must be unique and hold only letters, digits
// and underscores. The two remainder rows lie 64 MiB apart, exactly the player's maxRemainderLen,
// and Default1GiB is smaller than its own 8 GiB file section.
INSTANTIATE_TEST_SUITE_P(
    Capacities, LayoutOracleTest,
    testing::Values(Case{"Player1GiB", 1 * GiB, 512, kPlayer},  // the player's smallest region
                    Case{"Player32GiB", 32 * GiB, 512, kPlayer},  // the worked example
                    Case{"Player32GiBSector4096", 32 * GiB, 4096, kPlayer},
                    Case{"Player4GiBSector8192", 4 * GiB, 8192, kPlayer},
                    Case{"Player8GBCard", 7948206080ull, 512, kPlayer},
                    Case{"Player32GBCardLess16MiB", 31914983424ull - 16 * MiB, 512, kPlayer},
                    Case{"PlayerRemainderZero", 1 * GiB + 24 * MiB + 8192, 512, kPlayer},
                    Case{"PlayerRemainderGranularity", 1 * GiB + 88 * MiB + 8192, 512, kPlayer},
                    Case{"Player256GiB", 256 * GiB, 512, kPlayer},
                    Case{"Player2TiB", 2048 * GiB, 512, kPlayer},  // areas above their minimum
                    Case{"Default1GiB", 1 * GiB, 512, kDefault},   // area 0 of length 0
                    Case{"Default16GiB", 16 * GiB, 512, kDefault},
                    Case{"Default64GiBSector4096", 64 * GiB + 100 * MiB, 4096, kDefault},
                    Case{"Small96MiB", 96 * MiB, 512, kPlayer, 16 * MiB, 8 * MiB}),  // empty tag area
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.label); });

}  // namespace
