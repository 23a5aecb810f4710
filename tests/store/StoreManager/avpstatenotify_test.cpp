// The state hub: record-state words built from a channel's record types and
// its group's and streams' states, the rules for when a change is told, the
// replay to every observer when one is added, observers that remove
// themselves or others from inside their call, and the last-frame-time
// callback. The record-group registry binds channels to groups.
#include "store/Common/CardWrites.h"
#include "store/StoragePath/StoragePathRegistry.h"
#include "store/StoreManager/AVPStateNotify.h"
#include "store/StoreManager/RecordGroupRegistry.h"
#include "tests/support/tempdir.h"

#include "tests/store/PathManager/pathtest.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace pathtest;

namespace {

const GUID kGroupA = Guid(0xA0000000u);
const GUID kGroupB = Guid(0xB0000000u);
const GUID kCh1 = Guid(0x00000001u);
const GUID kCh2 = Guid(0x00000002u);
const GUID kCh3 = Guid(0x00000003u);

std::string state(const GUID& channel, uint32_t value) { return "OnRecordState " + GuidText(channel) + " " + Hex(value); }
std::string group(const char* what, const GUID& g, bool on) {
    return std::string(what) + " " + GuidText(g) + (on ? " 1" : " 0");
}

class StateNotifyTest : public testing::Test {
protected:
    StateNotifyTest() : registry(nullptr), hub(&registry), observer(&journal) {
        // Binding writes no log while no group has a file open.
        registry.Bind(kGroupA, kCh1);
        registry.Bind(kGroupA, kCh2);
        registry.Bind(kGroupB, kCh3);
        hub.AddObserver(&observer);
        journal.Take();
    }

    CRecordGroupRegistry registry;
    CAVPStateNotify hub;
    Journal journal;
    RecordingObserver observer;
};

// One step of a sequence and what the observer hears.
struct Step {
    std::function<void(CAVPStateNotify&)> act;
    std::vector<std::string> heard;
};

TEST_F(StateNotifyTest, RecordStateBitsFollowStreamsAndGroups) {
    const std::vector<Step> steps = {
        // Recording without a live stream.
        {[](CAVPStateNotify& h) { h.SetRecordState(&kCh1, 2); }, {state(kCh1, 0x20000002)}},
        // The first stream frame clears the bit and tells the plain types.
        {[](CAVPStateNotify& h) { h.AddChannelStream(&kCh1, 1); }, {state(kCh1, 2)}},
        // A second kind changes nothing.
        {[](CAVPStateNotify& h) { h.AddChannelStream(&kCh1, 2); }, {}},
        // The group becomes full: the group is told, then the channel.
        {[](CAVPStateNotify& h) { h.SetGroupFull(&kGroupA, true); },
         {group("OnGroupFull", kGroupA, true), state(kCh1, 0x80000002)}},
        // The same state again tells nobody, not even the channels.
        {[](CAVPStateNotify& h) { h.SetGroupFull(&kGroupA, true); }, {}},
        // No storage on top of full: the group hears it, the channel not.
        {[](CAVPStateNotify& h) { h.SetGroupNoStorage(&kGroupA, true); }, {group("OnGroupNoStorage", kGroupA, true)}},
        // Clearing one of two bits is silent; clearing the last one tells.
        {[](CAVPStateNotify& h) { h.SetGroupNoStorage(&kGroupA, false); },
         {group("OnGroupNoStorage", kGroupA, false)}},
        {[](CAVPStateNotify& h) { h.SetGroupFull(&kGroupA, false); },
         {group("OnGroupFull", kGroupA, false), state(kCh1, 2)}},
        // One stream kind goes: still a stream. The last one goes: the bit.
        {[](CAVPStateNotify& h) { h.DelChannelStream(&kCh1, 1); }, {}},
        {[](CAVPStateNotify& h) { h.DelChannelStream(&kCh1, 2); }, {state(kCh1, 0x20000002)}},
        // Cover and picture states are told per group only.
        {[](CAVPStateNotify& h) { h.SetGroupCover(&kGroupA, true); }, {group("OnGroupCover", kGroupA, true)}},
        {[](CAVPStateNotify& h) { h.SetPictureState(&kGroupA, true); }, {group("OnPictureState", kGroupA, true)}},
        {[](CAVPStateNotify& h) { h.SetGroupCover(&kGroupA, false); }, {group("OnGroupCover", kGroupA, false)}},
        // Types drop to 0: the observer hears 0, and then nothing more of
        // the channel from group or stream changes.
        {[](CAVPStateNotify& h) { h.SetRecordState(&kCh1, 0); }, {state(kCh1, 0)}},
        {[](CAVPStateNotify& h) { h.SetGroupFull(&kGroupA, true); }, {group("OnGroupFull", kGroupA, true)}},
        {[](CAVPStateNotify& h) { h.AddChannelStream(&kCh1, 3); }, {}},
        // A channel of a full group starts recording with a stream.
        {[](CAVPStateNotify& h) {
             h.AddChannelStream(&kCh2, 3);
             h.SetRecordState(&kCh2, 0x14);
         },
         {state(kCh2, 0x80000014)}},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        steps[i].act(hub);
        EXPECT_EQ(journal.Take(), steps[i].heard) << "step " << i;
    }
}

TEST_F(StateNotifyTest, ChannelNoStorageStaysWhileItsGroupHasNone) {
    hub.AddChannelStream(&kCh3, 3);
    hub.SetRecordState(&kCh3, 2);
    hub.SetChannelNoStorage(&kCh3, true);
    hub.SetGroupNoStorage(&kGroupB, true);
    // The channel is bound again to a group that still has no storage.
    hub.SetChannelNoStorage(&kCh3, false);
    RecordStateMask s = 0;
    ASSERT_TRUE(hub.GetRecordState(kCh3, &s));
    EXPECT_EQ(s, 0x40000002u);
    hub.SetGroupNoStorage(&kGroupB, false);
    hub.SetChannelNoStorage(&kCh3, false);
    // The group's set repeats the sole bit (told again); each clear that
    // leaves no bit tells the plain types, the channel's own one too.
    EXPECT_EQ(journal.Take(), (std::vector<std::string>{state(kCh3, 2), state(kCh3, 0x40000002),
                                                         group("OnGroupNoStorage", kGroupB, true),
                                                         state(kCh3, 0x40000002),
                                                         group("OnGroupNoStorage", kGroupB, false), state(kCh3, 2),
                                                         state(kCh3, 2)}));
    // A repeated set of the same sole bit is told again.
    hub.SetChannelNoStorage(&kCh3, true);
    hub.SetChannelNoStorage(&kCh3, true);
    EXPECT_EQ(journal.Take(), (std::vector<std::string>{state(kCh3, 0x40000002), state(kCh3, 0x40000002)}));
}

TEST_F(StateNotifyTest, LateObserverGetsTheCurrentStatesAndSoDoesTheFirst) {
    hub.SetRecordState(&kCh2, 2);
    hub.SetRecordState(&kCh1, 4);
    hub.AddChannelStream(&kCh1, 1);
    hub.SetGroupFull(&kGroupB, true);
    hub.SetGroupCover(&kGroupA, true);
    hub.SetGroupNoStorage(&kGroupB, true);
    hub.SetPictureState(&kGroupA, true);
    hub.SetPathRepairing(&kGroupA, true);   // told, but not kept
    journal.Take();

    Journal lateJournal;
    RecordingObserver late(&lateJournal);
    hub.AddObserver(&late);
    // Record states in channel order, then full, picture, cover and
    // no-storage groups.
    const std::vector<std::string> replay = {state(kCh1, 4),
                                             state(kCh2, 0x20000002),
                                             group("OnGroupFull", kGroupB, true),
                                             group("OnPictureState", kGroupA, true),
                                             group("OnGroupCover", kGroupA, true),
                                             group("OnGroupNoStorage", kGroupB, true)};
    EXPECT_EQ(lateJournal.Take(), replay);
    EXPECT_EQ(journal.Take(), replay);
    // Adding the same observer again replays again but calls it once each.
    hub.AddObserver(&late);
    EXPECT_EQ(lateJournal.Take(), replay);
    EXPECT_EQ(journal.Take(), replay);
    hub.DelObserver(&late);
    hub.DelObserver(&late);
    hub.SetRecordState(&kCh1, 0);
    EXPECT_TRUE(lateJournal.Take().empty());

    // A group that lost its last path leaves every set silently.
    hub.RemoveGroup(&kGroupB);
    hub.RemoveGroup(&kGroupA);
    EXPECT_EQ(journal.Take(), std::vector<std::string>{state(kCh1, 0)});
    hub.AddObserver(&late);
    EXPECT_EQ(lateJournal.Take(), std::vector<std::string>{state(kCh2, 0x20000002)});
}

// Removes itself, or another observer, from inside its call.
class LeavingObserver : public RecordingObserver {
public:
    LeavingObserver(Journal* journal, const std::string& name, CAVPStateNotify* hub)
        : RecordingObserver(journal, name), m_hub(hub) {}
    CCorvaneStateObserver* remove = nullptr;
    void OnGroupFull(const GUID* g, bool on) override {
        RecordingObserver::OnGroupFull(g, on);
        if (remove) m_hub->DelObserver(remove);
    }

private:
    CAVPStateNotify* m_hub;
};

TEST_F(StateNotifyTest, ObserversMayLeaveFromInsideTheirCall) {
    hub.DelObserver(&observer);
    // Pointer order decides the calling order: keep them in one array.
    Journal j;
    std::vector<LeavingObserver> observers;
    observers.reserve(3);
    for (const char* name : {"a", "b", "c"}) observers.emplace_back(&j, name, &hub);
    for (auto& o : observers) hub.AddObserver(&o);
    j.Take();
    observers[0].remove = &observers[0];   // itself
    observers[1].remove = &observers[2];   // the next one, before its turn
    hub.SetGroupFull(&kGroupA, true);
    EXPECT_EQ(j.Take(), (std::vector<std::string>{"a: " + group("OnGroupFull", kGroupA, true),
                                                   "b: " + group("OnGroupFull", kGroupA, true)}));
    observers[1].remove = nullptr;
    hub.SetGroupFull(&kGroupA, false);
    EXPECT_EQ(j.Take(), std::vector<std::string>{"b: " + group("OnGroupFull", kGroupA, false)});
}

TEST_F(StateNotifyTest, FileFailuresReachObserversAsPlainRecords) {
    const RECFileRef ref{Guid(0x77u), 12};
    hub.NotifyWriteFail(&ref);
    hub.NotifyBadTrack(&ref);
    const RECFileInfo info = Record(Guid(0x77u), 13, 1, 1, T0, 0);
    hub.NotifyOpenFileFail(&info);
    EXPECT_EQ(journal.Take(), (std::vector<std::string>{"OnWriteFail " + GuidText(Guid(0x77u)) + " 12",
                                                         "OnBadTrack " + GuidText(Guid(0x77u)) + " 12",
                                                         "OnOpenFileFail " + GuidText(Guid(0x77u)) + " 13"}));
}

// Each writer of a file tells its own failures: the host hears of a file
// once while its card takes nothing (however many writers and tries meet
// the refusal), again once the card took a write issued after that, and
// each other file once. A file on no registered path, and the logs, are
// told every time.
TEST_F(StateNotifyTest, AWriteFailureIsToldOncePerFileWhileTheCardTakesNothing) {
    testsupport::TempDir dir{"velaro", testsupport::TempDir::ForImages{}};
    const std::string image = dir.file("card.img");
    const GUID pathGroup = Guid(0x7100u), path = Guid(0x7200u), unregistered = Guid(0x7300u);
    const uint64_t start = 0, capacity = 1 << 20;
    ASSERT_TRUE(AddStoragePathInfo(&pathGroup, &path, image.c_str(), &start, &capacity, 512, 0));
    cardwrites::Counter* card = cardwrites::CounterOf(image.c_str());
    const auto refused = [card] { cardwrites::Refused(card, cardwrites::Issue(card)); };
    const auto taken = [card] { cardwrites::Took(card, cardwrites::Issue(card)); };
    const auto told = [&](uint32_t index) { return "OnWriteFail " + GuidText(path) + " " + std::to_string(index); };
    const RECFileRef file12{path, 12}, file13{path, 13}, logs{path, REC_FILE_REF_LOGS}, elsewhere{unregistered, 5};

    taken();
    struct Step {
        std::function<void()> card;  // what the card did before the tellings
        std::vector<const RECFileRef*> tell;
        std::vector<std::string> heard;
    };
    const std::vector<Step> steps = {
        {refused, {&file12, &file12, &file13, &logs}, {told(12), told(13), told(REC_FILE_REF_LOGS)}},
        // The spell goes on: a reader's flush and the data writer meet it
        // again, seconds apart. (The logs judge their news themselves.)
        {refused, {&file12, &file13, &logs}, {told(REC_FILE_REF_LOGS)}},
        // Back: a write taken; the next spell is news.
        {[&] { taken(); refused(); }, {&file12, &file12}, {told(12)}},
        {nullptr, {&elsewhere, &elsewhere},
         {"OnWriteFail " + GuidText(unregistered) + " 5", "OnWriteFail " + GuidText(unregistered) + " 5"}},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        if (steps[i].card) steps[i].card();
        for (const RECFileRef* f : steps[i].tell) hub.NotifyWriteFail(f);
        EXPECT_EQ(journal.Take(), steps[i].heard);
    }
    EXPECT_TRUE(DelStoragePathInfo(&path));
}

struct LastFrame {
    int calls = 0;
    GUID path{};
    uint32_t time = 0;
};

void lastFrameTime(const GUID* path, uint32_t time, void* user) {
    LastFrame* seen = static_cast<LastFrame*>(user);
    ++seen->calls;
    seen->path = *path;
    seen->time = time;
}

TEST_F(StateNotifyTest, LastFrameTimeGoesToTheCallbackWhenOneIsSet) {
    const GUID path = Guid(0x55u);
    hub.NotifyRECLastFrameTime(&path, T0);   // no callback: nothing
    LastFrame seen;
    hub.SetRECLastFrameTimeCB(lastFrameTime, &seen);
    hub.NotifyRECLastFrameTime(&path, T0 + 5);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.path, path);
    EXPECT_EQ(seen.time, T0 + 5);
    hub.SetRECLastFrameTimeCB(nullptr, nullptr);
    hub.NotifyRECLastFrameTime(&path, T0 + 6);
    EXPECT_EQ(seen.calls, 1);
}

TEST(StateNotifyEnd, DestructionPrintsEachChannelStream) {
    testing::internal::CaptureStdout();
    {
        CAVPStateNotify hub;
        hub.SetRecordState(&kCh1, 2);
        hub.AddChannelStream(&kCh1, 1);
        hub.AddChannelStream(&kCh1, 2);
        hub.AddChannelStream(&kCh2, 3);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string head = "CAVPStateNotify::~CAVPStateNotify ChGUID = ";
    EXPECT_EQ(out, head + GuidText(kCh1) + ", RECTStreamType = 1, RECType = 0x2\n" + head + GuidText(kCh1) +
                       ", RECTStreamType = 2, RECType = 0x2\n" + head + GuidText(kCh2) +
                       ", RECTStreamType = 3, RECType = 0x0\n");
}

}  // namespace
