// Whole files for tests: written from a string, read back as one string, as
// bytes or as lines, and the files of a folder.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// Makes `path` hold exactly `bytes` (nothing when it cannot be written);
// returns `path`, so that a call can stand where the file's name is wanted.
inline std::string WriteFileText(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Everything in the file; empty when it cannot be read. Copied by the
// stream library in blocks, not a character at a time through iterators in
// the test's own (under the sanitizers unoptimised and checked) code.
inline std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    return text.str();
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    const std::string bytes = ReadFileText(path);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
    return std::vector<uint8_t>(data, data + bytes.size());
}

// The lines of a file, without their line ends; none when it cannot be read.
inline std::vector<std::string> ReadLines(const std::string& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// The regular files of a folder whose names end in `suffix`, sorted.
inline std::vector<std::string> FilesIn(const std::string& folder, const std::string& suffix = "") {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        std::string name = e.path().filename().string();
        if (e.is_regular_file() && name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            files.push_back(e.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace testsupport
