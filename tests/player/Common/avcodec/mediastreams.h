// Streams and reference pictures for the codec tests, made by the outside
// tools: tests/tools/streams.py encodes and cuts streams, ffmpeg decodes the
// reference pictures. Pictures are compared as planar 4:2:0 (or the JPEG's
// own planes) byte for byte.
#pragma once

#include "platform/win/mediatypes.h"
#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace mediatest {

using Bytes = std::vector<uint8_t>;

struct Stream {
    std::string file;           // the elementary stream
    std::vector<Bytes> units;   // its access units (JPEG pictures), in order
    std::vector<bool> keys;     // whether each is a key picture
};

// The video format record of a stream of width x height, as the main window
// announces every stream (biCompression "H264" whatever the codec).
inline BITMAPINFOHEADER StreamFormat(int width, int height) {
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = 16;
    h.biCompression = MAKEFOURCC('H', '2', '6', '4');
    return h;
}

// Cuts `file` into the access units streams.py finds in it; `keys`, when
// given, receives whether each is a key picture.
inline std::vector<Bytes> CutUnits(const std::string& file, const std::string& codec,
                                   std::vector<bool>* keys = nullptr) {
    std::vector<Bytes> units;
    const Bytes data = testsupport::ReadFileBytes(file);
    int status = -1;
    const std::string listing =
        testsupport::RunPython({testsupport::TestTool("streams.py"), "units", file, "--codec", codec}, &status);
    EXPECT_EQ(status, 0) << "streams.py units failed";
    size_t at = 0;
    for (const std::string& line : testsupport::Lines(listing)) {
        const size_t key = line.find("\"size\": ");
        if (key == std::string::npos) continue;
        const size_t size = std::stoul(line.substr(key + 8));
        if (at + size > data.size()) break;
        units.emplace_back(data.begin() + at, data.begin() + at + size);
        if (keys) keys->push_back(line.find("\"key\": true") != std::string::npos);
        at += size;
    }
    EXPECT_EQ(at, data.size()) << "the units do not cover the stream";
    return units;
}

// A test stream from streams.py: `frames` pictures of width x height, a key
// frame every `gop`, no B-frames, parameter sets on every key frame; H.265
// with one reference picture (the player's decoder keeps two).
inline Stream MakeStream(const testsupport::TempDir& dir, const std::string& codec, int width, int height,
                         int frames, int gop) {
    Stream s;
    s.file = dir.file(std::to_string(width) + "x" + std::to_string(height) + "." + codec);
    const std::string seconds = std::to_string(frames / 25.0);
    int status = -1;
    testsupport::RunPython({testsupport::TestTool("streams.py"), "video", "--codec", codec, "--seconds", seconds,
                            "--fps", "25", "--size", std::to_string(width) + "x" + std::to_string(height), "--gop",
                            std::to_string(gop), "--refs", "1", "-o", s.file},
                           &status);
    EXPECT_EQ(status, 0) << "streams.py video failed";
    s.units = CutUnits(s.file, codec, &s.keys);
    return s;
}

// Every picture ffmpeg decodes from `file`, as raw planes of `pixelFormat`
// (ffmpeg's own format of the stream when empty), one after another.
inline Bytes FfmpegPictures(const std::string& file, const std::string& demuxer, const std::string& pixelFormat) {
    std::string command = "ffmpeg -v error -nostdin -f " + demuxer + " -i " + testsupport::Quote(file) +
                          " -fps_mode passthrough -f rawvideo";
    if (!pixelFormat.empty()) command += " -pix_fmt " + pixelFormat;
    command += " -";
    int status = -1;
    const std::string out = testsupport::RunCommand(command, &status);
    EXPECT_EQ(status, 0) << command;
    return Bytes(out.begin(), out.end());
}

// A YUY2 picture taken back to planar 4:2:0: all luma, and the chroma of
// the first row of each pair (both rows of a pair carry the same chroma).
inline Bytes Yuy2To420(const Bytes& yuy2, int width, int height) {
    Bytes y, u, v;
    for (int r = 0; r < height; ++r) {
        const uint8_t* row = yuy2.data() + static_cast<size_t>(r) * width * 2;
        for (int x = 0; x < width; ++x) y.push_back(row[2 * x]);
        if (r % 2 == 0) {
            for (int x = 0; x < width / 2; ++x) {
                u.push_back(row[4 * x + 1]);
                v.push_back(row[4 * x + 3]);
            }
        }
    }
    y.insert(y.end(), u.begin(), u.end());
    y.insert(y.end(), v.begin(), v.end());
    return y;
}

// Where two pictures first differ, for a failure message.
inline std::string FirstDifference(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return "byte " + std::to_string(i) + ": " + std::to_string(a[i]) + " against " + std::to_string(b[i]);
    return "none";
}

}  // namespace mediatest
