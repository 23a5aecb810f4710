// The window's card workers: a worker thread that holds the card gate
// (shared) while it asks the card reader, then hands its result to the GUI
// thread, where it is taken only while the card it came from is still the
// card in use.
#pragma once

#include "player/Velaro/VelaroMain.h"

#include <memory>

template <class Result>
void VelaroMain::StartCardWorker(std::function<Result()> work, std::function<void(Result&)> onGui,
                                 std::function<void()> dropped) {
    const unsigned generation = m_nCardGeneration.load();
    StartWorker([this, generation, work = std::move(work), onGui = std::move(onGui),
                 dropped = std::move(dropped)]() mutable {
        if (!m_cardGate.LockShared([this, generation] { return WorkerStopping(generation); })) {
            if (dropped) PostClosureToGui(dropped);
            return;
        }
        auto result = std::make_shared<Result>(work());
        m_cardGate.UnlockShared();
        PostClosureToGui([this, generation, result, onGui, dropped] {
            if (generation != m_nCardGeneration.load()) {
                if (dropped) dropped();
                return;
            }
            onGui(*result);
        });
    });
}
