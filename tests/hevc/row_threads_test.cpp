// The row workers' thread layer: the job pool and the row hand-overs.
// Run under ThreadSanitizer as well (label tsan).
#include "hevc/MemPool.h"
#include "hevc/RowDecode.h"
#include "hevc/RowScheduler.h"
#include "hevc/RowSync.h"
#include "hevc/RowWorkers.h"
#include "hevc/TestHooks.h"
#include "tests/hevc/support/harness.h"
#include "tests/support/files.h"
#include "hevc/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

// Every operator new of the process is counted while g_countNew is set:
// what a threaded instance takes from the process heap rather than from
// its caller's MallocFxn.
std::atomic<bool> g_countNew{false};
std::atomic<int64_t> g_newCalls{0};

// Not inlined: the compiler would otherwise pair the callers' news with
// these frees and warn of a mismatch that the replacement makes right.
__attribute__((noinline)) void* operator new(size_t bytes) {
    if (g_countNew.load()) g_newCalls.fetch_add(1);
    if (void* p = std::malloc(bytes ? bytes : 1)) return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

// Memory for a pool made outside an instance: counted blocks, all given
// back at the end.
struct TestMemory {
    DecMemPool pool;
    TestMemory() { InitPool(&pool, hevctest::NewCallbackState(), hevctest::CountingMalloc, hevctest::CountingFree); }
    ~TestMemory() { FreeAllPoolBlocks(&pool); }
};

struct Counted {
    std::atomic<int32_t>* runs;
    int32_t value;
};

int32_t countAndEcho(void* argument) {
    Counted* c = static_cast<Counted*>(argument);
    c->runs->fetch_add(1);
    return c->value;
}

std::atomic<int32_t> g_inits{0};
void countInit(void*) { g_inits.fetch_add(1); }

TEST(HevcThreadPool, JobsRunAndAreCollectedByTheirArgument) {
    for (int32_t threads : {1, 4}) {
        ThreadPool* pool = nullptr;
        g_inits = 0;
        TestMemory memory;
        ASSERT_EQ(ThreadPoolCreate(&pool, threads, countInit, nullptr, &memory.pool), 0);
        std::atomic<int32_t> runs{0};
        std::vector<Counted> args(64);
        // More jobs than threads: submitting waits for free jobs, which
        // come back only when the done jobs are collected, so collect in
        // rounds of the pool's size, in reverse order.
        for (size_t first = 0; first < args.size(); first += static_cast<size_t>(threads)) {
            const size_t end = first + static_cast<size_t>(threads);
            for (size_t i = first; i < end; ++i) {
                args[i] = {&runs, static_cast<int32_t>(i * 3)};
                ASSERT_EQ(ThreadPoolSubmit(pool, countAndEcho, &args[i]), 0);
            }
            for (size_t i = end; i-- > first;) EXPECT_EQ(ThreadPoolWaitJob(pool, &args[i]), args[i].value);
        }
        EXPECT_EQ(runs.load(), 64);
        ThreadPoolDestroy(pool);
        EXPECT_EQ(g_inits.load(), threads);
    }
}

TEST(HevcThreadPool, RefusesNoThreadsAndStopsIdleThreads) {
    ThreadPool* pool = reinterpret_cast<ThreadPool*>(1);
    TestMemory memory, memories[2];
    EXPECT_EQ(ThreadPoolCreate(&pool, 0, nullptr, nullptr, &memory.pool), -1);
    EXPECT_EQ(pool, nullptr);
    // Destroyed right after it was made: the idle threads are joined.
    ASSERT_EQ(ThreadPoolCreate(&pool, 4, nullptr, nullptr, &memory.pool), 0);
    ThreadPoolDestroy(pool);
    // Two pools made at once on two threads.
    ThreadPool* pools[2] = {nullptr, nullptr};
    std::thread a([&] { EXPECT_EQ(ThreadPoolCreate(&pools[0], 4, nullptr, nullptr, &memories[0].pool), 0); });
    std::thread b([&] { EXPECT_EQ(ThreadPoolCreate(&pools[1], 4, nullptr, nullptr, &memories[1].pool), 0); });
    a.join();
    b.join();
    ThreadPoolDestroy(pools[0]);
    ThreadPoolDestroy(pools[1]);
}

// Rows of n columns on a ring of workers, as the row dispatcher runs them:
// each row parses after the row above has parsed, and works on column i
// only once the row above is two columns ahead or complete. The checker
// records, per column, how far the row above was when it started.
struct Grid {
    static constexpr int32_t kRows = 12;
    static constexpr int32_t kColumns = 9;
    RowProgressEntry table[kRows + 1];
    std::atomic<int32_t> done[kRows][kColumns];
    std::atomic<int32_t> parsed[kRows];
    std::atomic<int32_t> violations{0};
    int32_t stopRow = -1;   // this row stops at once (a zero-width row)
};

struct RowArg {
    Grid* grid;
    WorkerSync* sync;
    int32_t row;
};

int32_t rowJob(void* argument) {
    RowArg* a = static_cast<RowArg*>(argument);
    Grid* g = a->grid;
    const int32_t n = a->row == g->stopRow ? 0 : Grid::kColumns;
    if (n <= 0) {
        a->sync->bStop.store(1);
        a->sync->iError.store(1);
        PublishRowCompletion(a->sync, g->table, a->row, n);
        return 0;
    }
    if (a->row > 0) {
        if (WaitRowAbove(a->sync, g->table, a->row) || (a->row - 1 >= 0 && !g->parsed[a->row - 1].load())) {
            a->sync->bStop.store(1);
            PublishRowCompletion(a->sync, g->table, a->row, n);
            return 0;
        }
    }
    g->parsed[a->row].store(1);
    if (a->row + 1 < Grid::kRows) PublishParseDone(a->sync);
    for (int32_t i = 0; i < n; ++i) {
        if (i > 0) SignalRowProgress(a->sync, i);
        if (a->row > 0) {
            WaitForAboveColumn(a->sync, g->table, a->row, i);
            for (int32_t k = i; k <= i + 1 && k < n; ++k)
                if (!g->done[a->row - 1][k].load()) g->violations.fetch_add(1);
        }
        g->done[a->row][i].store(1);
    }
    PublishRowCompletion(a->sync, g->table, a->row, n);
    return 0;
}

void runGrid(Grid* g, int32_t workers) {
    for (auto& e : g->table) e.store(0);
    for (auto& r : g->done)
        for (auto& c : r) c.store(0);
    for (auto& p : g->parsed) p.store(0);
    ThreadPool* pool = nullptr;
    TestMemory memory;
    ASSERT_EQ(ThreadPoolCreate(&pool, workers, nullptr, nullptr, &memory.pool), 0);
    std::vector<WorkerSync> syncs(static_cast<size_t>(workers));
    std::vector<RowArg> args(static_cast<size_t>(workers));
    std::vector<bool> inFlight(static_cast<size_t>(workers), false);
    for (int32_t row = 0; row < Grid::kRows; ++row) {
        const int32_t q = row % workers, p = (q + workers - 1) % workers;
        if (inFlight[q]) {
            ThreadPoolWaitJob(pool, &args[q]);
            inFlight[q] = false;
        }
        syncs[q].pAbove = &syncs[p];
        ResetRowSync(&syncs[q], g->table, row);
        args[q] = {g, &syncs[q], row};
        ThreadPoolSubmit(pool, rowJob, &args[q]);
        inFlight[q] = true;
    }
    for (int32_t q = 0; q < workers; ++q)
        if (inFlight[q]) ThreadPoolWaitJob(pool, &args[q]);
    ThreadPoolDestroy(pool);
}

TEST(HevcRowSync, RowsWorkTwoColumnsBehindTheRowAbove) {
    for (int32_t workers : {1, 2, 4}) {
        Grid g;
        runGrid(&g, workers);
        EXPECT_EQ(g.violations.load(), 0) << workers << " workers";
        for (int32_t r = 0; r < Grid::kRows; ++r)
            for (int32_t c = 0; c < Grid::kColumns; ++c) EXPECT_TRUE(g.done[r][c].load()) << r << ", " << c;
    }
}

TEST(HevcRowSync, ARowThatStopsAtOnceReleasesTheRowsBelow) {
    // The stopped row publishes completion and parse-done: the rows below
    // neither hang in the parse hand-over nor in the column wait, and stop.
    Grid g;
    g.stopRow = 3;
    runGrid(&g, 4);
    for (int32_t r = 0; r < 3; ++r) EXPECT_TRUE(g.done[r][Grid::kColumns - 1].load()) << r;
    for (int32_t r = 3; r < Grid::kRows; ++r) EXPECT_FALSE(g.done[r][0].load()) << r;
}

TEST(HevcRowSync, AWaiterOnTheParseHandOverWakesOnCompletion) {
    // A waiter already blocked on the row above when that row stops at once.
    RowProgressEntry table[3];
    for (auto& e : table) e.store(0);
    WorkerSync above, below;
    above.pAbove = nullptr;
    below.pAbove = &above;
    ResetRowSync(&above, table, 0);
    ResetRowSync(&below, table, 1);
    std::atomic<bool> released{false};
    std::thread waiter([&] {
        WaitRowAbove(&below, table, 1);
        WaitForAboveColumn(&below, table, 1, 5);
        released = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(released.load());
    PublishRowCompletion(&above, table, 0, 0);
    waiter.join();
    EXPECT_TRUE(released.load());
}

}  // namespace

// The row workers of a threaded instance: started at create, idle until
// destroy, and sized for the largest picture the instance accepts.
namespace {

struct RoundedCase {
    int32_t width, height;      // as given at create
    int32_t columns, rows;      // CTB columns and rows of the largest picture with 16-sample CTBs
};

const RoundedCase kRounded[] = {
    {64, 16, 4, 4},      // rounded to 64 x 64
    {80, 80, 8, 8},      // 128 x 128: the unrounded sizes gave 5 columns and 5 + 1 entries
    {200, 72, 16, 8},    // 256 x 128
};

TEST(HevcRowWorkers, AreSizedForTheRoundedMaximaAndStoppedAtDestroy) {
    for (const RoundedCase& c : kRounded) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        IH265D_InitParam p = hevctest::DefaultParams(c.width, c.height);
        p.eThreadType = IH265D_ROW_THREADS;
        IH265D_HANDLE h = nullptr;
        ASSERT_EQ(IH265D_Create(&h, &p), IH265D_OK);
        const DecObj* dec = DecoderInstance(h);
        EXPECT_EQ(dec->iWorkerCount, ROW_WORKERS);
        ASSERT_NE(dec->pThreadPool, nullptr);
        ASSERT_NE(dec->pRowProgress, nullptr);
        // Every CTB row of the picture plus the one behind the last.
        EXPECT_GE(dec->iRowProgressEntries, c.rows + 1);
        // A wavefront's rows each have their own slot.
        ASSERT_NE(dec->pRowScheduler, nullptr);
        ASSERT_NE(dec->pWavefrontRows, nullptr);
        EXPECT_GE(dec->pRowScheduler->iCapacity, c.rows);
        for (int32_t i = 0; i < ROW_WORKERS; ++i) {
            const RowWorker* w = dec->apWorkers[i];
            ASSERT_NE(w, nullptr);
            EXPECT_GE(w->iColumns, c.columns);
            EXPECT_EQ(w->pDec->pSync, &w->stSync);
            EXPECT_EQ(w->stSync.iProgress.load(), -1);
            // The copy reads the instance's list buffer, and has temporaries
            // of its own: the workers predict at the same time.
            EXPECT_EQ(w->pDec->stNalListBuffer.pBuf, dec->stNalListBuffer.pBuf);
            ASSERT_NE(w->pDec->paPredBlock, nullptr);
            EXPECT_NE(w->pDec->paPredBlock, dec->paPredBlock);
            for (int32_t j = 0; j < i; ++j) EXPECT_NE(w->pDec->paPredBlock, dec->apWorkers[j]->pDec->paPredBlock);
        }
        EXPECT_EQ(dec->pSync, nullptr);
        EXPECT_EQ(IH265D_Destroy(h), IH265D_OK);
        EXPECT_TRUE(hevctest::StateOf(p.uiUserData).live.empty());
    }
}

void quietLog(uint32_t, int32_t, const char*, ...) {}

// A threaded instance takes its workers, their records and the pool from
// its caller's MallocFxn; from the process heap only the runtime's start
// record of each thread (as IH265D.h says), and nothing while it decodes
// or at destroy.
TEST(HevcRowWorkers, TakeNothingFromTheProcessHeapButTheThreadsStartRecords) {
    std::string skip;
    const std::string path = hevctest::StreamPath("wpp", &skip);
    if (path.empty()) GTEST_SKIP() << skip;
    const std::vector<std::vector<uint8_t>> units = hevctest::SplitAccessUnits(testsupport::ReadFileBytes(path));
    // Callbacks that keep no books of their own on the heap.
    static std::atomic<int64_t> live{0};
    IH265D_InitParam p = hevctest::DefaultParams(352, 288);
    p.eThreadType = IH265D_ROW_THREADS;
    p.MallocFxn = [](uint32_t, uint32_t bytes) -> void* {
        live.fetch_add(1);
        return std::malloc(bytes);
    };
    p.FreeFxn = [](uint32_t, void* block) {
        live.fetch_sub(1);
        std::free(block);
    };
    p.LogFxn = quietLog;
    IH265D_HANDLE h = nullptr;
    g_newCalls = 0;
    g_countNew = true;
    const int32_t created = IH265D_Create(&h, &p);
    g_countNew = false;
    ASSERT_EQ(created, IH265D_OK);
    EXPECT_EQ(g_newCalls.load(), ROW_WORKERS);
    g_newCalls = 0;
    int32_t pictures = 0;
    for (size_t i = 0; i <= units.size() + 8; ++i) {
        IH265D_InArgs in{};
        in.eDecodeMode = i < units.size() ? IH265D_DECODE_NORMAL : IH265D_DECODE_FLUSH;
        in.pStream = i < units.size() ? units[i].data() : nullptr;
        in.iStreamLen = i < units.size() ? static_cast<int32_t>(units[i].size()) : 0;
        IH265D_OutArgs out{};
        g_countNew = true;
        IH265D_DecodeFrame(h, &in, &out);
        g_countNew = false;
        if (out.eDecodeStatus == IH265D_PICTURE_OUTPUT) ++pictures;
    }
    EXPECT_GT(pictures, 1);
    g_countNew = true;
    EXPECT_EQ(IH265D_Destroy(h), IH265D_OK);
    g_countNew = false;
    EXPECT_EQ(g_newCalls.load(), 0);
    EXPECT_EQ(live.load(), 0);
}

// Destroy right after create joins the idle threads; instances created and
// destroyed on several threads at once keep to themselves.
TEST(HevcRowWorkers, InstancesMadeAndEndedAtOnceOnSeveralThreads) {
    std::vector<std::thread> threads;
    std::atomic<int32_t> failures{0};
    for (int32_t t = 0; t < 3; ++t)
        threads.emplace_back([&failures] {
            for (int32_t round = 0; round < 4; ++round) {
                IH265D_InitParam p = hevctest::DefaultParams(64, 64);
                p.eThreadType = IH265D_ROW_THREADS;
                IH265D_HANDLE h = nullptr;
                if (IH265D_Create(&h, &p) != IH265D_OK || IH265D_Destroy(h) != IH265D_OK) failures.fetch_add(1);
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

// Each row job itself, called on a worker's copy with a region no wider
// than nothing (n = 0; for the multi-slice job of a picture without tiles
// not a whole picture row) while the row below already waits for its parse:
// the job flags the row, publishes completion and parse-done, and the row
// below learns that the row above stopped.
TEST(HevcRowJobs, ARowJobWithNothingToDoStopsAndReleasesTheRowBelow) {
    IH265D_InitParam p = hevctest::DefaultParams(64, 64);
    p.eThreadType = IH265D_ROW_THREADS;
    IH265D_HANDLE h = nullptr;
    ASSERT_EQ(IH265D_Create(&h, &p), IH265D_OK);
    DecObj* dec = DecoderInstance(h);
    for (HevcThreadFn job : {SingleSliceRowJob, TileRowJob, RowJobMultiSlice, TileRowJobMultiSlice}) {
        RowWorker* above = dec->apWorkers[0];
        RowWorker* below = dec->apWorkers[1];
        WorkerSync* a = &above->stSync;
        WorkerSync* b = &below->stSync;
        b->pAbove = a;
        a->iCtbY = 0;
        ResetRowSync(a, dec->pRowProgress, 0);
        ResetRowSync(b, dec->pRowProgress, 1);
        DecObj* w = above->pDec;
        // The refresh a dispatch gives a worker before its row.
        std::memcpy(static_cast<void*>(w), dec, WORKER_REFRESH_BYTES);
        w->iRowFirstCtb = w->iRowEndCtb = 0;
        w->iRegionFirstRow = 0;
        w->iRegionWidth = 4;
        w->pRowCtus = above->pCtuRecords;
        std::atomic<int32_t> released{0};
        std::thread waiter([&] {
            const bool stopped = WaitRowAbove(b, dec->pRowProgress, 1);
            WaitForAboveColumn(b, dec->pRowProgress, 1, 2);
            released = stopped ? 1 : 2;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(released.load(), 0);
        EXPECT_EQ(job(w), 0);
        waiter.join();
        EXPECT_EQ(released.load(), 1) << "the row below sees the row above stopped";
        EXPECT_EQ(w->bWorkerError, 1);
        EXPECT_EQ(a->bStop.load(), 1);
        EXPECT_GE(dec->pRowProgress[0].load(), ROW_COMPLETE);
    }
    EXPECT_EQ(IH265D_Destroy(h), IH265D_OK);
}

// A threaded instance at work: pictures whose rows the workers take (4x4
// CTBs of 16, one row per worker; 11x9 CTBs of 32 with WPP, a wavefront
// where each worker takes several rows), fed whole, cut in the middle of a
// picture's slice data, and with slice data overwritten; every call
// returns, the error flags mark what broke, and the intact stream decodes
// afterwards on the same instance exactly as on one thread.
TEST(HevcRowJobs, BrokenRowsStopTheRowsBelowAndTheNextPictureDecodes) {
    struct Case {
        const char* row;
        int32_t width, height;
    };
    for (const Case& c : {Case{"ctu16", 64, 64}, Case{"wpp", 352, 288}}) {
        SCOPED_TRACE(c.row);
        std::string skip;
        const hevctest::RowFacts facts = hevctest::StreamFacts(c.row, &skip);
        if (facts.path.empty()) GTEST_SKIP() << skip;
        const std::vector<uint8_t> stream = testsupport::ReadFileBytes(facts.path);
        const auto units = hevctest::SplitAccessUnits(stream, facts.units);
        ASSERT_GE(units.size(), 3u);
        IH265D_InitParam p = hevctest::DefaultParams(c.width, c.height);
        p.eOutputOrder = IH265D_DECODE_ORDER;
        hevctest::Decoder single(p);
        const auto expected = single.decode(stream, hevctest::Feed::AccessUnits, 1, &facts.units);
        for (int kind = 0; kind < 2; ++kind) {
            SCOPED_TRACE(kind ? "slice data overwritten" : "picture cut mid-row");
            p.eThreadType = IH265D_ROW_THREADS;
            hevctest::Decoder threaded(p);
            std::vector<uint8_t> broken = units[0];
            if (kind == 0) {
                broken.resize(broken.size() - broken.size() / 3);
            } else {
                for (size_t i = broken.size() / 2; i < broken.size(); ++i) broken[i] = static_cast<uint8_t>(i * 37);
            }
            IH265D_OutArgs out{};
            threaded.call(broken.data(), static_cast<int32_t>(broken.size()), &out, 0);
            threaded.flush();
            // The whole stream again on the same instance.
            const auto pictures = threaded.decode(stream, hevctest::Feed::AccessUnits, 1, &facts.units);
            ASSERT_EQ(pictures.size(), expected.size());
            for (size_t i = 0; i < pictures.size(); ++i) EXPECT_EQ(pictures[i].md5, expected[i].md5) << i;
            EXPECT_EQ(DecoderInstance(threaded.handle())->iThreadMode, IH265D_ROW_THREADS);
        }
    }
}

}  // namespace

namespace {

// The NAL units of an Annex-B stream, each with its start code.
std::vector<std::vector<uint8_t>> nalUnits(const std::vector<uint8_t>& s) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    std::vector<std::vector<uint8_t>> units;
    for (size_t k = 0; k < starts.size(); ++k)
        units.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                           s.begin() + static_cast<std::ptrdiff_t>(k + 1 < starts.size() ? starts[k + 1] : s.size()));
    return units;
}

// A picture's rows take its later slice segments from the list: parameter
// sets repeated (unchanged) between its slices are left to the list
// decode, after the picture, and the pictures are those of the stream
// without them (ffmpeg's MD5s), on one thread and on the row workers.
TEST(HevcRowJobs, ParameterSetsBetweenSlicesDecodeAsWithout) {
    std::string skip;
    const hevctest::RowFacts facts = hevctest::StreamFacts("w_slices_wpp", &skip);
    if (facts.path.empty()) GTEST_SKIP() << skip;
    const std::vector<std::string> ffmpeg = hevctest::FfmpegFrameMd5s(facts.path);
    const auto units = nalUnits(testsupport::ReadFileBytes(facts.path));
    ASSERT_GT(units.size(), 4u);
    // VPS, SPS and PPS lead the stream; a slice's first payload byte starts
    // with first_slice_segment_in_pic_flag.
    const auto isFirstSlice = [](const std::vector<uint8_t>& u) {
        const size_t h = u[2] == 1 ? 3 : 4;
        return ((u[h] >> 1) & 0x3f) < 32 && (u[h + 2] & 0x80);
    };
    std::vector<uint8_t> stream;
    for (const auto& u : units) {
        stream.insert(stream.end(), u.begin(), u.end());
        if (isFirstSlice(u))
            for (size_t k = 0; k < 3; ++k) stream.insert(stream.end(), units[k].begin(), units[k].end());
    }
    for (int32_t threads : {IH265D_SINGLE_THREAD, IH265D_ROW_THREADS}) {
        SCOPED_TRACE("thread type " + std::to_string(threads));
        IH265D_InitParam p = hevctest::DefaultParams(128, 64);
        p.eThreadType = threads;
        p.eOutputOrder = IH265D_DECODE_ORDER;
        hevctest::Decoder decoder(p);
        const auto pictures = decoder.decode(stream, hevctest::Feed::AccessUnits);
        ASSERT_EQ(pictures.size(), ffmpeg.size());
        for (size_t i = 0; i < pictures.size(); ++i) EXPECT_EQ(pictures[i].md5, ffmpeg[i]) << i;
        EXPECT_TRUE(decoder.results().empty());
        EXPECT_EQ(DecoderInstance(decoder.handle())->iThreadMode, threads);
    }
}

}  // namespace
