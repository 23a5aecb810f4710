// Shows whether a container's lock is free while a record that left it is
// destroyed: the record's destructor asks another thread to use the
// container and waits for that thread (for a minute at most, so that a lock
// still held shows as a failure instead of a hang).
#pragma once

#include "common/thread/event.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace threadtest {

class LeaveWitness {
public:
    // `use` touches the container (a size or a find).
    explicit LeaveWitness(std::function<void()> use) : m_use(std::move(use)) {}
    ~LeaveWitness() {
        for (auto& t : m_threads) t.join();
    }

    // A record for the container; its destructor runs the check.
    std::shared_ptr<int> record() {
        return std::shared_ptr<int>(new int(0), [this](int* p) {
            delete p;
            kyr::Event done(true, false, nullptr);
            m_threads.emplace_back([this, done]() mutable {
                m_use();
                done.set();
            });
            if (done.wait(60000) == 0)
                ++m_free;
            else
                ++m_held;
        });
    }

    int free() const { return m_free; }
    int held() const { return m_held; }

private:
    std::function<void()> m_use;
    std::vector<std::thread> m_threads;
    std::atomic<int> m_free{0}, m_held{0};
};

}  // namespace threadtest
