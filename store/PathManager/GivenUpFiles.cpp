#include "store/PathManager/GivenUpFiles.h"

void CGivenUpFiles::GiveUp(const RECFileInfo& record, uint64_t taken, uint64_t nowMs) {
    m_onTrial.erase(record.dwIndex);
    m_files[record.dwIndex] = File{record, taken, nowMs};
}

void CGivenUpFiles::TakeDue(uint64_t nowMs, uint64_t taken, std::vector<RECFileInfo>* due) {
    for (auto file = m_files.begin(); file != m_files.end();) {
        // A clock set back makes the wait over.
        const uint64_t waited = nowMs >= file->second.atMs ? nowMs - file->second.atMs : kUntoldMs;
        const bool steady = cardwrites::TookSince(taken, file->second.taken);
        if (waited < kPaceMs || (!steady && waited < kUntoldMs)) {
            ++file;
            continue;
        }
        due->push_back(file->second.record);
        m_onTrial.insert(file->first);
        file = m_files.erase(file);
    }
}

bool CGivenUpFiles::Holds(bool freeOnly) const {
    if (!freeOnly) return !m_files.empty();
    for (const auto& file : m_files)
        if (file.second.record.byStatus == BLOCK_FILE_FREE) return true;
    return false;
}
