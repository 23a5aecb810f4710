// Creating and destroying decoders: the parameter checks with their codes
// and messages, an allocation failure at every step of the memory plan,
// the argument checks of the decode calls, and the version record.
#include "hevc/DecObj.h"
#include "hevc/IH265D.h"
#include "hevc/TestHooks.h"
#include "tests/hevc/support/harness.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace {

using hevctest::CallbackState;
using hevctest::DefaultParams;
using hevctest::StateOf;

// One change to the default 64x64 parameters, with the code and the log text that creation must
// then give.
struct CreateCase {
    const char* name;
    std::function<void(IH265D_InitParam&)> change;
    int32_t result;
    const char* message;  // the whole text, "" for none
};

// Limits are probed on and next to their edges. Without a log callback there is nothing to carry a
// text, so that entry expects a code alone. The cases with a side of 16384 shrink the other side
// to 16, which keeps the picture area small. Output order 5 is the one entry that succeeds and
// still logs.
const CreateCase kCreateCases[] = {
    {"defaults", [](IH265D_InitParam&) {}, IH265D_OK, ""},
    {"no log callback", [](IH265D_InitParam& p) { p.LogFxn = nullptr; }, IH265D_ERR_NO_LOG, ""},
    {"no malloc callback", [](IH265D_InitParam& p) { p.MallocFxn = nullptr; }, IH265D_ERR_NO_MALLOC,
     "IH265D_Create : pstInitParam->MallocFxn is NULL !\n"},
    {"no free callback", [](IH265D_InitParam& p) { p.FreeFxn = nullptr; }, IH265D_ERR_NO_FREE,
     "IH265D_Create : pstInitParam->FreeFxn is NULL !\n"},
    {"width 7", [](IH265D_InitParam& p) { p.iMaxWidth = 7; }, IH265D_ERR_MAX_WIDTH,
     "IH265D_Create : pstInitParam->iMaxWidth should be in the range of 8 ~ 16384 !\n"},
    {"width 16385", [](IH265D_InitParam& p) { p.iMaxWidth = 16385; }, IH265D_ERR_MAX_WIDTH,
     "IH265D_Create : pstInitParam->iMaxWidth should be in the range of 8 ~ 16384 !\n"},
    {"width 8", [](IH265D_InitParam& p) { p.iMaxWidth = 8; }, IH265D_OK, ""},
    {"width 16384", [](IH265D_InitParam& p) { p.iMaxWidth = 16384, p.iMaxHeight = 16; }, IH265D_OK, ""},
    {"height 7", [](IH265D_InitParam& p) { p.iMaxHeight = 7; }, IH265D_ERR_MAX_HEIGHT,
     "IH265D_Create : pstInitParam->iMaxHeight should be in the range of 8 ~ 16384 !\n"},
    {"height 16384", [](IH265D_InitParam& p) { p.iMaxHeight = 16384, p.iMaxWidth = 16; }, IH265D_OK, ""},
    {"reference pictures -1", [](IH265D_InitParam& p) { p.iMaxRefNum = -1; }, IH265D_ERR_REF_NUM,
     "IH265D_Create : pstInitParam->iMaxRefNum should be in the range of 0 ~ 15 !\n"},
    {"reference pictures 16", [](IH265D_InitParam& p) { p.iMaxRefNum = 16; }, IH265D_ERR_REF_NUM,
     "IH265D_Create : pstInitParam->iMaxRefNum should be in the range of 0 ~ 15 !\n"},
    {"reference pictures 0", [](IH265D_InitParam& p) { p.iMaxRefNum = 0; }, IH265D_OK, ""},
    {"reference pictures 15", [](IH265D_InitParam& p) { p.iMaxRefNum = 15; }, IH265D_OK, ""},
    {"VPS slots 0", [](IH265D_InitParam& p) { p.iMaxVPSNum = 0; }, IH265D_ERR_VPS_NUM,
     "IH265D_Create : pstInitParam->iMaxVPSNum should be in the range of 1 ~ 16 !\n"},
    {"VPS slots 17", [](IH265D_InitParam& p) { p.iMaxVPSNum = 17; }, IH265D_ERR_VPS_NUM,
     "IH265D_Create : pstInitParam->iMaxVPSNum should be in the range of 1 ~ 16 !\n"},
    {"SPS slots 17", [](IH265D_InitParam& p) { p.iMaxSPSNum = 17; }, IH265D_ERR_SPS_NUM,
     "IH265D_Create : pstInitParam->iMaxSPSNum should be in the range of 1 ~ 16 !\n"},
    {"PPS slots 0", [](IH265D_InitParam& p) { p.iMaxPPSNum = 0; }, IH265D_ERR_PPS_NUM,
     "IH265D_Create : pstInitParam->iMaxPPSNum should be in the range of 1 ~ 64 !\n"},
    {"PPS slots 65", [](IH265D_InitParam& p) { p.iMaxPPSNum = 65; }, IH265D_ERR_PPS_NUM,
     "IH265D_Create : pstInitParam->iMaxPPSNum should be in the range of 1 ~ 64 !\n"},
    {"one slot of each", [](IH265D_InitParam& p) { p.iMaxVPSNum = p.iMaxSPSNum = p.iMaxPPSNum = 1; }, IH265D_OK, ""},
    {"bit depth 9", [](IH265D_InitParam& p) { p.iBitDepth = 9; }, IH265D_ERR_REF_NUM,
     "IH265D_Create : pstInitParam->iBitDepth should be 8 or 10 !\n"},
    {"bit depth 10", [](IH265D_InitParam& p) { p.iBitDepth = 10; }, IH265D_OK, ""},
    {"thread type 2", [](IH265D_InitParam& p) { p.eThreadType = 2; }, IH265D_ERR_THREAD_TYPE,
     "IH264D_Create : pstInitParam->eThreadType should be 0 or 1 !\n"},
    {"row threads", [](IH265D_InitParam& p) { p.eThreadType = IH265D_ROW_THREADS; }, IH265D_OK, ""},
    {"the player's settings",
     [](IH265D_InitParam& p) {
         p.iMaxRefNum = 2, p.iBitDepth = 10, p.eThreadType = IH265D_ROW_THREADS, p.eOutputOrder = IH265D_DECODE_ORDER;
     },
     IH265D_OK, ""},
    {"output order 5", [](IH265D_InitParam& p) { p.eOutputOrder = 5; }, IH265D_OK,
     "IH265D_Create : pstInitParam->eOutputOrder is invalid, default to be IH265D_DISPLAY_ORDER!\n"},
};

TEST(HevcCreate, ParameterChecksGiveTheirCodesAndMessages) {
    for (const CreateCase& c : kCreateCases) {
        SCOPED_TRACE(c.name);
        // Every case starts from fresh defaults, so one entry's change can't reach the next.
        IH265D_InitParam p = DefaultParams(64, 64);
        c.change(p);
        IH265D_HANDLE h = nullptr;
        EXPECT_EQ(IH265D_Create(&h, &p), c.result);
        // The callbacks' record is found through uiUserData, so it can be read even when creation
        // failed and left no handle.
        const CallbackState& s = StateOf(p.uiUserData);
        if (c.message[0]) {
            // Exactly one message is allowed, so a failed check must end creation before a later
            // check can log as well. The assertion also guards the index below.
            ASSERT_EQ(s.messages.size(), 1u) << s.allMessages();
            EXPECT_EQ(s.messages[0].second, c.message);
            // The first member is the level passed to the log callback: 1 for the corrected
            // setting that lets creation go on, 0 for an error.
            EXPECT_EQ(s.messages[0].first, c.result == IH265D_OK ? 1 : 0);
        } else {
            EXPECT_TRUE(s.messages.empty()) << s.allMessages();
        }
        if (c.result == IH265D_OK) {
            // Only a successful creation leaves a handle to destroy; a refused one must not have
            // allocated at all.
            EXPECT_EQ(IH265D_Destroy(h), IH265D_OK);
        } else {
            EXPECT_EQ(s.allocations, 0) << "nothing is allocated before the checks pass";
        }
        // Holds on both paths: nothing was taken, or destroy gave it all back.
        EXPECT_TRUE(s.live.empty());
    }
}

TEST(HevcCreate, AnInvalidOutputOrderBecomesDisplayOrderInTheCallersRecord) {
    IH265D_InitParam p = DefaultParams(64, 64);
    p.eOutputOrder = 5;
    IH265D_HANDLE h = nullptr;
    ASSERT_EQ(IH265D_Create(&h, &p), IH265D_OK);
    // The correction is written back through the caller's pointer as well as kept in the instance,
    // so p can't be a constant record.
    EXPECT_EQ(p.eOutputOrder, IH265D_DISPLAY_ORDER);
    EXPECT_EQ(DecoderInstance(h)->eOutputOrder, IH265D_DISPLAY_ORDER);
    IH265D_Destroy(h);
}

TEST(HevcCreate, NullHandleOrRecord) {
    IH265D_InitParam p = DefaultParams(64, 64);
    IH265D_HANDLE h = nullptr;
    EXPECT_EQ(IH265D_Create(nullptr, &p), IH265D_INVALID_ARGUMENT);
    EXPECT_EQ(IH265D_Create(&h, nullptr), IH265D_INVALID_ARGUMENT);
    // The record is valid in the first call, yet a null handle pointer must be refused before its
    // callbacks are used for memory.
    EXPECT_EQ(StateOf(p.uiUserData).allocations, 0);
}

// Every allocation of the plan failing in turn, the callback's and the
// page blocks alike: each gives the allocation code (the row threads'
// buffer and workers, taken last, the thread-start code) and leaves
// nothing behind.
TEST(HevcCreate, AnAllocationFailureAtAnyStepFreesEverything) {
    hevctest::CountedPages pages(true);
    int64_t plan = 0;  // the allocations of a single-threaded instance
    // The single-threaded pass has to come first: it sets plan, which the row-thread pass needs to
    // tell the common allocations from its own.
    for (int32_t threads : {IH265D_SINGLE_THREAD, IH265D_ROW_THREADS}) {
        SCOPED_TRACE(threads);
        IH265D_InitParam p = DefaultParams(352, 288);
        p.eThreadType = threads;
        IH265D_HANDLE h = nullptr;
        ASSERT_EQ(IH265D_Create(&h, &p), IH265D_OK);
        // A creation that succeeds measures how many requests there are, so the loop below follows
        // the plan when its length changes.
        const int64_t needed = StateOf(p.uiUserData).allocations;
        IH265D_Destroy(h);
        // Guards the loop: a count of zero would let the test pass without trying a failure.
        ASSERT_GT(needed, 5);
        if (threads == IH265D_SINGLE_THREAD) plan = needed;
        for (int64_t n = 1; n <= needed; ++n) {
            SCOPED_TRACE(n);
            IH265D_InitParam q = DefaultParams(352, 288);
            q.eThreadType = threads;
            // Set before creation, so that request n is the one refused. The record is new for
            // each n, which starts its count at zero.
            StateOf(q.uiUserData).failAt = n;
            // If the single-threaded plan took 20 requests, failures 1 to 20 would give the malloc
            // code in both modes, and 21 onwards, reached only with row threads, the thread-start
            // code.
            const bool threadStart = threads == IH265D_ROW_THREADS && n > plan;
            EXPECT_EQ(IH265D_Create(&h, &q), threadStart ? IH265D_ERR_THREAD_START : IH265D_ERR_MALLOC);
            const CallbackState& s = StateOf(q.uiUserData);
            EXPECT_TRUE(s.live.empty());
            // The first request is for the decoder object and has a text of its own. Later ones in
            // the common plan share a general text, and a failure in the threads' part logs
            // nothing.
            if (n == 1)
                EXPECT_TRUE(s.saw("IH265D_Create : p_dec_obj malloc failed!\n"));
            else if (threadStart)
                EXPECT_TRUE(s.messages.empty()) << s.allMessages();
            else
                EXPECT_TRUE(s.saw("IH265D_Create : malloc failed!\n")) << s.allMessages();
            // A failed request ends the plan's requests at once.
            EXPECT_EQ(s.allocations, n);
        }
    }
}

// The kernel's figures for this process, in kB ("VmSize", "RssAnon").
int64_t ProcessKb(const std::string& key) {
    // Read anew on each call, since the figures change while the process runs.
    const std::string status = testsupport::ReadFileText("/proc/self/status");
    // The newline ties the key to the start of a line, so it can't match inside a longer name. A
    // key on the very first line would not be found.
    const size_t at = status.find("\n" + key + ":");
    // Adding 2 steps over the newline and the colon. std::stoll then skips the blanks before the
    // number and stops at the unit behind it. A missing key gives -1.
    return at == std::string::npos ? -1 : std::stoll(status.substr(at + key.size() + 2));
}

// The plan's bulk (pictures, stream buffers, CTU maps) is zero pages from
// the system: create writes none of it, so the process's resident memory
// barely grows, and destroy hands the address space back.
TEST(HevcCreate, TheLargeBlocksAreUnwrittenPagesThatDestroyReturns) {
    // Stays in scope for the whole test, since the pageBytes figures below depend on the page
    // blocks being counted.
    hevctest::CountedPages pages;
    // The first threads of a process leave glibc's per-thread malloc
    // arenas behind (address space the process keeps and later threads
    // reuse), which would count against the pages destroy gives back when
    // this case runs alone: one threaded instance comes and goes first.
    {
        IH265D_InitParam warm = DefaultParams(1920, 1080);
        warm.eThreadType = IH265D_ROW_THREADS;
        IH265D_HANDLE h = nullptr;
        ASSERT_EQ(IH265D_Create(&h, &warm), IH265D_OK);
        ASSERT_EQ(IH265D_Destroy(h), IH265D_OK);
    }
    for (int32_t threads : {IH265D_SINGLE_THREAD, IH265D_ROW_THREADS}) {
        SCOPED_TRACE(threads);
        IH265D_InitParam p = DefaultParams(1920, 1080);
        // The highest reference count allowed makes the picture memory large, so the page figures
        // stand well clear of the noise in the process's own memory.
        p.iMaxRefNum = 15;
        p.eThreadType = threads;
        // Both figures are taken just before creation, so the differences below cover this
        // instance and not the warm-up one.
        const int64_t sizeBefore = ProcessKb("VmSize"), residentBefore = ProcessKb("RssAnon");
        // Also catches the -1 of a missing key, which would make the differences below
        // meaningless.
        ASSERT_GT(sizeBefore, 0);
        ASSERT_GT(residentBefore, 0);
        IH265D_HANDLE h = nullptr;
        ASSERT_EQ(IH265D_Create(&h, &p), IH265D_OK);
        const CallbackState& s = StateOf(p.uiUserData);
        // Together these two show where the bulk goes: more than 85 MiB as pages, and less than 1
        // MiB through the malloc callback.
        EXPECT_GT(s.pageBytes, 85u << 20);
        EXPECT_LT(s.mallocBytes, 1u << 20);
        // The process's other mappings come and go meanwhile (the threads of
        // the instance before, the sanitizers' own memory: 740 kB less was
        // seen under AddressSanitizer), so a few MiB of slack against the
        // plan's pages of 85 MiB and more.
        EXPECT_GE(ProcessKb("VmSize") - sizeBefore, int64_t(s.pageBytes >> 10) - (4 << 10));
        if (threads == IH265D_SINGLE_THREAD) {
            // The figures are in kB, so 8 << 10 is 8 MiB. That is small beside more than 85 MiB of
            // pages: a creation that wrote to them all would go far over it. The row-thread pass
            // leaves this check out.
            EXPECT_LT(ProcessKb("RssAnon") - residentBefore, 8 << 10);
        }
        // The size check after this allows pageBytes >> 11, which is half of the pages in kB: with
        // 100 MiB of pages, the process may stay at most just under 51200 kB larger than before.
        EXPECT_EQ(IH265D_Destroy(h), IH265D_OK);
        EXPECT_TRUE(s.live.empty());
        // Threads leave their cached stacks and the sanitizers their own
        // bookkeeping behind; the plan's pages are most of what came.
        EXPECT_LT(ProcessKb("VmSize") - sizeBefore, int64_t(s.pageBytes >> 11));
    }
}

TEST(HevcDestroy, NullOrNotCreated) {
    EXPECT_EQ(IH265D_Destroy(nullptr), IH265D_INVALID_ARGUMENT);
    // As large as a real decoder object, so destroy can look for its mark within the block. The
    // zeros hold no mark, which must give a different code from a null handle.
    std::vector<uint8_t> notADecoder(sizeof(DecObj), 0);
    EXPECT_EQ(IH265D_Destroy(notADecoder.data()), IH265D_DECODER_NOT_CREATE);
}

// One call with a single argument out of order, and the code and text expected from both decode
// operations.
struct ArgsCase {
    const char* name;
    int handle;  // 0 null, 1 the decoder, 2 a block without the mark
    bool in, out;
    int32_t mode;
    // False passes a null pStream while iStreamLen keeps its length, so the pointer itself must be
    // checked.
    bool stream;
    int32_t result;
    const char* message;
};

TEST(HevcDecodeCalls, ArgumentChecksOfBothOperations) {
    // The first two entries expect no text, as neither handle leads to an instance with a log
    // callback. The others use the live decoder and log through it.
    const ArgsCase cases[] = {
        {"null handle", 0, true, true, IH265D_DECODE_NORMAL, true, IH265D_INVALID_ARGUMENT, ""},
        {"never created", 2, true, true, IH265D_DECODE_NORMAL, true, IH265D_DECODER_NOT_CREATE, ""},
        {"no input record", 1, false, true, IH265D_DECODE_NORMAL, true, IH265D_INVALID_ARGUMENT,
         "IH265D_Decode : pstInArgs is NULL !\n"},
        {"no output record", 1, true, false, IH265D_DECODE_NORMAL, true, IH265D_INVALID_ARGUMENT,
         "IH265D_Decode : pstOutArgs is NULL !\n"},
        {"normal mode without bytes", 1, true, true, IH265D_DECODE_NORMAL, false, IH265D_ERR_NULL_STREAM,
         "IH265D_Decode : pstInArgs->pStream is NULL !\n"},
        {"mode 2", 1, true, true, 2, true, IH265D_INVALID_ARGUMENT, "IH265D_Decode : DecodeMode input is error !\n"},
    };
    // One decoder serves all cases in both rounds, so a refused call must leave it usable for the
    // next.
    hevctest::Decoder decoder(DefaultParams(64, 64));
    ASSERT_EQ(decoder.createResult(), IH265D_OK);
    std::vector<uint8_t> notADecoder(sizeof(DecObj), 0);
    const uint8_t bytes[] = {0, 0, 1, 0x40, 1};
    for (bool frame : {true, false}) {
        for (const ArgsCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (frame ? " (frame)" : " (stream)"));
            // The messages of the shared decoder would otherwise pile up and break the count of
            // one below.
            decoder.state().messages.clear();
            IH265D_InArgs in{};
            in.pStream = c.stream ? bytes : nullptr;
            in.iStreamLen = sizeof bytes;
            in.eDecodeMode = c.mode;
            IH265D_OutArgs out{};
            // Handle 2 passes the zeroed block, which is not null but has never been through
            // creation.
            IH265D_HANDLE h = c.handle == 0 ? nullptr : c.handle == 1 ? decoder.handle() : notADecoder.data();
            const int32_t rc = frame ? IH265D_DecodeFrame(h, c.in ? &in : nullptr, c.out ? &out : nullptr)
                                     : IH265D_DecodeStream(h, c.in ? &in : nullptr, c.out ? &out : nullptr);
            EXPECT_EQ(rc, c.result);
            if (c.message[0]) {
                ASSERT_EQ(decoder.state().messages.size(), 1u);
                // Refused arguments are logged at level 0, the level used for creation errors too.
                EXPECT_EQ(decoder.state().messages[0].first, 0);
                EXPECT_EQ(decoder.state().messages[0].second, c.message);
            } else {
                EXPECT_TRUE(decoder.state().messages.empty());
            }
        }
    }
}

TEST(HevcVersion, RecordAndNullBuffer) {
    EXPECT_EQ(IH265D_GetVersion(nullptr), IH265D_INVALID_ARGUMENT);
    IH265D_VersionInfo v;
    // Filled with non-zero bytes so that a missing terminator shows; a zeroed record would end the
    // strings by itself.
    std::memset(&v, 0x7F, sizeof v);
    ASSERT_EQ(IH265D_GetVersion(&v), IH265D_OK);
    // strnlen keeps the read inside the array. When no terminator was written it returns the full
    // size, which the next check rejects.
    const std::string product(v.szVersion, strnlen(v.szVersion, sizeof v.szVersion));
    EXPECT_LT(product.size(), sizeof v.szVersion);
    EXPECT_NE(product.find("H.265"), std::string::npos);
    const std::string build(v.szBuildTime, strnlen(v.szBuildTime, sizeof v.szBuildTime));
    EXPECT_LT(build.size(), sizeof v.szBuildTime);
    // A time, two blanks, then a date in the layout of __DATE__, where a day below 10 is padded
    // with a blank instead of a zero. That is why the pattern accepts a blank or a digit there.
    EXPECT_TRUE(std::regex_match(build, std::regex(R"(\d\d:\d\d:\d\d  [A-Z][a-z]{2} [ \d]\d \d{4})"))) << build;
    EXPECT_EQ(v.iBaseYear, 1900);
}

// All memory is taken at create: decoding a stream asks for none, and
// destroy gives every block back.
TEST(HevcMemory, DecodingAllocatesNothingAndDestroyFreesAll) {
    std::string skip;
    const std::string path = hevctest::StreamPath("b_pyramid", &skip);
    // An empty path means the stream is not available, and skip then holds the reason to show.
    if (path.empty()) GTEST_SKIP() << skip;
    const std::vector<uint8_t> stream = testsupport::ReadFileBytes(path);
    for (int32_t depth : {8, 10}) {
        SCOPED_TRACE(depth);
        IH265D_InitParam p = DefaultParams(64, 64);
        p.iBitDepth = depth;
        // Kept apart from the decoder, so the callbacks' record can still be looked up after the
        // inner block has destroyed it.
        uint32_t user = p.uiUserData;
        {
            hevctest::Decoder decoder(p);
            ASSERT_EQ(decoder.createResult(), IH265D_OK);
            // Taken after creation and compared after decoding: an equal count shows that no
            // request was made in between, even one freed again at once.
            const int64_t atCreate = StateOf(user).allocations;
            // An empty result would make the allocation check worthless, so pictures must really
            // have come out.
            EXPECT_FALSE(decoder.decode(stream, hevctest::Feed::Chunks).empty());
            EXPECT_EQ(StateOf(user).allocations, atCreate);
        }
        // Placed after the inner block, because the decoder's destructor is what gives the memory
        // back.
        EXPECT_TRUE(StateOf(user).live.empty());
    }
}

// A deeper instance keeps its share of memory, but its samples are bytes:
// its pictures have the layout of an 8-bit instance's.
TEST(HevcMemory, TenBitInstancesLayOutPicturesAsEightBitOnes) {
    std::string skip;
    const std::string path = hevctest::StreamPath("odd_size", &skip);
    if (path.empty()) GTEST_SKIP() << skip;
    const std::vector<uint8_t> stream = testsupport::ReadFileBytes(path);
    std::vector<hevctest::Picture> byDepth[2];
    int64_t blockBytes[2] = {};
    for (int i = 0; i < 2; ++i) {
        IH265D_InitParam p = DefaultParams(96, 72);
        p.iBitDepth = i == 0 ? 8 : 10;
        hevctest::Decoder decoder(p);
        ASSERT_EQ(decoder.createResult(), IH265D_OK);
        byDepth[i] = decoder.decode(stream, hevctest::Feed::AccessUnits);
        // Read while the decoder still exists; the instance is gone at the end of the loop body.
        blockBytes[i] = PlaneBlockBytes(DecoderInstance(decoder.handle()));
        for (const hevctest::Picture& pic : byDepth[i]) {
            // Expected of both instances, the one created with depth 10 included. The luma stride
            // of twice the chroma stride holds for both as well.
            EXPECT_EQ(pic.bitDepthLuma, 8);
            EXPECT_EQ(pic.lumaStride, pic.chromaStride * 2);
        }
    }
    // The deeper setting doubles the memory set aside for the planes, although the strides and
    // picture contents compared below are equal.
    EXPECT_EQ(blockBytes[1], 2 * blockBytes[0]);
    // Must stop the test on a mismatch, since the loop indexes both lists with the length of the
    // first.
    ASSERT_EQ(byDepth[0].size(), byDepth[1].size());
    for (size_t k = 0; k < byDepth[0].size(); ++k) {
        EXPECT_EQ(byDepth[0][k].lumaStride, byDepth[1][k].lumaStride);
        EXPECT_EQ(byDepth[0][k].md5, byDepth[1][k].md5);
    }
}

}  // namespace
