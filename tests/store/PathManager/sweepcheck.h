// The card-image checker over many images of one record-region layout in
// one run (sweepcheck.py), for the tests that leave a card image per case.
#pragma once

#include "tests/support/command.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pathtest {

// One line per image: its path, then "ok" or the codes of its errors.
// `listFile` receives the list of images; `options` are the checker's region
// options and flags (--logged, --searched).
inline std::vector<std::string> SweepCheck(const std::string& listFile, const std::vector<std::string>& images,
                                           const std::string& options) {
    std::string text;
    for (const std::string& image : images) text += image + "\n";
    testsupport::WriteFileText(listFile, text);
    int code = -1;
    const std::string out = testsupport::RunPythonWords(
        std::string(VELARO_SOURCE_DIR) + "/tests/store/PathManager/sweepcheck.py", testsupport::Quote(listFile) + " " + options,
        &code);
    EXPECT_EQ(code, 0) << out;
    const std::vector<std::string> lines = testsupport::Lines(out);
    EXPECT_EQ(lines.size(), images.size()) << out;
    return lines;
}

// Every image checks "ok".
inline void ExpectSweepCheckOk(const std::string& listFile, const std::vector<std::string>& images,
                               const std::string& options) {
    for (const std::string& line : SweepCheck(listFile, images, options))
        EXPECT_EQ(line.substr(line.rfind(' ') + 1), "ok") << line;
}

}  // namespace pathtest
