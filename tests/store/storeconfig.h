// Configuration texts for the store tests and a way to apply them to the
// store's process-wide values without their traces in the test output.
#pragma once

#include "store/StoreManager/AVPParameter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace storeconfig {

// The player's text: its lines joined by CR LF, none after the last.
inline const char* const kPlayerText =
    "<CorvaneConfig>\r\n<AVPParamer>\r\n<MaxWriteBlockNumber>1024</MaxWriteBlockNumber>\r\n"
    "<MaxReadBlockNumber>96</MaxReadBlockNumber>\r\n<ChBlockNumber>8</ChBlockNumber>\r\n"
    "<TaskBlockNumber>5</TaskBlockNumber>\r\n<BlockSize unit=\"KB\">256</BlockSize>\r\n"
    "<FileSectionLen unit=\"MB\">128</FileSectionLen>\r\n<MaxHDRemainderLen unit=\"MB\">64</MaxHDRemainderLen>\r\n"
    "<MinHDLen unit=\"MB\">1024</MinHDLen>\r\n<WriteBlockNumber>16</WriteBlockNumber>\r\n"
    "<MaxStreamBufLen unit=\"MB\">11</MaxStreamBufLen>\r\n<KeyframeDensity unit=\"KB\">16</KeyframeDensity>\r\n"
    "</AVPParamer>\r\n</CorvaneConfig>";

// The text with the read-only element (1 or 0) first under the root.
inline std::string WithReadOnly(const std::string& text, bool readOnly) {
    const std::string root = "<CorvaneConfig>";
    std::string out = text;
    out.insert(out.find(root) + root.size(), readOnly ? "<ReadOnly>1</ReadOnly>" : "<ReadOnly>0</ReadOnly>");
    return out;
}

// Parses into the process-wide values (over what is there).
inline void Apply(const std::string& text) {
    testing::internal::CaptureStdout();
    CAVPParameter::GetInstance().Parse(text.data(), static_cast<uint32_t>(text.size()));
    testing::internal::GetCapturedStdout();
}

// Back to the defaults.
inline void Reset() { CAVPParameter::GetInstance() = CAVPParameter(); }

}  // namespace storeconfig
