// Shared by the task-manager tests: a task whose answers a test sets,
// writing down each call it gets, and the result text of a list of dates.
#pragma once

#include "store/TaskManager/TaskBase.h"
#include "store/TaskManager/TaskManager.h"
#include "tests/store/PathManager/pathtest.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tasktest {

// Calls of every task of one test, in the order they came: "Open 7",
// "GetNext 7", "Stop 7", "Close 7", "delete 7", "Keyframe 7 123", ...
using Calls = pathtest::Journal;

class FakeTask : public CTaskBase {
public:
    // `id` names the task in the calls; Open answers `opens`; GetNext hands
    // out `results` in turn (each > 0 is that many bytes of `id`), then -1.
    FakeTask(Calls* calls, int id, bool opens, std::vector<int> results = {})
        : CTaskBase(nullptr, 0, 0), m_calls(calls), m_id(id), m_opens(opens), m_results(std::move(results)) {}
    ~FakeTask() override { add("delete"); }

    bool Open() override {
        add("Open");
        return m_opens;
    }
    void Stop() override { add("Stop"); }
    void Close() override { add("Close"); }
    int GetNext(void** data) override {
        add("GetNext");
        if (m_next >= m_results.size()) return -1;
        const int n = m_results[m_next++];
        m_buffer.assign(n > 0 ? static_cast<size_t>(n) : 0, static_cast<uint8_t>(m_id));
        *data = m_buffer.data();
        return n;
    }
    bool Keyframe(const uint64_t* time) override { return seek("Keyframe", time); }
    bool Rewind(const uint64_t* time) override { return seek("Rewind", time); }
    bool Previous(const uint64_t* time) override { return seek("Previous", time); }
    bool PreviousKeyframe(const uint64_t* time) override { return seek("PreviousKeyframe", time); }
    bool Playback(const uint64_t* time) override { return seek("Playback", time); }

private:
    void add(const std::string& what, const std::string& more = "") {
        if (m_calls) m_calls->Add(what + " " + std::to_string(m_id) + more);
    }
    // True for an even time, so that a test sees the task's own answer.
    bool seek(const char* name, const uint64_t* time) {
        add(name, " " + std::to_string(*time));
        return *time % 2 == 0;
    }

    Calls* m_calls;
    int m_id;
    bool m_opens;
    std::vector<int> m_results;
    size_t m_next = 0;
    std::vector<uint8_t> m_buffer;
};

// A text task's next answer: its text (NUL-terminated, its length without
// the NUL), or "GetNext N" for an answer that is no text.
inline std::string TakeText(CTaskManager* manager, TaskHandle handle) {
    void* data = nullptr;
    const int n = manager->GetTaskNext(handle, &data);
    if (n <= 0) return "GetNext " + std::to_string(n);
    const char* text = static_cast<const char*>(data);
    EXPECT_EQ(std::strlen(text), size_t(n));
    return std::string(text, size_t(n));
}

// The record-date result text of these dates ("2019-05-01"), in the layout
// the searches print.
inline std::string DatesText(const std::vector<std::string>& dates) {
    std::string items;
    for (const std::string& d : dates) items += (items.empty() ? "\t\t" : "\n\t\t") + ("<item>" + d + "</item>");
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<response version=\"1.0\">\t<status>success</status>\n"
           "\t<content type=\"list\">" +
           items + "\n\t</content>\n</response>\n";
}

}  // namespace tasktest
