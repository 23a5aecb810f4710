// What the store benchmarks share: running a command, a GUID from its
// text, the process's peak memory, and frames as a host hands them in.
#pragma once

#include "platform/win/wintypes.h"
#include "store/AVPReadWrite/FrameHead.h"
#include "store/StoreManager/AVPParameter.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <stdlib.h>

namespace storebench {

// The recording both store benchmarks make: 256 KiB blocks into an 8 GiB
// region, a key picture of 150000 bytes every 25 pictures of 36000 (about
// 8 Mbit/s at 25 pictures a second).
constexpr uint32_t kPicture = 36000, kKeyPicture = 150000;
constexpr uint64_t kCapacity = 8ull << 30;
constexpr const char* kSettings =
    "<CorvaneConfig><AVPParamer><BlockSize unit=\"KB\">256</BlockSize>"
    "<FileSectionLen unit=\"MB\">128</FileSectionLen><MaxHDRemainderLen unit=\"MB\">64</MaxHDRemainderLen>"
    "<MinHDLen unit=\"MB\">1024</MinHDLen><WriteBlockNumber>16</WriteBlockNumber>"
    "<MaxStreamBufLen unit=\"MB\">11</MaxStreamBufLen></AVPParamer></CorvaneConfig>";


inline std::string Quote(const std::string& text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string Run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run " + command);
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    if (::pclose(pipe) != 0) throw std::runtime_error("failed: " + command);
    return out;
}

inline GUID ParseGuid(const std::string& text) {
    GUID g{};
    unsigned d1, d2, d3, b[8];
    if (std::sscanf(text.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3],
                    &b[4], &b[5], &b[6], &b[7]) != 11)
        throw std::runtime_error("no GUID in " + text);
    g.Data1 = d1;
    g.Data2 = static_cast<uint16_t>(d2);
    g.Data3 = static_cast<uint16_t>(d3);
    for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(b[i]);
    return g;
}

// The peak resident memory of the process (VmHWM), in bytes; reset by
// writing 5 to clear_refs.
inline uint64_t PeakMemory() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) << 10;
    return 0;
}
inline void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A frame as the host hands it in: head, stream head, coded bytes (taken
// from `noise`, which compresses as badly as coded video).
inline std::vector<uint8_t> MakeFrame(uint32_t length, bool key, uint64_t streamTime, const std::vector<uint8_t>& noise) {
    std::vector<uint8_t> f(length);
    std::memcpy(f.data(), noise.data(), length);
    FrameHead head{};
    head.dwMagic = streamHEADERFLAG;
    head.byKeyFrame = key ? 1 : 0;
    std::memcpy(f.data(), &head, sizeof head);
    StreamFrameHead stream{};
    stream.dwDataLen = length - FRAME_HEAD_LEN - sizeof stream - (key ? sizeof(StreamFormatInfo) : 0);
    stream.ullStreamTime8 = stream.ullStreamTime16 = streamTime;
    std::memcpy(f.data() + FRAME_HEAD_LEN, &stream, sizeof stream);
    if (key) {
        StreamFormatInfo format{};
        std::memcpy(&format.dwVideoFourCC, "H264", 4);
        std::memcpy(f.data() + FRAME_HEAD_LEN + sizeof stream, &format, sizeof format);
    }
    return f;
}

inline double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The benchmarks' main: the store's settings, a scratch folder (in
// *folder, removed at the end) named after `name`, the registered
// benchmarks.
inline int RunBenchmarks(int argc, char** argv, const char* settings, const std::string& name, std::string* folder) {
    const std::string text = settings;
    CAVPParameter::GetInstance().Parse(text.data(), static_cast<uint32_t>(text.size()));
    std::string pattern = "/tmp/velaro-" + name + "-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) return 1;
    *folder = pattern;
    benchmark::Initialize(&argc, argv);
    int status = 0;
    try {
        benchmark::RunSpecifiedBenchmarks();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        status = 1;
    }
    benchmark::Shutdown();
    std::filesystem::remove_all(*folder);
    return status;
}

}  // namespace storebench
