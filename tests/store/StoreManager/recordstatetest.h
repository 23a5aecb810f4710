// Helpers of the record-state and storage-mode tests: a record-type switch
// that writes down every type on and off with the tick it came at and keeps
// the types that are on, and a schedule callback the test scripts.
#pragma once

#include "store/StoreManager/StorageMode/Stopwatch.h"
#include "store/Common/GuidOrder.h"

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace recordstatetest {

// The second a host's call came in, for the tests that do not look at it.
constexpr uint32_t kCall = 1000;

// The channels differ only in Data1, the part the helpers here print and key on: Ch(3) shows up as
// "c3" in their lines.
inline GUID Ch(uint32_t n) { return GUID{n, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}}; }

// Keeps two records under one lock: m_lines, the calls in the order they came, which Take()
// empties, and m_on, the current balance, which Take() leaves alone. A test can therefore drain
// the lines and still ask On() what is on.
class FakeTypes : public CRecordTypeSwitch {
public:
    void TypeOn(const GUID& channel, uint32_t type, uint16_t preRecordSeconds, uint32_t) override {
        std::lock_guard<std::mutex> guard(m_lock);
        // The unnamed last argument is left out of the line. At tick 5, type 1 of Ch(2) with 10
        // seconds gives "@5 on c2/1 pre10".
        m_lines.push_back("@" + std::to_string(m_tick) + " on " + name(channel, type) + " pre" +
                          std::to_string(preRecordSeconds));
        // A count, not a flag: a type switched on twice needs two offs before it leaves the map.
        ++m_on[{channel.Data1, type}];
    }
    void TypeOff(const GUID& channel, uint32_t type) override {
        std::lock_guard<std::mutex> guard(m_lock);
        // Written before the balance is checked, so an off without its on leaves two lines, this
        // one and the UNBALANCED one.
        m_lines.push_back("@" + std::to_string(m_tick) + " off " + name(channel, type));
        auto it = m_on.find({channel.Data1, type});
        if (it == m_on.end()) {
            m_lines.push_back("UNBALANCED off " + name(channel, type));
        } else if (--it->second == 0) {
            // Entries at zero must go: one left behind would be found by the next surplus off,
            // which would count it to -1 instead of reporting it.
            m_on.erase(it);
        }
    }
    void SetTick(int tick) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_tick = tick;
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<std::string> lines;
        // The swap empties m_lines under the lock, so no line is returned twice and none that
        // arrives meanwhile is lost.
        lines.swap(m_lines);
        return lines;
    }
    // "c<channel>/<type>" of every type that is on (more than once: repeated).
    std::vector<std::string> On() {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<std::string> on;
        // The order is the map's, by channel number and then type, not the order of switching on:
        // c2/1 comes before c10/1.
        for (const auto& item : m_on)
            for (int i = 0; i < item.second; ++i)
                on.push_back("c" + std::to_string(item.first.first) + "/" + std::to_string(item.first.second));
        return on;
    }

private:
    static std::string name(const GUID& channel, uint32_t type) {
        return "c" + std::to_string(channel.Data1) + "/" + std::to_string(type);
    }

    std::mutex m_lock;
    int m_tick = 0;
    std::vector<std::string> m_lines;
    std::map<std::pair<uint32_t, uint32_t>, int> m_on;
};

// The schedules the host calls active; installed for the life of the object.
class ScriptedSchedules {
public:
    // The callback is a plain function pointer without an object, so the schedules live in static
    // storage and outlast this object. Use one object at a time: constructing a second empties the
    // set of the first, and destroying either removes the callback.
    ScriptedSchedules() {
        Active().clear();
        SetScheduleCallback(&ScriptedSchedules::callback);
    }
    ~ScriptedSchedules() { SetScheduleCallback(nullptr); }
    // Repeated calls do not add up: after two activations, one deactivation makes the schedule
    // inactive.
    void Set(const GUID& schedule, bool active) {
        std::lock_guard<std::mutex> guard(Lock());
        if (active)
            Active().insert(schedule);
        else
            Active().erase(schedule);
    }

private:
    static std::mutex& Lock() {
        static std::mutex lock;
        return lock;
    }
    static std::set<GUID, GUIDLess>& Active() {
        static std::set<GUID, GUIDLess> active;
        return active;
    }
    // Needs a non-null pointer; a schedule that was not set counts as inactive.
    static bool callback(const GUID* schedule) {
        std::lock_guard<std::mutex> guard(Lock());
        return Active().count(*schedule) != 0;
    }
};

}  // namespace recordstatetest

#include "store/StoreManager/AVPLiveStreamCtrl.h"
#include "store/StoreManager/RecordStateProc.h"

#include <condition_variable>

namespace recordstatetest {

// The host's live-stream control: writes every call down ("OpenMain c1
// 7/8/9 a1 -> 1") and hands out handles 1, 2, 3 ..., or 0 when told to.
class FakeHost : public CAVPLiveStreamCtrl {
public:
    StreamHandle OpenMainStream(const GUID* channel, uint32_t param1, uint8_t param2, uint32_t param3,
                                uint8_t audio) override {
        return open("OpenMain c" + std::to_string(channel->Data1) + " " + std::to_string(param1) + "/" +
                    std::to_string(param2) + "/" + std::to_string(param3) + " a" + std::to_string(audio));
    }
    bool ChangeMainStream(StreamHandle stream, uint32_t param1, uint8_t param2, uint32_t param3) override {
        return add("ChangeMain " + std::to_string(stream) + " " + std::to_string(param1) + "/" +
                   std::to_string(param2) + "/" + std::to_string(param3));
    }
    StreamHandle OpenSubStream(const GUID* channel, uint8_t audio) override {
        return open("OpenSub c" + std::to_string(channel->Data1) + " a" + std::to_string(audio));
    }
    bool RequestKeyFrame(const GUID* channel) override { return add("KeyFrame c" + std::to_string(channel->Data1)); }
    bool OpenAudio(StreamHandle stream) override { return add("OpenAudio " + std::to_string(stream)); }
    bool CloseAudio(StreamHandle stream) override { return add("CloseAudio " + std::to_string(stream)); }
    bool CloseStream(StreamHandle stream) override {
        std::lock_guard<std::mutex> guard(m_lock);
        // Erased before addLocked() notifies, so that WaitClosedAll() finds the set already
        // updated when it wakes. An unknown handle is still written down and still returns true.
        m_open.erase(stream);
        return addLocked("Close " + std::to_string(stream));
    }

    // Affects only opens made after it; streams already open stay open.
    void RefuseOpens(bool refuse) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_refuse = refuse;
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<std::string> lines;
        lines.swap(m_lines);
        return lines;
    }
    std::set<StreamHandle> Open() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_open;
    }
    // Waits (without a limit that a test would time) until `count` streams
    // have been opened in all.
    void WaitOpened(int count) {
        std::unique_lock<std::mutex> guard(m_lock);
        // m_next - 1 is the number of successful opens, closed streams included and refused ones
        // not: a wait for 2 ends once m_next is 3.
        m_changed.wait(guard, [&] { return m_next - 1 >= count; });
    }
    int OpenedCount() {
        std::lock_guard<std::mutex> guard(m_lock);
        return static_cast<int>(m_next - 1);
    }
    // Returns at once if nothing has been opened yet, so a test that expects streams should call
    // WaitOpened() first.
    void WaitClosedAll() {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait(guard, [&] { return m_open.empty(); });
    }

private:
    StreamHandle open(const std::string& line) {
        std::lock_guard<std::mutex> guard(m_lock);
        // A refused open uses up no handle: after handle 1 and one refusal, the next success gets
        // 2. The refusal is still written, ending in "-> 0".
        const StreamHandle handle = m_refuse ? 0 : m_next++;
        if (handle) m_open.insert(handle);
        addLocked(line + " -> " + std::to_string(handle));
        return handle;
    }
    bool add(const std::string& line) {
        std::lock_guard<std::mutex> guard(m_lock);
        return addLocked(line);
    }
    // The caller must hold m_lock, which is not recursive; that is why open() and CloseStream()
    // call this and not add(). Each line wakes the waiters, which then test their own conditions
    // again.
    bool addLocked(const std::string& line) {
        m_lines.push_back(line);
        m_changed.notify_all();
        return true;
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    std::set<StreamHandle> m_open;
    StreamHandle m_next = 1;
    bool m_refuse = false;
};

// Stream registration written down: "reg 1 kind3 rec|pre", "unreg 1",
// "kind 1 2".
class FakeRegistrar : public CStreamRegistrar {
public:
    bool RegisterStreamHandle(StreamHandle handle, const GUID* channel, uint32_t kind, bool preRecordOnly) override {
        // Handle 0 is written down too, but reported as a failure by the return value. Nothing
        // checks for duplicates or for handles never registered; a test compares the lines itself.
        add("reg " + std::to_string(handle) + " c" + std::to_string(channel->Data1) + " kind" + std::to_string(kind) +
            (preRecordOnly ? " pre" : " rec"));
        return handle != 0;
    }
    void UnregisterStreamHandle(StreamHandle handle) override { add("unreg " + std::to_string(handle)); }
    void SetStreamKind(StreamHandle handle, uint32_t kind) override {
        add("kind " + std::to_string(handle) + " " + std::to_string(kind));
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<std::string> lines;
        lines.swap(m_lines);
        return lines;
    }

private:
    void add(const std::string& line) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.push_back(line);
    }
    // Separate from the host's lock and lines, so the order of calls between the two fakes is not
    // recorded, only the order within each.
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

}  // namespace recordstatetest
