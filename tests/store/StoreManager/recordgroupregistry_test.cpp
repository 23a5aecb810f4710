// The record-group registry over a real path manager with two paths of one
// group: what it writes into the paths' record and detail logs, read back
// from the images by the card-image checker, as record types and streams
// start and stop and files open, close or cannot be had.
#include "store/Common/CardWrites.h"
#include "store/PathManager/PathManager.h"
#include "store/StoreManager/RecordGroupRegistry.h"
#include "store/StoreManager/RecordStateProc.h"
#include "store/StoreManager/StorageMode/Stopwatch.h"
#include "tests/store/PathManager/logplaces.h"
#include "tests/store/PathManager/pathtest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace pathtest;
using platform::testhooks::FileOp;

namespace {

const GUID kGroup = Guid(0x6000u);
const GUID kOtherGroup = Guid(0x6100u);
constexpr uint32_t N = T0 + 86400;  // the fixture's clock

class RegistryTest : public PathTest {
protected:
    void SetUp() override {
        PathTest::SetUp();
        a = Make("a.img", Plan(""), kGroup);
        b = Make("b.img", Plan("", 2), kGroup);
        pm.reset(new CPathManager(nullptr, nullptr));
        ASSERT_EQ(pm->AddStoragePath(kGroup, a.path), 1u);
        ASSERT_EQ(pm->AddStoragePath(kGroup, b.path), 2u);
        registry.reset(new CRecordGroupRegistry(pm.get()));
    }
    void TearDown() override {
        registry.reset();
        pm.reset();
        PathTest::TearDown();
    }
    static RECFileInfo file(const Region& r, uint32_t index) {
        RECFileInfo f{};
        f.PathGUID = r.path;
        f.dwIndex = index;
        return f;
    }
    // The items of one log on the image, "CHANNEL [TYPE] START END", of the
    // channel only when one is given.
    std::vector<std::string> items(const Region& r, const std::string& log, const GUID* channel = nullptr) {
        std::vector<std::string> out;
        for (const std::string& line : Dump(r, log + " ")) {
            std::string rest = line.substr(line.find(' ', log.size() + 1) + 1);
            if (!channel || rest.compare(0, GuidText(*channel).size(), GuidText(*channel)) == 0)
                out.push_back(rest);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string detail(const GUID& channel, uint32_t type, uint32_t start, uint32_t end) {
        return GuidText(channel) + " " + std::to_string(type) + " " + std::to_string(start) + " " + std::to_string(end);
    }
    std::string record(const GUID& channel, uint32_t start, uint32_t end) {
        return GuidText(channel) + " " + std::to_string(start) + " " + std::to_string(end);
    }

    Region a, b;
    std::unique_ptr<CPathManager> pm;
    std::unique_ptr<CRecordGroupRegistry> registry;
};

using Items = std::vector<std::string>;

TEST_F(RegistryTest, ARecordTypeStartedBeforeAnyFileIsLoggedWhereTheFirstFileOpens) {
    ASSERT_TRUE(registry->Bind(kGroup, kChannelX));
    // A pre-record buffer filled from 20 s ago.
    ASSERT_TRUE(registry->StreamStarted(kChannelX, REC_STREAM_SINGLE, N - 20, false));
    ASSERT_TRUE(registry->StartRecord(kChannelX, 2, 10));
    EXPECT_EQ(items(a, "detail_log"), Items());
    SetNow(N + 30);
    ASSERT_TRUE(registry->FileOpened(kGroup, file(a, 0), REC_STREAM_SINGLE));
    EXPECT_EQ(items(a, "detail_log"), Items{detail(kChannelX, 2, N - 10, 0)});
    EXPECT_EQ(items(b, "detail_log"), Items());

    SetNow(N + 60);
    EXPECT_TRUE(registry->StopRecord(kChannelX, 2));
    EXPECT_EQ(items(a, "detail_log"), Items{detail(kChannelX, 2, N - 10, N + 60)});
    // Not on (any more, or ever).
    EXPECT_FALSE(registry->StopRecord(kChannelX, 2));
    EXPECT_FALSE(registry->StopRecord(kChannelX, 4));
}

// A record type with a pre-record time begins that long before now, but
// not before the channel's running streams began: their buffers hold
// nothing older (after the store's start, a pre-recording stream has run
// for less than the pre-record time). The type would otherwise be listed
// over seconds that hold another stretch of the channel, or nothing.
// Without a running stream (none opened yet, or one opened again that
// waits for its first key frame) it begins now: a stream that stopped took
// its buffer with it.
TEST_F(RegistryTest, ARecordTypesPreRecordTimeReachesBackNoFurtherThanTheChannelsRunningStreams) {
    struct Stream {
        uint32_t kind;
        uint32_t begun;
    };
    struct Case {
        const char* name;
        GUID channel;
        std::vector<Stream> streams;
        bool stopped;
        uint32_t detailStart;
    };
    const Case cases[] = {
        {"no stream", Guid(0x100u), {}, false, N},
        {"a stream begun before the pre-record time", Guid(0x200u), {{REC_STREAM_SINGLE, N - 20}}, false, N - 10},
        {"a stream begun within it", Guid(0x300u), {{REC_STREAM_SINGLE, N - 3}}, false, N - 3},
        {"a stream begun in this second", Guid(0x400u), {{REC_STREAM_SINGLE, N}}, false, N},
        {"a main stream begun within it, a sub stream earlier", Guid(0x500u),
         {{REC_STREAM_MAIN, N - 3}, {REC_STREAM_SUB, N - 6}}, false, N - 6},
        {"a stream begun within it that stopped", Guid(0x600u), {{REC_STREAM_SINGLE, N - 3}}, true, N},
    };
    uint32_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRecordGroupRegistry fresh(pm.get());
        ASSERT_TRUE(fresh.Bind(kGroup, c.channel));
        SetNow(N - 30);
        ASSERT_TRUE(fresh.FileOpened(kGroup, file(a, index++), REC_STREAM_SINGLE));
        for (const Stream& s : c.streams) {
            SetNow(s.begun);
            ASSERT_TRUE(fresh.StreamStarted(c.channel, s.kind, s.begun));
        }
        SetNow(N);
        if (c.stopped)
            for (const Stream& s : c.streams) ASSERT_TRUE(fresh.StreamStopped(c.channel, s.kind, N));
        ASSERT_TRUE(fresh.StartRecord(c.channel, 1, 10));
        EXPECT_EQ(items(a, "detail_log", &c.channel), Items{detail(c.channel, 1, c.detailStart, 0)});
    }
}

// A record type that comes on while log writes hold the registry (a slow
// card: another channel's detail-log write takes three seconds) begins when
// it came on, less its pre-record time, not when the registry got its lock:
// the frames handed in meanwhile are the record's. The other channel's
// write is held until the type's switch has read the clock (or, where it
// waits for the lock first, for a while), then the clock moves on.
TEST_F(RegistryTest, ARecordTypeBeginsWhenItCameOnThoughLogWritesHeldTheRegistry) {
    struct Case {
        const char* name;
        GUID channel;
        uint16_t preRecord;
        uint32_t buffered;  // the second its pre-record buffer began, 0 none
        uint32_t detailStart;
    };
    const Case cases[] = {{"no pre-record time", Guid(0x100u), 0, 0, N},
                          {"two seconds of pre-record time", Guid(0x200u), 2, N - 5, N - 2}};
    CChannelConfigTable table;
    // Its thread does not run: the switch's tasks only queue.
    CRecordStateProc proc(&table, nullptr, nullptr, nullptr);
    CRecordTypeRouter router(&proc, registry.get());
    ASSERT_TRUE(registry->Bind(kGroup, kChannelY));
    SetNow(N - 30);
    ASSERT_TRUE(registry->FileOpened(kGroup, file(a, 0), REC_STREAM_SINGLE));
    const auto fileTime = [](uint32_t seconds) { return (uint64_t(seconds) + 11644473600ull) * 10000000ull; };
    uint32_t otherType = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(registry->Bind(kGroup, c.channel));
        if (c.buffered) ASSERT_TRUE(registry->StreamStarted(c.channel, REC_STREAM_SINGLE, c.buffered, false));
        std::mutex lock;
        std::condition_variable changed;
        bool holding = false, read = false, release = false;
        std::atomic<std::thread::id> switching{};
        std::atomic<uint64_t> now{fileTime(N)};
        platform::testhooks::SetClock([&] {
            // Read before the test is told: it moves the clock on then.
            const uint64_t time = now.load();
            if (std::this_thread::get_id() == switching.load()) {
                std::lock_guard<std::mutex> guard(lock);
                read = true;
                changed.notify_all();
            }
            return time;
        });
        platform::testhooks::InjectWriteFaultWhere(
            [&](const std::string&, uint64_t, uint64_t) {
                std::unique_lock<std::mutex> guard(lock);
                if (!holding) {
                    holding = true;
                    changed.notify_all();
                    changed.wait(guard, [&] { return release; });
                }
                return false;
            },
            55);
        std::thread writer([&] { (void)registry->StartRecord(kChannelY, otherType, 0); });
        {
            std::unique_lock<std::mutex> guard(lock);
            changed.wait(guard, [&] { return holding; });
        }
        std::thread on([&] {
            switching = std::this_thread::get_id();
            router.TypeOn(c.channel, 2, c.preRecord, StoreNowSeconds());
        });
        {
            std::unique_lock<std::mutex> guard(lock);
            changed.wait_for(guard, std::chrono::seconds(10), [&] { return read; });
            now = fileTime(N + 3);
            release = true;
            changed.notify_all();
        }
        writer.join();
        on.join();
        platform::testhooks::ClearFileFaults();
        // The clock above reads this case's locals: the store reads the
        // clock after them too (at the path's close).
        SetNow(N + 3);
        EXPECT_EQ(items(a, "detail_log", &c.channel), Items{detail(c.channel, 2, c.detailStart, 0)});
        ++otherType;
    }
}

// A stream that keeps a pre-record buffer has a record-log item only over
// the seconds its frames were written in: none while it only buffers, one
// from the first frame handed on to be written (the buffer's, from before a
// block that had to be dropped), and after its recording one that ends at
// its last frame, at the next file's close or at its stop (a second later
// where a record type came on in that second), unless frames it handed on
// after the file's end are still to be written.
TEST_F(RegistryTest, ABufferingStreamListsOnlyTheSecondsItHandedFramesOnIn) {
    constexpr uint32_t kKind = REC_STREAM_SINGLE;
    struct Case {
        const char* name;
        std::function<void(CRecordGroupRegistry&, const GUID&, const std::function<RECFileInfo()>&)> steps;
        std::vector<std::pair<uint32_t, uint32_t>> items;  // from N
    };
    const Case cases[] = {
        {"buffering over file closes, then stopped",
         [&](CRecordGroupRegistry& r, const GUID& ch, const std::function<RECFileInfo()>& next) {
             const RECFileInfo f = next();
             ASSERT_TRUE(r.FileOpened(kGroup, f, kKind));
             ASSERT_TRUE(r.StreamStarted(ch, kKind, N, false));
             ASSERT_TRUE(r.FileClosed(kGroup, f, kKind, N + 5));
             ASSERT_TRUE(r.FileOpened(kGroup, next(), kKind));
             ASSERT_TRUE(r.StreamStopped(ch, kKind, N + 8, true, CRecordGroupRegistry::kNothingWritten));
         },
         {}},
        {"its buffer written from before a block dropped for want of a file",
         [&](CRecordGroupRegistry& r, const GUID& ch, const std::function<RECFileInfo()>& next) {
             ASSERT_TRUE(r.StreamStarted(ch, kKind, N, false));
             ASSERT_TRUE(r.NoFile(kGroup, kKind, N + 5));
             ASSERT_TRUE(r.FileOpened(kGroup, next(), kKind));
             ASSERT_TRUE(r.StreamWriting(ch, kKind, N + 3));
             ASSERT_TRUE(r.StreamStopped(ch, kKind, N + 9, true, N + 9));
         },
         {{3, 9}}},
        {"written, then buffering over two file closes, then written again",
         [&](CRecordGroupRegistry& r, const GUID& ch, const std::function<RECFileInfo()>& next) {
             RECFileInfo f = next();
             ASSERT_TRUE(r.FileOpened(kGroup, f, kKind));
             ASSERT_TRUE(r.StreamStarted(ch, kKind, N, true));
             ASSERT_TRUE(r.StreamBuffering(ch, kKind, N + 2));
             ASSERT_TRUE(r.FileClosed(kGroup, f, kKind, N + 5));
             ASSERT_TRUE(r.FileOpened(kGroup, f = next(), kKind));
             ASSERT_TRUE(r.FileClosed(kGroup, f, kKind, N + 9));
             ASSERT_TRUE(r.FileOpened(kGroup, next(), kKind));
             ASSERT_TRUE(r.StreamWriting(ch, kKind, N + 10));
             ASSERT_TRUE(r.StreamStopped(ch, kKind, N + 12, true, N + 12));
         },
         {{0, 2}, {10, 12}}},
        {"frames handed on after the file's end still to be written",
         [&](CRecordGroupRegistry& r, const GUID& ch, const std::function<RECFileInfo()>& next) {
             const RECFileInfo f = next();
             ASSERT_TRUE(r.FileOpened(kGroup, f, kKind));
             ASSERT_TRUE(r.StreamStarted(ch, kKind, N, true));
             ASSERT_TRUE(r.StreamBuffering(ch, kKind, N + 6));
             ASSERT_TRUE(r.FileClosed(kGroup, f, kKind, N + 5));
             ASSERT_TRUE(r.FileOpened(kGroup, next(), kKind));
             ASSERT_TRUE(r.StreamStopped(ch, kKind, N + 20, true, N + 6));
         },
         {{0, 6}}},
        {"buffering from the second a record type came on, the file closing later",
         [&](CRecordGroupRegistry& r, const GUID& ch, const std::function<RECFileInfo()>& next) {
             const RECFileInfo f = next();
             ASSERT_TRUE(r.FileOpened(kGroup, f, kKind));
             ASSERT_TRUE(r.StreamStarted(ch, kKind, N, true));
             ASSERT_TRUE(r.StartRecord(ch, 2, 0, N + 3));
             ASSERT_TRUE(r.StopRecord(ch, 2));
             ASSERT_TRUE(r.StreamBuffering(ch, kKind, N + 3));
             ASSERT_TRUE(r.FileClosed(kGroup, f, kKind, N + 7));
         },
         {{0, 3}}},
    };
    uint32_t index = 0, row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GUID channel = Guid(0x700u + row++);
        CRecordGroupRegistry fresh(pm.get());
        ASSERT_TRUE(fresh.Bind(kGroup, channel));
        SetNow(N + 30);
        c.steps(fresh, channel, [&] { return file(a, index++); });
        Items want;
        for (const auto& item : c.items) want.push_back(record(channel, N + item.first, N + item.second));
        EXPECT_EQ(items(a, "record_log", &channel), want);
    }
}

TEST_F(RegistryTest, InDoubleStreamModeADetailWaitsForFilesOfBothKinds) {
    struct Open {
        bool onA;
        uint32_t kind;
    };
    struct Case {
        const char* name;
        GUID channel;
        std::vector<Open> opens;
        bool onA, onB;
    };
    const Case cases[] = {
        {"main on A, sub on B", Guid(0x100u), {{true, 1}, {false, 2}}, true, true},
        {"both on A first", Guid(0x200u), {{true, 1}, {true, 2}, {false, 2}}, true, false},
        {"sub first, then main, on B", Guid(0x300u), {{false, 2}, {false, 1}, {true, 1}}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRecordGroupRegistry fresh(pm.get());
        ASSERT_TRUE(fresh.Bind(kGroup, c.channel));
        ASSERT_TRUE(fresh.StartRecord(c.channel, 8, 0));
        uint32_t index = 0;
        for (const Open& o : c.opens) ASSERT_TRUE(fresh.FileOpened(kGroup, file(o.onA ? a : b, index++), o.kind));
        const Items one{detail(c.channel, 8, N, 0)};
        EXPECT_EQ(items(a, "detail_log", &c.channel), c.onA ? one : Items());
        EXPECT_EQ(items(b, "detail_log", &c.channel), c.onB ? one : Items());
    }
}

TEST_F(RegistryTest, ClosingAPathsLastFileEndsTheDetailsEverywhereAndBeginsThemAgain) {
    ASSERT_TRUE(registry->Bind(kGroup, kChannelX));
    // X's main stream writes into the main files (a channel that has handed
    // no frame on keeps its item's start: see below).
    ASSERT_TRUE(registry->StreamStarted(kChannelX, REC_STREAM_MAIN, N));
    ASSERT_TRUE(registry->StartRecord(kChannelX, 2, 0));
    ASSERT_TRUE(registry->FileOpened(kGroup, file(a, 0), REC_STREAM_MAIN));
    ASSERT_TRUE(registry->FileOpened(kGroup, file(b, 0), REC_STREAM_SUB));

    SetNow(N + 100);
    ASSERT_TRUE(registry->FileClosed(kGroup, file(a, 0), REC_STREAM_MAIN, N + 50));
    EXPECT_EQ(items(a, "detail_log"), Items{detail(kChannelX, 2, N, N + 50)});
    EXPECT_EQ(items(b, "detail_log"), (Items{detail(kChannelX, 2, N, N + 50), detail(kChannelX, 2, N + 50, 0)}));

    // The next main file continues the item on A; stopping closes both,
    // which the logs join with the stretch before.
    ASSERT_TRUE(registry->FileOpened(kGroup, file(a, 1), REC_STREAM_MAIN));
    SetNow(N + 200);
    ASSERT_TRUE(registry->StopRecord(kChannelX, 2));
    EXPECT_EQ(items(a, "detail_log"), Items{detail(kChannelX, 2, N, N + 200)});
    EXPECT_EQ(items(b, "detail_log"), Items{detail(kChannelX, 2, N, N + 200)});
}

// A file's close ends each channel's stretch where the channel's own frames
// in that file end, not at the file's end: on a slow card one channel's
// frames wait longer than another's and go into the next file, older than
// the closed file's end. Its next stretch begins in that second; a channel
// with no frame in the file goes on, open, from where its stretch began
// (an item ended over files without its frames would go with a reuse
// trim before they land), and so does its record type's next item. X has
// frames up to N + 3 in a file whose data ends at N + 9, Y none; the next
// file holds X's frames to N + 12 and Y's to N + 7.
TEST_F(RegistryTest, AFilesCloseEndsEachChannelsStretchWhereItsOwnFramesThereEnd) {
    constexpr uint32_t kKind = REC_STREAM_SINGLE;
    for (const GUID& channel : {kChannelX, kChannelY}) {
        ASSERT_TRUE(registry->Bind(kGroup, channel));
        ASSERT_TRUE(registry->StreamStarted(channel, kKind, N));
    }
    ASSERT_TRUE(registry->StartRecord(kChannelY, 2, 0, N));
    SetNow(N + 30);
    ASSERT_TRUE(registry->FileOpened(kGroup, file(a, 0), kKind));
    const CRecordGroupRegistry::ChannelEnds first{{kChannelX, N + 3}};
    ASSERT_TRUE(registry->FileClosed(kGroup, file(a, 0), kKind, N + 9, &first));
    ASSERT_TRUE(registry->FileOpened(kGroup, file(a, 1), kKind));
    EXPECT_EQ(items(a, "record_log"), (Items{record(kChannelX, N, N + 3), record(kChannelX, N + 3, 0),
                                             record(kChannelY, N, 0)}));
    EXPECT_EQ(items(a, "detail_log"), (Items{detail(kChannelY, 2, N, 0), detail(kChannelY, 2, N, N + 9)}));

    const CRecordGroupRegistry::ChannelEnds second{{kChannelX, N + 12}, {kChannelY, N + 7}};
    ASSERT_TRUE(registry->FileClosed(kGroup, file(a, 1), kKind, N + 12, &second));
    EXPECT_EQ(items(a, "record_log"), (Items{record(kChannelX, N, N + 12), record(kChannelY, N, N + 7)}));
    EXPECT_EQ(items(a, "detail_log"), (Items{detail(kChannelY, 2, N, N + 12)}));
}

// A file's close that finds no stretch of a channel whose record type is on
// leaves the type's next item where the type began: none of the channel's
// streams has handed a frame on since it came on (the stream only buffers
// until the record-state thread switches it, is yet to be opened, or went
// back to buffering and ended its stretch with this file), so all of its
// frames of the type are still to be written, into a later file and older
// than this one's end. An item begun again at that end would leave the
// ended one to a reuse trim before they land. The type comes on at N + 2,
// the file's data ends at N + 9, and the next file opens.
TEST_F(RegistryTest, ARecordTypeGoesOnFromItsStartWhileItsChannelHasHandedNoFrameOn) {
    constexpr uint32_t kKind = REC_STREAM_SINGLE;
    enum class Stream { None, Buffering, BufferingAgain };
    struct Case {
        const char* name;
        GUID channel;
        Stream stream;
    };
    const Case cases[] = {
        {"no stream", Guid(0x510u), Stream::None},
        {"a stream that only buffers", Guid(0x520u), Stream::Buffering},
        {"a stream back to buffering, its stretch ending with the file", Guid(0x530u), Stream::BufferingAgain},
    };
    uint32_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRecordGroupRegistry fresh(pm.get());
        ASSERT_TRUE(fresh.Bind(kGroup, c.channel));
        SetNow(N);
        const RECFileInfo f = file(a, index++);
        ASSERT_TRUE(fresh.FileOpened(kGroup, f, kKind));
        if (c.stream != Stream::None)
            ASSERT_TRUE(fresh.StreamStarted(c.channel, kKind, N - 5, c.stream == Stream::BufferingAgain));
        if (c.stream == Stream::BufferingAgain) ASSERT_TRUE(fresh.StreamBuffering(c.channel, kKind, N - 1));
        ASSERT_TRUE(fresh.StartRecord(c.channel, 2, 0, N + 2));
        SetNow(N + 10);
        const CRecordGroupRegistry::ChannelEnds ends;
        ASSERT_TRUE(fresh.FileClosed(kGroup, f, kKind, N + 9, &ends));
        ASSERT_TRUE(fresh.FileOpened(kGroup, file(a, index++), kKind));
        EXPECT_EQ(items(a, "detail_log", &c.channel),
                  (Items{detail(c.channel, 2, N + 2, 0), detail(c.channel, 2, N + 2, N + 9)}));
    }
}

// A record type's item ends in the second the type went off, and holds it:
// where a stream stretch of its channel began in that second, the two items
// share it (a search lists it), with no second added to either. The type
// comes on late in the second before and ends by its stop, by the
// unbinding, or with the path's last file.
TEST_F(RegistryTest, ARecordTypeEndsInTheSecondItWentOff) {
    enum class End { Stop, Unbind, FileClosed };
    struct Case {
        const char* name;
        GUID channel;
        End end;
        uint32_t streamBegun;
        uint32_t detailEnd;
    };
    const Case cases[] = {
        {"stopped", Guid(0x100u), End::Stop, N, N},
        {"unbound", Guid(0x200u), End::Unbind, N, N},
        {"the file closed", Guid(0x300u), End::FileClosed, N, N},
        {"stopped, the stream begun the second before", Guid(0x400u), End::Stop, N - 1, N},
    };
    uint32_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRecordGroupRegistry fresh(pm.get());
        ASSERT_TRUE(fresh.Bind(kGroup, c.channel));
        const RECFileInfo f = file(a, index++);
        SetNow(N - 1);
        ASSERT_TRUE(fresh.FileOpened(kGroup, f, REC_STREAM_SINGLE));
        ASSERT_TRUE(fresh.StartRecord(c.channel, 2, 0));
        SetNow(c.streamBegun);
        ASSERT_TRUE(fresh.StreamStarted(c.channel, REC_STREAM_SINGLE, c.streamBegun));
        SetNow(N);
        switch (c.end) {
        case End::Stop: ASSERT_TRUE(fresh.StopRecord(c.channel, 2)); break;
        case End::Unbind: ASSERT_TRUE(fresh.Unbind(kGroup, c.channel)); break;
        case End::FileClosed: ASSERT_TRUE(fresh.FileClosed(kGroup, f, REC_STREAM_SINGLE, N)); break;
        }
        EXPECT_EQ(items(a, "detail_log", &c.channel), Items{detail(c.channel, 2, N - 1, c.detailEnd)});
    }
}

// A stream's item ends in the second of its last frame written, which the
// live-stream input tells (0: not known, the stop's second): not in a later
// second a late stop came in, and with no second added where a record type
// came on (the type's item holds that second too). A stream whose frames
// all lie in one second has the item [s, s].
TEST_F(RegistryTest, AStreamsItemEndsInTheSecondOfItsLastFrameWritten) {
    struct Case {
        const char* name;
        GUID channel;
        uint32_t start;
        bool typeOn;  // a record type comes on in the stop's second
        uint32_t lastData;
        uint32_t end;
    };
    const Case cases[] = {
        {"the last frame in the stop's second", Guid(0x110u), N - 5, false, N, N},
        {"the last frame a second before a late stop", Guid(0x120u), N - 5, false, N - 1, N - 1},
        {"a record type came on in the last frame's second", Guid(0x130u), N - 5, true, N, N},
        {"frames dated ahead of the store's clock", Guid(0x140u), N - 5, false, N + 1, N + 1},
        {"the last frame not known", Guid(0x150u), N - 5, true, 0, N},
        {"every frame in one second", Guid(0x160u), N, false, N, N},
        {"every frame in one second, a type on in it", Guid(0x170u), N, true, N, N},
    };
    uint32_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRecordGroupRegistry fresh(pm.get());
        ASSERT_TRUE(fresh.Bind(kGroup, c.channel));
        SetNow(c.start);
        ASSERT_TRUE(fresh.FileOpened(kGroup, file(a, index++), REC_STREAM_SINGLE));
        ASSERT_TRUE(fresh.StreamStarted(c.channel, REC_STREAM_SINGLE, c.start));
        SetNow(N);
        if (c.typeOn) ASSERT_TRUE(fresh.StartRecord(c.channel, 2, 0));
        ASSERT_TRUE(fresh.StreamStopped(c.channel, REC_STREAM_SINGLE, N, true, c.lastData));
        EXPECT_EQ(items(a, "record_log", &c.channel), Items{record(c.channel, c.start, c.end)});
    }
}

TEST_F(RegistryTest, RecordLogFollowsTheFilesAndSkipsTimeWithoutStorage) {
    ASSERT_TRUE(registry->Bind(kGroup, kChannelX));
    ASSERT_TRUE(registry->Bind(kGroup, kChannelY));
    ASSERT_TRUE(registry->StreamStarted(kChannelX, REC_STREAM_MAIN, N));
    // Blocks dropped for lack of a file: the stretch starts later.
    ASSERT_TRUE(registry->NoFile(kGroup, REC_STREAM_MAIN, N + 20));
    ASSERT_TRUE(registry->FileOpened(kGroup, file(a, 0), REC_STREAM_MAIN));
    EXPECT_EQ(items(a, "record_log"), Items{record(kChannelX, N + 20, 0)});
    // A sub file takes nothing of a main stream.
    ASSERT_TRUE(registry->FileOpened(kGroup, file(b, 0), REC_STREAM_SUB));
    EXPECT_EQ(items(b, "record_log"), Items());

    ASSERT_TRUE(registry->FileClosed(kGroup, file(a, 0), REC_STREAM_MAIN, N + 60));
    EXPECT_EQ(items(a, "record_log"), Items{record(kChannelX, N + 20, N + 60)});
    ASSERT_TRUE(registry->NoFile(kGroup, REC_STREAM_MAIN, N + 80));
    // A stream that starts and stops while nothing can be stored is never
    // logged.
    ASSERT_TRUE(registry->StreamStarted(kChannelY, REC_STREAM_MAIN, N + 81));
    ASSERT_TRUE(registry->StreamStopped(kChannelY, REC_STREAM_MAIN, N + 85));
    ASSERT_TRUE(registry->NoFile(kGroup, REC_STREAM_MAIN, N + 86));
    ASSERT_TRUE(registry->FileOpened(kGroup, file(b, 1), REC_STREAM_MAIN));
    EXPECT_EQ(items(b, "record_log"), Items{record(kChannelX, N + 86, 0)});

    EXPECT_TRUE(registry->StreamStopped(kChannelX, REC_STREAM_MAIN, N + 90));
    EXPECT_EQ(items(b, "record_log"), Items{record(kChannelX, N + 86, N + 90)});
    EXPECT_FALSE(registry->StreamStopped(kChannelX, REC_STREAM_MAIN, N + 91));
    EXPECT_FALSE(registry->StreamStopped(kChannelY, REC_STREAM_SUB, N + 91));
}

// A stop whose data could not be written and flushed (the card out) leaves
// the record and detail items open; a close of the file with its data
// declared ends no wait (data of the stop may still be in memory, for the
// next file): their ends are written once the data writer, run again for
// the waiting ends, writes it all. So are they after a close the card did
// not take: that file is left for the next opening's repair, and the
// stop's data still to land goes to later files.
TEST_F(RegistryTest, EndsWhoseDataDidNotLandWaitForIt) {
    bool written = false;
    registry->SetDataWriter([&](const GUID&, bool) { return written; });
    ASSERT_TRUE(registry->Bind(kGroup, kChannelX));
    for (const uint8_t status : {BLOCK_FILE_CLOSED, BLOCK_FILE_WRITING}) {
        SCOPED_TRACE(static_cast<int>(status));
        const Region& r = status == BLOCK_FILE_CLOSED ? a : b;
        const uint32_t start = N + (status == BLOCK_FILE_CLOSED ? 0 : 100);
        SetNow(start);
        ASSERT_TRUE(registry->FileOpened(kGroup, file(r, 0), REC_STREAM_SINGLE));
        ASSERT_TRUE(registry->StartRecord(kChannelX, 2, 0));
        ASSERT_TRUE(registry->StreamStarted(kChannelX, REC_STREAM_SINGLE, start));
        SetNow(start + 20);
        EXPECT_FALSE(registry->StopRecord(kChannelX, 2));
        EXPECT_FALSE(registry->StreamStopped(kChannelX, REC_STREAM_SINGLE, start + 20, false));
        std::list<RecordLogItem> open;
        ASSERT_TRUE(pm->SearchRecordLog(kChannelX, start, start + 1, &open));
        ASSERT_EQ(open.size(), 1u);
        EXPECT_EQ(open.front().dwEndTime, 0u);

        RECFileInfo closed = file(r, 0);
        closed.byStatus = status;
        SetNow(start + 30);
        EXPECT_TRUE(registry->FileClosed(kGroup, closed, REC_STREAM_SINGLE, start + 20));
        open.clear();
        ASSERT_TRUE(pm->SearchRecordLog(kChannelX, start, start + 1, &open));
        ASSERT_EQ(open.size(), 1u);
        EXPECT_EQ(open.front().dwEndTime, 0u) << "ended by the close, its data still in memory";
        EXPECT_TRUE(registry->DataWaiting());
        // Still in memory: the ends wait on.
        EXPECT_TRUE(registry->SettleHeldData(kGroup));
        EXPECT_TRUE(registry->DataWaiting());
        written = true;
        EXPECT_TRUE(registry->SettleHeldData(kGroup));
        EXPECT_FALSE(registry->DataWaiting());
        written = false;
    }
    // As the card-image checker reads them.
    for (const Region* r : {&a, &b}) {
        const uint32_t start = r == &a ? N : N + 100, end = start + 20;
        // "LOG SLOT ITEM" lines, without the slot.
        Items logs;
        for (const std::string& line : Dump(*r, "")) {
            const size_t log = line.find(' '), slot = line.find(' ', log + 1);
            const std::string name = line.substr(0, log);
            if (name == "record_log" || name == "detail_log") logs.push_back(name + " " + line.substr(slot + 1));
        }
        EXPECT_EQ(logs, (Items{"detail_log " + detail(kChannelX, 2, start, end),
                               "record_log " + record(kChannelX, start, end)}));
    }
}

// The same for a stop that came before a file was open for its items (the
// card out before one was laid out): both items are placed open with the
// first file, and end once the data writer wrote the stop's data. Placed
// closed, the detail item would be listed while the frames it lists were
// still in memory.
TEST_F(RegistryTest, EndsWhoseDataDidNotLandWaitForItBeforeAnyFileOpened) {
    bool written = false;
    registry->SetDataWriter([&](const GUID&, bool) { return written; });
    ASSERT_TRUE(registry->Bind(kGroup, kChannelX));
    SetNow(N);
    ASSERT_TRUE(registry->StartRecord(kChannelX, 2, 0));
    ASSERT_TRUE(registry->StreamStarted(kChannelX, REC_STREAM_SINGLE, N));
    SetNow(N + 1);
    EXPECT_FALSE(registry->StopRecord(kChannelX, 2));
    EXPECT_FALSE(registry->StreamStopped(kChannelX, REC_STREAM_SINGLE, N + 1, false));
    SetNow(N + 5);
    ASSERT_TRUE(registry->FileOpened(kGroup, file(a, 0), REC_STREAM_SINGLE));
    EXPECT_TRUE(registry->DataWaiting());
    EXPECT_TRUE(registry->SettleHeldData(kGroup));
    EXPECT_EQ(items(a, "record_log"), Items{record(kChannelX, N, 0)});
    EXPECT_EQ(items(a, "detail_log"), Items{detail(kChannelX, 2, N, 0)}) << "listed before its data landed";
    written = true;
    EXPECT_TRUE(registry->SettleHeldData(kGroup));
    EXPECT_FALSE(registry->DataWaiting());
    EXPECT_EQ(items(a, "record_log"), Items{record(kChannelX, N, N + 1)});
    EXPECT_EQ(items(a, "detail_log"), Items{detail(kChannelX, 2, N, N + 1)});
}

// A stop whose data waited for the card (frames left behind in the input,
// counted as kept at the stop) whose data is dropped before it lands (the
// input's memory limit, a block given up): once the data writer has
// nothing more to write, the items over that recording list nothing that
// reached the card, and go rather than end over seconds that play nothing.
// Rows: the stop with its file open, and before any file was (its items
// placed open with the first one).
TEST_F(RegistryTest, EndsWhoseDataWasDroppedWhileItWaitedTakeTheirItemsOut) {
    bool written = false;
    uint32_t kept = 0;
    registry->SetDataWriter([&](const GUID&, bool) { return written; });
    registry->SetDataKept([&](const GUID&) { return kept; });
    ASSERT_TRUE(registry->Bind(kGroup, kChannelX));
    for (const bool fileOpen : {true, false}) {
        SCOPED_TRACE(fileOpen ? "a file open" : "no file yet");
        const Region& r = fileOpen ? a : b;
        const uint32_t start = N + (fileOpen ? 0 : 100);
        SetNow(start);
        if (fileOpen) ASSERT_TRUE(registry->FileOpened(kGroup, file(r, 0), REC_STREAM_SINGLE));
        ASSERT_TRUE(registry->StartRecord(kChannelX, 2, 0));
        ASSERT_TRUE(registry->StreamStarted(kChannelX, REC_STREAM_SINGLE, start));
        // The stop finds the card out; its frames wait to be written.
        kept = start;
        SetNow(start + 1);
        EXPECT_FALSE(registry->StopRecord(kChannelX, 2));
        EXPECT_FALSE(registry->StreamStopped(kChannelX, REC_STREAM_SINGLE, start + 1, false, start));
        if (!fileOpen) ASSERT_TRUE(registry->FileOpened(kGroup, file(r, 0), REC_STREAM_SINGLE));
        EXPECT_TRUE(registry->DataWaiting());
        // They were dropped: what the channel has on the card is older.
        kept = start - 10;
        written = true;
        EXPECT_TRUE(registry->SettleHeldData(kGroup));
        EXPECT_FALSE(registry->DataWaiting());
        EXPECT_EQ(items(r, "record_log"), Items{}) << "listed over a recording none of whose frames landed";
        EXPECT_EQ(items(r, "detail_log"), Items{}) << "listed over a recording none of whose frames landed";
        RECFileInfo closed = file(r, 0);
        closed.byStatus = BLOCK_FILE_CLOSED;
        EXPECT_TRUE(registry->FileClosed(kGroup, closed, REC_STREAM_SINGLE, start - 10));
        written = false;
    }
}

TEST_F(RegistryTest, ALogWriteThatFailsIsReported) {
    ASSERT_TRUE(registry->Bind(kGroup, kChannelX));
    ASSERT_TRUE(registry->FileOpened(kGroup, file(a, 0), REC_STREAM_MAIN));
    platform::testhooks::InjectFileFault(FileOp::Write, 1, 55, a.image, true);
    EXPECT_FALSE(registry->StreamStarted(kChannelX, REC_STREAM_MAIN, N));
    platform::testhooks::ClearFileFaults();
}

// A detail-log bitmap word still owed when a file closes while another
// kind's file of the path stays open (the close touches only the record
// log): the word is tried again there, and while it is still owed the close
// reports false, so that the file is left being written and the next
// opening's repair lists its frames. Once the word lands a close is sound.
TEST_F(RegistryTest, AFilesCloseSettlesABitmapWordEveryLogOfThePathOwes) {
    const LogPlaces places = LogPlacesOf(a.image, a.args);
    ASSERT_TRUE(registry->Bind(kGroup, kChannelX));
    ASSERT_TRUE(registry->FileOpened(kGroup, file(a, 0), REC_STREAM_MAIN));
    ASSERT_TRUE(registry->FileOpened(kGroup, file(a, 1), REC_STREAM_SUB));
    ASSERT_TRUE(registry->StreamStarted(kChannelX, REC_STREAM_MAIN, N));
    uint32_t refused = 0;
    platform::testhooks::InjectWriteFaultWhere(
        [&](const std::string& path, uint64_t offset, uint64_t) {
            const bool refuse = path == a.image && places.IsBitmap(LogPlaces::Detail, offset);
            refused += refuse ? 1 : 0;
            return refuse;
        },
        55);
    // The type's item is on the card; its bit is owed (refused, and again
    // each time the card took the flush after it, until the refusals make
    // it its sector's).
    EXPECT_FALSE(registry->StartRecord(kChannelX, 2, 0));
    ASSERT_EQ(refused, 1 + CRefusedWrite::kOwnRefusals);
    EXPECT_FALSE(registry->FileClosed(kGroup, file(a, 0), REC_STREAM_MAIN, N + 5));
    EXPECT_EQ(refused, 2 + CRefusedWrite::kOwnRefusals) << "the owed word is tried again at the close";
    platform::testhooks::ClearFileFaults();
    ASSERT_TRUE(registry->FileOpened(kGroup, file(a, 2), REC_STREAM_MAIN));
    EXPECT_TRUE(registry->FileClosed(kGroup, file(a, 2), REC_STREAM_MAIN, N + 9));
    EXPECT_EQ(items(a, "detail_log", &kChannelX), Items{detail(kChannelX, 2, N, 0)});
}

// A file's close whose log writes the card refuses (it is out for a
// moment; the file's own close landed before it went): the stretch's and
// the record type's items, whose adds were refused too when they began,
// are not lost with it. They are written with the kind's next close once
// the card is back (also when the card was out at that close as well, or
// that file is given up for a bad sector and left to the repair), and the
// logs list the stretch from its first second.
TEST_F(RegistryTest, ItemEndsTheCardRefusesAtAFilesCloseAreWrittenWithALaterClose) {
    const struct Case {
        const char* name;
        GUID channel;
        uint32_t refusedCloses;
        // The next file is given up (a bad sector): its close is left to
        // the repair, which lists nothing of the file closed before it.
        bool givenUp;
    } cases[] = {{"one close refused", kChannelX, 1, false},
                 {"two closes refused", kChannelY, 2, false},
                 {"one close refused, the next file given up", Guid(0x0000000Cu), 1, true}};
    uint32_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t start = N + 100 * (&c - cases);
        ASSERT_TRUE(registry->Bind(kGroup, c.channel));
        ASSERT_TRUE(registry->FileOpened(kGroup, file(a, index), REC_STREAM_MAIN));
        platform::testhooks::BeginDropOut(ERROR_NOT_READY, a.image);
        EXPECT_FALSE(registry->StreamStarted(c.channel, REC_STREAM_MAIN, start));
        EXPECT_FALSE(registry->StartRecord(c.channel, 2, 0, start));
        uint32_t end = start;
        for (uint32_t refused = 0; refused < c.refusedCloses; ++refused) {
            // Its stretch's item is refused as well.
            if (refused > 0) EXPECT_FALSE(registry->FileOpened(kGroup, file(a, ++index), REC_STREAM_MAIN));
            EXPECT_FALSE(registry->FileClosed(kGroup, file(a, index), REC_STREAM_MAIN, end += 5));
        }
        platform::testhooks::EndDropOut();
        ASSERT_TRUE(registry->FileOpened(kGroup, file(a, ++index), REC_STREAM_MAIN));
        RECFileInfo next = file(a, index++);
        if (c.givenUp) next.byStatus = BLOCK_FILE_WRITING;
        EXPECT_TRUE(registry->FileClosed(kGroup, next, REC_STREAM_MAIN, end += 4));
        EXPECT_EQ(items(a, "record_log", &c.channel), (Items{record(c.channel, start, end)}));
        EXPECT_EQ(items(a, "detail_log", &c.channel), (Items{detail(c.channel, 2, start, end)}));
        ASSERT_TRUE(registry->Unbind(kGroup, c.channel));
    }
}

// A file's close is owed (the control writes its head, then the items'
// ends, then its table entry), and the items that began with the file were
// refused when they began (the card out). The control gives the close up
// (its head's sector refuses while the card takes other writes): the file
// stays being written for the next opening's repair, which closes only the
// items it finds open on the card and adds none. The ends that waited for
// that close are written then, not dropped, and the logs list the stretch.
TEST_F(RegistryTest, ItemEndsWaitingForAnOwedCloseAreWrittenWhenItIsGivenUp) {
    ASSERT_TRUE(registry->Bind(kGroup, kChannelX));
    SetNow(N);
    ASSERT_TRUE(registry->FileOpened(kGroup, file(a, 0), REC_STREAM_MAIN));
    platform::testhooks::BeginDropOut(ERROR_NOT_READY, a.image);
    EXPECT_FALSE(registry->StreamStarted(kChannelX, REC_STREAM_MAIN, N));
    EXPECT_FALSE(registry->StartRecord(kChannelX, 2, 0, N));
    // The ends wait for the owed close.
    EXPECT_TRUE(registry->FileClosed(kGroup, file(a, 0), REC_STREAM_MAIN, N + 5, nullptr, true));
    platform::testhooks::EndDropOut();
    registry->OwedCloseGivenUp(kGroup, a.path, 0, REC_STREAM_MAIN);
    EXPECT_EQ(items(a, "record_log", &kChannelX), (Items{record(kChannelX, N, N + 5)}));
    EXPECT_EQ(items(a, "detail_log", &kChannelX), (Items{detail(kChannelX, 2, N, N + 5)}));
}

// An item's end the card refused at a file's close waits for the kind's
// next close on the path. On a full card that file may be taken over
// before that close (the oldest, its turn came): the reuse's trim takes
// its stretch out of the logs and its data is written over. The end,
// written at the next close, must not list that stretch again (the item
// added closed where the trim took it out): nothing of the channel is
// listed before the stretch that goes on in the next files.
TEST_F(RegistryTest, AnEndHeldOverAFileTakenOverSinceListsNothingOfIt) {
    // Four record files of 32 MiB.
    Region r = Build(m_dir.file("small.img"),
                     "{\"capacity\":\"160M\",\"block_size\":\"4K\",\"file_section_len\":\"32M\"}");
    r.capacity = 160ull << 20;
    ASSERT_TRUE(r.Register(kGroup));
    m_regions.push_back(r);
    CPathManager small(nullptr, nullptr);
    ASSERT_EQ(small.AddStoragePath(kGroup, r.path), 1u);
    CRecordGroupRegistry logs(&small);
    const uint32_t kind = REC_STREAM_SINGLE;
    ASSERT_TRUE(logs.Bind(kGroup, kChannelX));
    SetNow(N);
    // The files as their writer hands them back: declared, then closed
    // over [start, start + 10].
    const auto take = [&](uint32_t expected, uint32_t result) {
        RECFileInfo f{};
        EXPECT_EQ(small.GetRECFileAndNotify(kGroup, kind, &f), result);
        EXPECT_EQ(f.dwIndex, expected);
        return f;
    };
    const auto mark = [&](RECFileInfo f, uint8_t status, uint32_t start) {
        f.byStatus = status;
        f.StreamType = kind;
        f.dwStartTime = start;
        f.dwEndTime = status == BLOCK_FILE_CLOSED ? start + 10 : 0;
        EXPECT_TRUE(small.UpdateRECFile(kGroup, f, 0));
        return f;
    };
    RECFileInfo first = mark(take(0, FILE_RES_FREE), BLOCK_FILE_WRITING, N);
    ASSERT_TRUE(logs.FileOpened(kGroup, first, kind));
    ASSERT_TRUE(logs.StreamStarted(kChannelX, kind, N));
    ASSERT_TRUE(logs.StartRecord(kChannelX, 2, 0, N));
    // The card out at the close: X's ends are held.
    first.byStatus = BLOCK_FILE_CLOSED;
    first.dwEndTime = N + 10;
    platform::testhooks::BeginDropOut(ERROR_NOT_READY, r.image);
    EXPECT_FALSE(logs.FileClosed(kGroup, first, kind, N + 10));
    platform::testhooks::EndDropOut();
    (void)mark(first, BLOCK_FILE_CLOSED, N);
    for (uint32_t i = 1; i < 4; ++i) (void)mark(take(i, FILE_RES_FREE), BLOCK_FILE_CLOSED, N + 20 * i);
    // File 0 is the oldest: taken over, its stretch trimmed away.
    RECFileInfo again = mark(take(0, FILE_RES_COVER), BLOCK_FILE_WRITING, N + 100);
    ASSERT_TRUE(logs.FileOpened(kGroup, again, kind));
    for (const std::string& item : items(r, "record_log", &kChannelX))
        EXPECT_EQ(item.find(record(kChannelX, N, N + 10)), std::string::npos) << "listed after the trim: " << item;
    // The kind's next close writes the held end.
    again.byStatus = BLOCK_FILE_CLOSED;
    again.dwEndTime = N + 105;
    EXPECT_TRUE(logs.FileClosed(kGroup, again, kind, N + 105));
    for (const std::string& log : {"record_log", "detail_log"}) {
        for (const std::string& item : items(r, log, &kChannelX)) {
            std::istringstream in(item);
            std::string channel;
            uint32_t type = 0, start = 0;
            in >> channel;
            if (std::string(log) == "detail_log") in >> type;
            in >> start;
            EXPECT_GE(start, N + 10) << "the stretch of the file taken over is listed again: " << log << " " << item;
        }
    }
    std::list<RecordLogItem> listed;
    ASSERT_TRUE(small.SearchRecordLog(kChannelX, N, N + 10, &listed));
    for (const RecordLogItem& i : listed) EXPECT_GE(i.dwStartTime, N + 10) << i.dwStartTime - N;
    ASSERT_TRUE(logs.StopRecord(kChannelX, 2));
    ASSERT_TRUE(logs.Unbind(kGroup, kChannelX));
}

// A stop made while the card was out holds its items' ends (their adds
// refused when they began) until its data is on the card. They are not
// lost when the card goes again just as the data lands: they wait for the
// next close of the stream's kind. Nor when the file the data was going
// to is given up meanwhile (a bad sector, its close left to the next
// opening's repair, which closes only items open on the card): they wait
// for the data, which goes to later files.
TEST_F(RegistryTest, AStopsEndsWaitingForItsDataAreNotLost) {
    for (const bool givenUp : {false, true}) {
        SCOPED_TRACE(givenUp ? "the file given up meanwhile" : "the card gone again as the data lands");
        const Region& r = givenUp ? b : a;
        const uint32_t start = N + (givenUp ? 100 : 0);
        bool written = false;
        registry->SetDataWriter([&](const GUID&, bool) { return written; });
        ASSERT_TRUE(registry->Bind(kGroup, kChannelX));
        SetNow(start);
        ASSERT_TRUE(registry->FileOpened(kGroup, file(r, 0), REC_STREAM_SINGLE));
        platform::testhooks::BeginDropOut(ERROR_NOT_READY, r.image);
        EXPECT_FALSE(registry->StartRecord(kChannelX, 2, 0));
        EXPECT_FALSE(registry->StreamStarted(kChannelX, REC_STREAM_SINGLE, start));
        SetNow(start + 20);
        EXPECT_FALSE(registry->StopRecord(kChannelX, 2));
        EXPECT_FALSE(registry->StreamStopped(kChannelX, REC_STREAM_SINGLE, start + 20, false));
        RECFileInfo closed = file(r, 0);
        if (givenUp) {
            platform::testhooks::EndDropOut();
            closed.byStatus = BLOCK_FILE_WRITING;
            (void)registry->FileClosed(kGroup, closed, REC_STREAM_SINGLE, start + 20);
            written = true;
            EXPECT_TRUE(registry->SettleHeldData(kGroup));
        } else {
            written = true;
            EXPECT_FALSE(registry->SettleHeldData(kGroup));
            platform::testhooks::EndDropOut();
            closed.byStatus = BLOCK_FILE_CLOSED;
            EXPECT_TRUE(registry->FileClosed(kGroup, closed, REC_STREAM_SINGLE, start + 20));
        }
        EXPECT_EQ(items(r, "record_log", &kChannelX), (Items{record(kChannelX, start, start + 20)}));
        EXPECT_EQ(items(r, "detail_log", &kChannelX), (Items{detail(kChannelX, 2, start, start + 20)}));
        ASSERT_TRUE(registry->Unbind(kGroup, kChannelX));
        registry->SetDataWriter(nullptr);
    }
}

// Two stretches of a stream, both ended while the card was out: the first
// one's end (refused) waits for the file's close, the second one's for its
// data. Once the card is back the second lands first and its item merges
// into the first one's (it begins the second after that one ends); the
// first one's end, written at the close, must not cut the merged item back
// to its own end (the second stretch's frames would be in no item).
TEST_F(RegistryTest, AnEndWrittenLateDoesNotCutOffTheStretchMergedIntoItsItem) {
    bool written = true;
    registry->SetDataWriter([&](const GUID&, bool) { return written; });
    ASSERT_TRUE(registry->Bind(kGroup, kChannelX));
    SetNow(N);
    ASSERT_TRUE(registry->FileOpened(kGroup, file(a, 0), REC_STREAM_SINGLE));
    ASSERT_TRUE(registry->StreamStarted(kChannelX, REC_STREAM_SINGLE, N));
    platform::testhooks::BeginDropOut(ERROR_NOT_READY, a.image);
    SetNow(N + 2);
    EXPECT_FALSE(registry->StreamStopped(kChannelX, REC_STREAM_SINGLE, N + 2, true, N + 2));
    SetNow(N + 3);
    EXPECT_FALSE(registry->StreamStarted(kChannelX, REC_STREAM_SINGLE, N + 3));
    SetNow(N + 5);
    written = false;
    EXPECT_FALSE(registry->StreamStopped(kChannelX, REC_STREAM_SINGLE, N + 5, false, N + 5));
    platform::testhooks::EndDropOut();
    written = true;
    EXPECT_TRUE(registry->SettleHeldData(kGroup));
    ASSERT_EQ(items(a, "record_log", &kChannelX), (Items{record(kChannelX, N, N + 5)}));
    RECFileInfo closed = file(a, 0);
    closed.byStatus = BLOCK_FILE_CLOSED;
    EXPECT_TRUE(registry->FileClosed(kGroup, closed, REC_STREAM_SINGLE, N + 5));
    EXPECT_EQ(items(a, "record_log", &kChannelX), (Items{record(kChannelX, N, N + 5)}));
}

TEST_F(RegistryTest, BindingsAnswerTheHubAndUnbindingClosesTheChannelsItems) {
    EXPECT_EQ(registry->GetGroupOfChannel(kChannelX), GUID{});
    std::set<GUID, GUIDLess> channels;
    EXPECT_FALSE(registry->GetChannelsOfGroup(kGroup, &channels));
    ASSERT_TRUE(registry->Bind(kOtherGroup, kChannelX));
    ASSERT_TRUE(registry->Bind(kGroup, kChannelX));
    ASSERT_TRUE(registry->Bind(kGroup, kChannelY));
    // The first group in GUID order that holds the channel.
    EXPECT_EQ(registry->GetGroupOfChannel(kChannelX), kGroup);
    ASSERT_TRUE(registry->GetChannelsOfGroup(kGroup, &channels));
    EXPECT_EQ(channels, (std::set<GUID, GUIDLess>{kChannelX, kChannelY}));

    ASSERT_TRUE(registry->FileOpened(kGroup, file(a, 0), REC_STREAM_SINGLE));
    ASSERT_TRUE(registry->StartRecord(kChannelX, 2, 0));
    ASSERT_TRUE(registry->StreamStarted(kChannelX, REC_STREAM_SINGLE, N));
    SetNow(N + 40);
    ASSERT_TRUE(registry->Unbind(kGroup, kChannelX));
    EXPECT_EQ(items(a, "record_log"), Items{record(kChannelX, N, N + 40)});
    EXPECT_EQ(items(a, "detail_log"), Items{detail(kChannelX, 2, N, N + 40)});
    EXPECT_EQ(registry->GetGroupOfChannel(kChannelX), kOtherGroup);

    // Bound again, the record type goes on from the unbinding.
    SetNow(N + 70);
    ASSERT_TRUE(registry->Bind(kGroup, kChannelX));
    EXPECT_EQ(items(a, "detail_log"), (Items{detail(kChannelX, 2, N, N + 40), detail(kChannelX, 2, N + 40, 0)}));

    // Removing the channel closes its stream's item; Clear forgets groups.
    ASSERT_TRUE(registry->StreamStarted(kChannelY, REC_STREAM_SINGLE, N + 70));
    SetNow(N + 75);
    ASSERT_TRUE(registry->RemoveChannel(kChannelY));
    EXPECT_EQ(items(a, "record_log", &kChannelY), Items{record(kChannelY, N + 70, N + 75)});
    EXPECT_FALSE(registry->StreamStopped(kChannelY, REC_STREAM_SINGLE, N + 80));
    ASSERT_TRUE(registry->Clear());
    EXPECT_FALSE(registry->GetChannelsOfGroup(kGroup, &channels));
}

}  // namespace
