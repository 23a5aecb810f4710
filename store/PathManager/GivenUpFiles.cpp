/*
 * Keeps the given-up files of a path and decides when each may be tried again. GiveUp stores a
 * file and ends its trial; TakeDue hands it back, starts a trial and counts the return.
 */
#include "store/PathManager/GivenUpFiles.h"

bool CGivenUpFiles::forGood(uint32_t index) const {
    const auto returns = m_returns.find(index);
    return returns != m_returns.end() && returns->second >= kReturns;
}

bool CGivenUpFiles::GiveUp(const RECFileInfo& record, uint64_t taken, uint64_t nowMs) {
    m_onTrial.erase(record.dwIndex);
    m_files[record.dwIndex] = File{record, taken, nowMs};
    return !forGood(record.dwIndex);
}

void CGivenUpFiles::TakeDue(uint64_t nowMs, uint64_t taken, std::vector<RECFileInfo>* due) {
    for (auto file = m_files.begin(); file != m_files.end();) {
        // A clock set back makes the wait over.
        const uint64_t waited = nowMs >= file->second.atMs ? nowMs - file->second.atMs : kUntoldMs;
        const bool steady = cardwrites::TookSince(taken, file->second.taken);
        if (forGood(file->first) || waited < kPaceMs || (!steady && waited < kUntoldMs)) {
            ++file;
            continue;
        }
        due->push_back(file->second.record);
        m_onTrial.insert(file->first);
        // Returns are counted here, not in GiveUp: after the eighth, the next GiveUp answers false
        // and the file stays in the map.
        ++m_returns[file->first];
        file = m_files.erase(file);
    }
}

bool CGivenUpFiles::Holds() const {
    for (const auto& file : m_files)
        if (!forGood(file.first)) return true;
    return false;
}
