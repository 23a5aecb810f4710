/*
 * Replaces text inside the target's own buffer. A replacement no longer than the search text is
 * written from front to back and the string is cut afterwards. For a longer one, the matches are
 * counted, the string is grown once, its text is moved to the end and the same routine rebuilds it
 * at the front.
 */
#include "common/text/replace.h"

namespace kyr {
namespace {

// Rebuilds the target from `read` on (where the source text starts inside
// the target) to the front, writing each stretch and each replacement once.
template <class S>
int rebuild(const S& search, const S& replacement, S& target, size_t read, size_t* written) {
    using T = typename S::traits_type;
    size_t write = 0;
    int count = 0;
    for (size_t pos; (pos = target.find(search, read)) != S::npos;) {
        const size_t stretch = pos - read;
        // Source and destination may overlap, hence move and not copy. Nothing needs moving until
        // the two positions differ.
        if (stretch && write != read) T::move(&target[write], &target[read], stretch);
        write += stretch;
        if (!replacement.empty()) T::copy(&target[write], replacement.data(), replacement.size());
        write += replacement.size();
        read = pos + search.size();
        ++count;
    }
    const size_t tail = target.size() - read;
    if (tail && write != read) T::move(&target[write], &target[read], tail);
    *written = write + tail;
    return count;
}

template <class S>
int replaceIn(const S& search, const S& replacement, S& target) {
    if (search.empty() || target.empty()) return 0;
    size_t written = 0;
    if (replacement.size() <= search.size()) {
        const int count = rebuild(search, replacement, target, 0, &written);
        target.resize(written);
        return count;
    }
    int count = 0;
    // Steps over whole matches just as the rebuilding does, so both find the same number: "aa"
    // occurs once in "aaa".
    for (size_t pos = target.find(search); pos != S::npos; pos = target.find(search, pos + search.size())) ++count;
    if (!count) return 0;
    const size_t oldLength = target.size();
    const size_t grown = oldLength + (replacement.size() - search.size()) * static_cast<size_t>(count);
    target.resize(grown);
    const size_t offset = grown - oldLength;
    // The gap in front is exactly the total growth, and each replacement uses up its share, so
    // writing never overtakes unread text. For "a" to "bbb" in "xaya" the gap is 4, then 2, then
    // 0.
    S::traits_type::move(&target[offset], &target[0], oldLength);
    rebuild(search, replacement, target, offset, &written);
    return count;
}

}  // namespace

int replaceAll(const std::string& search, const std::string& replacement, std::string& target) {
    return replaceIn(search, replacement, target);
}
int replaceAll(const std::wstring& search, const std::wstring& replacement, std::wstring& target) {
    return replaceIn(search, replacement, target);
}

}  // namespace kyr
