// Paths of the narrow (UTF-8) and wide helper forms: the wide forms work on
// the same files through their UTF-8 names, which is what Linux file names
// are.
#pragma once

#include "common/text/convert.h"

#include <string>

namespace kyr {

inline std::string toNarrowPath(const std::string& p) { return p; }
inline std::string toNarrowPath(const std::wstring& p) {
    std::string out;
    toMultiByte(p, out, 65001);
    return out;
}

template <class S>
S fromNarrowPath(const std::string& p);
template <>
inline std::string fromNarrowPath<std::string>(const std::string& p) {
    return p;
}
template <>
inline std::wstring fromNarrowPath<std::wstring>(const std::string& p) {
    std::wstring out;
    if (!p.empty()) toWide(p.c_str(), static_cast<int>(p.size()), out, 65001);
    return out;
}

// Literals both forms need.
template <class S>
struct PathText;
template <>
struct PathText<std::string> {
    static std::string star() { return "*"; }
};
template <>
struct PathText<std::wstring> {
    static std::wstring star() { return L"*"; }
};

}  // namespace kyr
