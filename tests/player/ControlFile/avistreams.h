// Real streams for the AVI tests: video that tests/tools/streams.py encodes
// (ffmpeg or x265) cut into access units with their key flags, G.711 sound
// that ffmpeg decodes to the PCM an export is fed, and ffmpeg's picture
// hashes as the oracle of what an exported file shows.
#pragma once

#include "tests/player/ControlFile/avitest.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace avitest {

constexpr uint64_t kFrameUs = 40000;  // 25 pictures a second

// An elementary stream made by streams.py, cut into its access units (key
// flags as the tool reads them), timed kFrameUs apart from `start`.
struct Source {
    std::string path;
    std::vector<Frame> units;
};

inline bool CanEncode(const std::string& codec) {
    static const std::string codecs =
        " " + testsupport::RunPython({testsupport::TestTool("streams.py"), "codecs"}) + " ";
    return codecs.find(" " + codec) != std::string::npos;
}

// `quality`: the encoder's quantiser (0: the tool's default); lower gives
// larger pictures.
inline Source Encode(const testsupport::TempDir& dir, const std::string& codec, int seconds, const std::string& size,
                     int gop, uint64_t start, int quality = 0) {
    Source s;
    s.path = dir.file("source." + codec);
    const std::string tool = testsupport::TestTool("streams.py");
    std::vector<std::string> args{tool, "video", "--codec", codec, "--seconds", std::to_string(seconds), "--size",
                                  size, "--gop", std::to_string(gop), "-o", s.path};
    if (quality > 0) args.insert(args.end(), {"--quality", std::to_string(quality)});
    int status = -1;
    testsupport::RunPython(args, &status);
    EXPECT_EQ(status, 0) << "streams.py could not make " << codec;
    const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(s.path);
    size_t at = 0;
    for (const std::string& line :
         testsupport::Lines(testsupport::RunPython({tool, "units", s.path, "--codec", codec}))) {
        // {"size": 1234, "key": true}
        const size_t n = std::stoul(line.substr(line.find(':') + 1));
        const bool key = line.find("true") != std::string::npos;
        if (at + n > bytes.size()) break;
        s.units.push_back({std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + n), true, key,
                           start + s.units.size() * kFrameUs});
        at += n;
    }
    EXPECT_EQ(at, bytes.size()) << "the units cover the stream";
    return s;
}

// `seconds` of G.711 A-law sound from streams.py, decoded to 16-bit mono
// PCM at 8000 Hz by ffmpeg: what the player hands an export after its voice
// decoder.
inline std::vector<uint8_t> G711Pcm(const testsupport::TempDir& dir, int seconds) {
    const std::string alaw = dir.file("sound.alaw");
    int status = -1;
    testsupport::RunPython(
        {testsupport::TestTool("streams.py"), "audio", "--seconds", std::to_string(seconds), "-o", alaw}, &status);
    EXPECT_EQ(status, 0) << "streams.py could not make the sound";
    const std::string pcm = RunCommand("ffmpeg -v error -nostdin -f alaw -ar 8000 -ac 1 -i " + Quote(alaw) +
                                       " -f s16le -acodec pcm_s16le -");
    return std::vector<uint8_t>(pcm.begin(), pcm.end());
}

// The MD5 of every decoded picture, in order.
inline std::vector<std::string> PictureHashes(const std::string& file, const std::string& inputFormat = "") {
    std::string command = "ffmpeg -v error -nostdin";
    if (!inputFormat.empty()) command += " -f " + inputFormat;
    command += " -i " + Quote(file) + " -map 0:v:0 -fps_mode passthrough -f framemd5 -";
    return FrameMd5Hashes(command);
}

inline std::string Value(const std::map<std::string, std::string>& fields, const std::string& key) {
    auto it = fields.find(key);
    return it == fields.end() ? "<none>" : it->second;
}

}  // namespace avitest
