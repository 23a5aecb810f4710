// Helpers of the snapshot-store tests: the Python snapshot tool
// (tests/tools/snapshotfile.py) as the independent builder of frames and
// snapshot files and as their reader, hex for the lines it prints, and
// memory blocks holding frames.
#pragma once

#include "store/MemPool/MemBlockPool.h"
#include "tests/support/command.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace snapshottest {

using Bytes = std::vector<uint8_t>;

// 2024-03-01 10:00:00 UTC in seconds and in snapshot microseconds.
constexpr uint32_t T0 = 1709287200u;
constexpr uint64_t US0 = uint64_t(T0) * 1000000u;

// Runs a Python program after "from snapshotfile import *" (with json,
// random, hashlib and SparseImage) with `args`; its output.
inline std::string SnapshotProgram(const std::string& body, const std::vector<std::string>& args = {}) {
    std::vector<std::string> all{VELARO_TEST_TOOLS};
    all.insert(all.end(), args.begin(), args.end());
    return testsupport::PythonOutput("import sys, json, random, hashlib\nsys.path.insert(0, sys.argv[1])\n"
                                     "args = sys.argv[2:]\nfrom snapshotfile import *\n"
                                     "from sparseimage import SparseImage\n" +
                                         body,
                                     all);
}

// "-" is no bytes.
inline Bytes Unhex(const std::string& text) {
    Bytes out;
    if (text == "-") return out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string Hex(const uint8_t* data, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out.empty() ? "-" : out;
}

inline std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// A memory block holding the bytes, cut into nodes of `piece` bytes (0:
// one node), released with the object.
class Block {
public:
    explicit Block(const Bytes& bytes, size_t piece = 0) {
        const size_t first = piece && piece < bytes.size() ? piece : bytes.size();
        m_block = MemBlockCreate(bytes.data(), static_cast<uint32_t>(first));
        for (size_t at = first; at < bytes.size(); at += piece) {
            const size_t n = std::min(piece, bytes.size() - at);
            MemBlockAppend(m_block, bytes.data() + at, static_cast<uint32_t>(n));
        }
    }
    ~Block() {
        if (m_block) MemBlockRelease(m_block);
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    CMemBlock* get() const { return m_block; }

private:
    CMemBlock* m_block = nullptr;
};

}  // namespace snapshottest
