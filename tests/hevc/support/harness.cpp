/*
 * Runs decoder instances for tests and gathers what they produce. Each set of parameters carries
 * an index into one shared table of callback states, and the allocation, free and log callbacks
 * use it to find where to count and record. A stream is split into access units or random chunks,
 * fed to the decoder and flushed, and each output record becomes a picture with an MD5 of its
 * planes. Streams, facts and reference hashes come from files cached on disk when these are fresh,
 * else from Python tools run as child processes. DefaultParams has to come before the Decoder,
 * since it creates the state the callbacks look up.
 */
#include "tests/hevc/support/harness.h"

#include "hevc/MemPool.h"
#include "hevc/Memory.h"
#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/md5.h"
#include "tests/support/tempdir.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <map>
#include <sstream>
#include <sys/stat.h>

namespace hevctest {

namespace {

// Covers adding to and indexing g_states. The fields of an entry are used after the lock is
// released, so it does not order access to one state.
std::mutex g_statesLock;
// Adding at the end of a deque leaves references to its elements valid, which StateOf needs
// because its result outlives the lock. Entries are not removed, so a user value stays good for
// the whole process.
std::deque<CallbackState> g_states;  // stable addresses

std::string StreamCache() {
    // Null means the variable is unset; one that is set but empty is taken as it stands.
    const char* cache = std::getenv("VELARO_HEVC_STREAMS");
    return cache ? cache : "/tmp/velaro-hevc-streams";
}

// Modification time in nanoseconds; -1 when the file is missing.
int64_t ModifiedAt(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    // Widened to 64 bits before the multiplication: 2 s and 5 ns give 2000000005. The nanoseconds
    // matter because files written within the same second are compared by age.
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// What the cache's index says of each row (hevcstreams.py prepare, run
// once before the tests): its stream's path, or why this machine cannot
// make it. Read once per process; an index older than the tool that wrote
// it is not trusted, and rows it does not name are asked of the tool.
struct IndexEntry {
    std::string path;
    // When not empty, the row cannot be made here and path is empty; the text is ready to be shown
    // as the reason.
    std::string skip;
};
const std::map<std::string, IndexEntry>& StreamIndex() {
    // The lambda runs on the first call only, and C++ makes other threads wait for it. An index
    // rewritten later is not seen by this process.
    static const std::map<std::string, IndexEntry> index = [] {
        std::map<std::string, IndexEntry> rows;
        const std::string file = StreamCache() + "/index.txt";
        const int64_t written = ModifiedAt(file);
        // An empty map sends each row to the tool. Equal times count as fresh, and so does a
        // missing tool, whose time of -1 is below any real one.
        if (written < 0 || written < ModifiedAt(testsupport::TestTool("hevcstreams.py"))) return rows;
        for (const std::string& line : testsupport::ReadLines(file)) {
            // A line is the row's name, a tab, then the path or the word skip, a tab and the
            // reason: "a", tab, "skip", tab, "no encoder" gives row a the text "skipped: no
            // encoder".
            const size_t tab = line.find('\t');
            if (tab == std::string::npos) continue;
            IndexEntry e;
            const std::string rest = line.substr(tab + 1);
            if (rest.compare(0, 5, "skip\t") == 0)
                e.skip = "skipped: " + rest.substr(5);
            else
                e.path = rest;
            rows[line.substr(0, tab)] = e;
        }
        return rows;
    }();
    return index;
}

// A file the tools keep beside a stream (".facts", ".framemd5"), when it is
// there and not older than the stream.
bool KeptBeside(const std::string& stream, const std::string& suffix, std::string* text) {
    const int64_t kept = ModifiedAt(stream + suffix), made = ModifiedAt(stream);
    // The stream must exist as well, else a leftover file would speak for a stream that is gone.
    // *text is untouched when the result is false.
    if (kept < 0 || made < 0 || kept < made) return false;
    *text = testsupport::ReadFileText(stream + suffix);
    return true;
}

}  // namespace

bool CallbackState::saw(const std::string& text) const {
    for (const auto& m : messages)
        if (m.second.find(text) != std::string::npos) return true;
    return false;
}

bool CallbackState::sawAtLevel(int level, const std::string& text) const {
    for (const auto& m : messages)
        if (m.first == level && m.second.find(text) != std::string::npos) return true;
    return false;
}

// No line break is put between messages, so they run together unless the logged text ended with
// one.
std::string CallbackState::allMessages() const {
    std::string all;
    for (const auto& m : messages) all += "[" + std::to_string(m.first) + "] " + m.second;
    return all;
}

uint32_t NewCallbackState() {
    // Insertion and size are under one lock, so two threads cannot be given the same index.
    std::lock_guard<std::mutex> lock(g_statesLock);
    g_states.emplace_back();
    return static_cast<uint32_t>(g_states.size() - 1);
}

CallbackState& StateOf(uint32_t user) {
    std::lock_guard<std::mutex> lock(g_statesLock);
    // at() throws std::out_of_range for a value NewCallbackState did not give out.
    return g_states.at(user);
}

void* CountingMalloc(uint32_t user, uint32_t bytes) {
    CallbackState& s = StateOf(user);
    // Counted before the decision: with failAt 3, requests 1 and 2 are served, the third gets null
    // and the fourth is served again. The default of -1 matches no count. A refused request adds
    // nothing to mallocBytes.
    if (++s.allocations == s.failAt) return nullptr;
    s.mallocBytes += bytes;
    void* p = std::malloc(bytes);
    if (p) s.live.insert(p);
    return p;
}

void CountingFree(uint32_t user, void* p) {
    CallbackState& s = StateOf(user);
    // Taken out before the memory goes back, because the heap may hand the same address out again
    // at once. Whatever is left in live was not freed.
    s.live.erase(p);
    std::free(p);
}

namespace {

void* countingPages(uint32_t user, uint64_t bytes) {
    CallbackState& s = StateOf(user);
    // The same counter as in CountingMalloc, so failAt numbers both kinds in one sequence: after
    // two mallocs a page request is number 3.
    if (++s.allocations == s.failAt) return nullptr;
    s.pageBytes += bytes;
    void* p = AllocZeroPages(bytes);
    if (p) s.live.insert(p);
    return p;
}

void countingPagesFree(uint32_t user, void* p) {
    StateOf(user).live.erase(p);
    // These blocks come from AllocZeroPages and so must not go to std::free, though live holds
    // both kinds of pointer.
    FreeZeroPages(p);
}

}  // namespace

CountedPages::CountedPages(bool regionPerBlock) {
    SetPoolPageSource(countingPages, countingPagesFree, regionPerBlock ? 0 : POOL_REGION_BYTES);
}
// Puts null back rather than an earlier source, so with two of these objects alive the end of
// either removes the source for both.
CountedPages::~CountedPages() { SetPoolPageSource(nullptr, nullptr); }

void CapturingLog(uint32_t user, int32_t level, const char* format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    // Cut to 4095 characters and a terminating zero when the message is longer. The text has to be
    // built here, as the variable arguments are gone after the return.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    StateOf(user).messages.emplace_back(level, text);
}

IH265D_InitParam DefaultParams(int width, int height) {
    IH265D_InitParam p{};
    // Each call makes a state of its own: instances from two calls count separately, while
    // instances built from copies of one result share their counts.
    p.uiUserData = NewCallbackState();
    p.iMaxWidth = width;
    p.iMaxHeight = height;
    p.iMaxRefNum = 4;
    p.iMaxVPSNum = 16;
    p.iMaxSPSNum = 16;
    p.iMaxPPSNum = 64;
    p.iBitDepth = 8;
    p.iMultiLayer = 0;
    p.eThreadType = IH265D_SINGLE_THREAD;
    p.eOutputOrder = IH265D_DECODE_ORDER;
    p.MallocFxn = CountingMalloc;
    p.FreeFxn = CountingFree;
    p.LogFxn = CapturingLog;
    return p;
}

// Copies the user data and hashes the planes at once, so the Picture keeps no pointer into the
// decoder's memory.
Picture PictureOf(const IH265D_OutArgs& out) {
    Picture p;
    p.poc = out.iPoc;
    p.picType = out.iPicType;
    p.timeLow = out.uiTimeStampLow;
    p.timeHigh = out.uiTimeStampHigh;
    p.width = out.iDisplayWidth;
    p.height = out.iDisplayHeight;
    p.lumaStride = out.iLumaStride;
    p.chromaStride = out.iChromaStride;
    p.bitDepthLuma = out.iBitDepthLuma;
    p.codedBytes = out.iCodedBytes;
    p.errorFlag = out.iErrorFlag;
    p.layerId = out.iLayerId;
    p.aspectRatioIdc = out.iAspectRatioIdc;
    p.sarWidth = out.iSarWidth;
    p.sarHeight = out.iSarHeight;
    p.numUnitsInTick = out.uiNumUnitsInTick;
    p.timeScale = out.uiTimeScale;
    for (int c = 0; c < 3; ++c) {
        p.primariesX[c] = out.auiPrimariesX[c];
        p.primariesY[c] = out.auiPrimariesY[c];
    }
    p.whitePointX = out.uiWhitePointX;
    p.whitePointY = out.uiWhitePointY;
    p.maxLuminance = out.uiMaxLuminance;
    p.minLuminance = out.uiMinLuminance;
    p.maxContentLight = out.uiMaxContentLight;
    p.maxPicAverageLight = out.uiMaxPicAverageLight;
    for (int i = 0; i < 18; ++i) p.stats[i] = out.auiStats[i];
    if (out.iUserDataLen > 0) p.userData.assign(out.pUserData, out.pUserData + out.iUserDataLen);
    testsupport::Md5 md5;
    // One digest runs over the three planes. Only the display width of each row is hashed while
    // the pointer moves by the stride: width 352 and stride 416 skip 64 bytes. The sizes assume
    // one byte per sample and chroma halved both ways.
    for (int plane = 0; plane < 3; ++plane) {
        const uint8_t* row = plane == 0 ? out.pLuma : plane == 1 ? out.pCb : out.pCr;
        const int stride = plane == 0 ? out.iLumaStride : out.iChromaStride;
        const int w = plane == 0 ? out.iDisplayWidth : out.iDisplayWidth / 2;
        const int h = plane == 0 ? out.iDisplayHeight : out.iDisplayHeight / 2;
        for (int y = 0; y < h; ++y, row += stride) md5.update(row, static_cast<size_t>(w));
    }
    p.md5 = md5.hex();
    return p;
}

// A failed creation is kept, not thrown, so that a test can provoke one and read createResult().
Decoder::Decoder(IH265D_InitParam params) : m_params(params) { m_create = IH265D_Create(&m_handle, &m_params); }

Decoder::~Decoder() {
    // The callback state outlives the instance, so a test can look for blocks still in live after
    // this.
    if (m_create == IH265D_OK) IH265D_Destroy(m_handle);
}

int32_t Decoder::call(const uint8_t* data, int32_t length, IH265D_OutArgs* out, uint32_t timeStamp) {
    IH265D_InArgs in{};
    in.pStream = data;
    in.iStreamLen = length;
    in.uiTimeStampLow = timeStamp;
    in.uiTimeStampHigh = timeStamp + 1000;
    in.eDecodeMode = IH265D_DECODE_NORMAL;
    return IH265D_DecodeFrame(m_handle, &in, out);
}

std::vector<Picture> Decoder::flush() {
    std::vector<Picture> pictures;
    // The bound counts failed calls too, so a decoder that does not report IH265D_NO_PICTURE
    // cannot hang the test.
    for (int guard = 0; guard < 1000; ++guard) {
        IH265D_InArgs in{};
        in.eDecodeMode = IH265D_DECODE_FLUSH;
        IH265D_OutArgs out{};
        const int32_t rc = IH265D_DecodeFrame(m_handle, &in, &out);
        if (rc != IH265D_OK) {
            // An error does not end the flush, as later calls may still give pictures. Any code
            // but IH265D_OK is kept here, while decode() leaves out IH265D_NEED_MORE.
            m_results.push_back(rc);
            continue;
        }
        if (out.eDecodeStatus == IH265D_NO_PICTURE) break;
        pictures.push_back(PictureOf(out));
    }
    return pictures;
}

std::vector<Picture> Decoder::decode(const std::vector<uint8_t>& stream, Feed feed, uint32_t seed,
                                     const std::vector<AccessUnitInfo>* known) {
    // Only Feed::Chunks uses the seed, and only the other two ways use `known`. m_results is not
    // cleared, so a second decode adds to the codes of the first.
    std::vector<Picture> pictures;
    auto keep = [&](int32_t rc, const IH265D_OutArgs& out) {
        if (rc == IH265D_OK && out.eDecodeStatus == IH265D_PICTURE_OUTPUT)
            pictures.push_back(PictureOf(out));
        else if (rc != IH265D_OK && rc != IH265D_NEED_MORE)
            m_results.push_back(rc);
    };
    if (feed == Feed::Chunks) {
        // The generator gives the same numbers for the same seed, so a failing split can be
        // repeated.
        std::mt19937 random(seed);
        size_t pos = 0;
        uint32_t calls = 0;
        while (pos < stream.size()) {
            // Mostly small pieces, now and then a large one.
            const size_t most = random() % 8 == 0 ? 65536 : 300;
            // From 1 to `most` bytes, cut to what is left: a remainder of 299 with `most` 300
            // gives 300, or 40 when 40 bytes remain.
            const size_t n = std::min<size_t>(stream.size() - pos, 1 + random() % most);
            IH265D_OutArgs out{};
            const int32_t rc = call(stream.data() + pos, static_cast<int32_t>(n), &out, calls++);
            keep(rc, out);
            // Bytes the decoder did not take are offered again: after 120 used of 300, the next
            // chunk starts 120 further on.
            pos += static_cast<size_t>(out.iBytesUsed);
        }
    } else {
        const auto units = known ? SplitAccessUnits(stream, *known) : SplitAccessUnits(stream);
        for (size_t i = 0; i < units.size(); ++i) {
            IH265D_OutArgs out{};
            int32_t rc;
            if (feed == Feed::Stream) {
                IH265D_InArgs in{};
                in.pStream = units[i].data();
                in.iStreamLen = static_cast<int32_t>(units[i].size());
                in.uiTimeStampLow = static_cast<uint32_t>(i);
                in.uiTimeStampHigh = static_cast<uint32_t>(i) + 1000;
                rc = IH265D_DecodeStream(m_handle, &in, &out);
            } else {
                // As the player does: the access unit is offered once; what
                // the decoder does not take now it has kept in its buffer
                // or, when its buffer is full, has lost.
                rc = call(units[i].data(), static_cast<int32_t>(units[i].size()), &out, static_cast<uint32_t>(i));
            }
            keep(rc, out);
        }
    }
    for (Picture& p : flush()) pictures.push_back(std::move(p));
    return pictures;
}

bool ParseAccessUnitLine(const std::string& line, AccessUnitInfo* u) {
    // The fields are read before the tag is checked, so *u may be changed even when the result is
    // false. "au 0 1200 1100 32" gives offset 0, length 1200, vclBytes 1100 and firstType 32.
    std::istringstream in(line);
    std::string tag;
    return in >> tag >> u->offset >> u->length >> u->vclBytes >> u->firstType && tag == "au";
}

std::vector<AccessUnitInfo> AccessUnitsOf(const std::vector<uint8_t>& stream) {
    testsupport::TempDir dir("velaro-hevc");
    const std::string path = dir.file("s.265");
    testsupport::WriteFileText(path, std::string(stream.begin(), stream.end()));
    int status = -1;
    const std::string text =
        testsupport::RunPython({testsupport::TestTool("hevcbits.py"), "units", path}, &status);
    std::vector<AccessUnitInfo> units;
    // A failed tool gives the same empty list as a stream without units, and the caller then feeds
    // nothing.
    if (status != 0) return units;
    AccessUnitInfo u;
    for (const std::string& line : testsupport::Lines(text))
        if (ParseAccessUnitLine(line, &u)) units.push_back(u);
    return units;
}

std::vector<std::vector<uint8_t>> SplitAccessUnits(const std::vector<uint8_t>& stream) {
    return SplitAccessUnits(stream, AccessUnitsOf(stream));
}

std::vector<std::vector<uint8_t>> SplitAccessUnits(const std::vector<uint8_t>& stream,
                                                   const std::vector<AccessUnitInfo>& info) {
    std::vector<std::vector<uint8_t>> units;
    for (size_t i = 0; i < info.size(); ++i) {
        // Each unit runs to the next one's start, so no byte is left out.
        const int64_t end = i + 1 < info.size() ? info[i + 1].offset : static_cast<int64_t>(stream.size());
        // Offsets must rise and lie inside the stream, as they become iterator positions. Offsets
        // 0 and 1200 in a stream of 3000 bytes give units of 1200 and 1800 bytes; `length` plays
        // no part.
        units.emplace_back(stream.begin() + info[i].offset, stream.begin() + end);
    }
    return units;
}

std::vector<std::string> FfmpegFrameMd5s(const std::string& stream) {
    std::string kept;
    if (KeptBeside(stream, ".framemd5", &kept)) {
        std::vector<std::string> hashes;
        std::istringstream in(kept);
        for (std::string h; in >> h;) hashes.push_back(h);
        return hashes;
    }
    int status = -1;
    const std::string out =
        testsupport::RunPython({testsupport::TestTool("hevcframes.py"), "framemd5", stream}, &status);
    return status == 0 ? testsupport::Lines(out) : std::vector<std::string>();
}

std::vector<std::string> FfmpegRawFrameMd5s(const std::string& raw, int width, int height) {
    int status = -1;
    // Raw samples carry no header, so the size goes along as text such as 352x288.
    const std::string out = testsupport::RunPython(
        {testsupport::TestTool("hevcframes.py"), "framemd5", raw, "--raw", std::to_string(width) + "x" + std::to_string(height)},
        &status);
    return status == 0 ? testsupport::Lines(out) : std::vector<std::string>();
}

std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    // A last digit without a partner is left out: "ff0a1" gives ff and 0a.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string StreamPath(const std::string& row, std::string* skip) {
    const auto known = StreamIndex().find(row);
    if (known != StreamIndex().end()) {
        if (!known->second.skip.empty()) {
            if (skip) *skip = known->second.skip;
            return std::string();
        }
        // A file deleted since the index was written falls through to the tool, which is asked to
        // make it again.
        if (ModifiedAt(known->second.path) >= 0) return known->second.path;
    }
    const std::string dir = StreamCache();
    // Error output is merged in, so that a failure's reason can reach *skip.
    const std::string command =
        testsupport::PythonCommand({testsupport::TestTool("hevcstreams.py"), "make", row, "--cache", dir}) +
        " 2>&1";
    int status = -1;
    std::string out = testsupport::RunCommand(command, &status);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    if (status == 0) return out;
    // With status 77 the tool's own words are the reason; any other failure gets a prefix that
    // tells the two apart.
    if (skip) *skip = status == 77 ? out : "the stream maker failed: " + out;
    return std::string();
}

std::vector<std::string> StreamRows() {
    return testsupport::Lines(testsupport::ReadFileText(VELARO_HEVC_ROWS));
}

RowFacts StreamFacts(const std::string& row, std::string* skip) {
    // The facts of a row the index names are read from beside its stream.
    std::string out, kept;
    int status = -1;
    const auto known = StreamIndex().find(row);
    if (known != StreamIndex().end() && !known->second.path.empty() &&
        KeptBeside(known->second.path, ".facts", &kept)) {
        // Put in the form the tool prints, a path line first, so that one parser serves both
        // sources.
        out = "path " + known->second.path + "\n" + kept;
        status = 0;
    } else {
        out = testsupport::RunCommand(
            testsupport::PythonCommand({testsupport::TestTool("hevcstreams.py"), "facts", row, "--cache", StreamCache()}) +
                " 2>&1",
            &status);
    }
    RowFacts facts;
    if (status != 0) {
        if (skip) *skip = status == 77 ? out : "the stream maker failed: " + out;
        return facts;
    }
    // Lines with other tags are passed over, among them whatever error output was merged in.
    for (const std::string& line : testsupport::Lines(out)) {
        std::istringstream in(line);
        std::string tag;
        in >> tag;
        if (tag == "path") {
            in >> facts.path;
        } else if (tag == "au") {
            AccessUnitInfo u;
            if (ParseAccessUnitLine(line, &u)) facts.units.push_back(u);
        } else if (tag == "order") {
            uint32_t au = 0;
            char type = 0;
            // Both values must parse or the line is dropped: "order 3 B" gives (3, 'B').
            if (in >> au >> type) facts.order.emplace_back(au, type);
        } else if (tag == "poc") {
            int32_t poc = 0;
            if (in >> poc) facts.pocs.push_back(poc);
        }
    }
    // A successful exit without a path is still reported, as callers tell failure by the empty
    // path.
    if (facts.path.empty() && skip) *skip = "the stream maker gave no path: " + out;
    return facts;
}

}  // namespace hevctest
