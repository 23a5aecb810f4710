/*
 * Keeps one refusal record per file and one for the whole path, each measured against the card's
 * count of writes taken, and derives from them which files, or whether the whole path, must wait.
 */
#include "store/PathManager/RefusedFiles.h"

// The pace is judged before this refusal is noted, because it asks about the one before: refusals
// at counts 40 and 40 pace the path, at 40 and 41 they do not.
void CRefusedFiles::onPath(uint64_t taken, uint64_t nowMs, const cardwrites::Counter* card) {
    // It paces when the card took nothing since the path's refusal before.
    m_pacing = m_path.Refusing() && !m_path.News(taken);
    (void)m_path.Refused(taken, nowMs, card);
    m_hurried = false;
}

bool CRefusedFiles::FileRefused(uint32_t index, const cardwrites::Counter* card, uint64_t nowMs, bool onTrial,
                                bool* givenUp) {
    const uint64_t taken = cardwrites::Read(card);
    onPath(taken, nowMs, card);
    CRefusedWrite& tries = m_files[index];
    // Read before Refused notes this try, and kept as a copy because the erase below leaves
    // `tries` dangling.
    const bool news = tries.News(taken);
    (void)tries.Refused(taken, nowMs, card);
    *givenUp = tries.OwnRefusals() >= (onTrial ? 1u : kOwnRefusals);
    if (*givenUp) m_files.erase(index);
    return news;
}

void CRefusedFiles::Refused(const cardwrites::Counter* card, uint64_t nowMs) {
    onPath(cardwrites::Read(card), nowMs, card);
}

bool CRefusedFiles::Paces(uint64_t nowMs, uint64_t taken) const {
    return !m_hurried && m_pacing && m_path.Waits(nowMs, taken);
}

bool CRefusedFiles::Rests(uint32_t index, uint64_t nowMs, uint64_t taken) const {
    auto found = m_files.find(index);
    return !m_hurried && found != m_files.end() && found->second.Waits(nowMs, taken);
}

bool CRefusedFiles::AnyRests(uint64_t nowMs, uint64_t taken) const {
    if (m_hurried) return false;
    for (const auto& file : m_files)
        if (file.second.Waits(nowMs, taken)) return true;
    return false;
}

// Other refused files keep their records, and with the hurry over their rests count again.
void CRefusedFiles::Taken(uint32_t index) {
    m_files.erase(index);
    m_path.Reset();
    m_pacing = false;
    m_hurried = false;
}
