/*
 * Path operations written once as templates over the string type, with thin narrow and wide
 * overloads at the end. Joining and the absolute test normalise first and then look only for '/'.
 * Taking the name or the folder works on the path as given, through one shared search for the last
 * separator.
 */
#include "common/text/pathtext.h"

#include "common/text/replace.h"

namespace kyr {
namespace {

template <class S>
S& normalize(S& path) {
    using C = typename S::value_type;
    const S sep(1, C(kPathSeparator));
    // This has to come first, so that doubled backslashes are also reduced below.
    replaceAll(S(1, C(kForeignPathSeparator)), sep, path);
    if (path.size() < 2) return path;
    // The first two characters are set aside: "//srv//x" becomes "//srv/x". Shorter paths have
    // returned already, since substr(2) would throw for them.
    S rest = path.substr(2);
    replaceAll(sep + sep, sep, rest);
    path.resize(2);
    path += rest;
    return path;
}

template <class S>
bool absolute(const S& path) {
    // Works on a copy because normalising changes its argument; a leading backslash therefore
    // counts as absolute too.
    S copy(path);
    normalize(copy);
    return !copy.empty() && copy[0] == typename S::value_type(kPathSeparator);
}

template <class S>
S join(S first, S second) {
    using C = typename S::value_type;
    normalize(first);
    normalize(second);
    if (first.empty() || absolute(second)) return second;
    const bool firstEnds = first.back() == C(kPathSeparator);
    const bool secondBegins = !second.empty() && second[0] == C(kPathSeparator);
    if (firstEnds && secondBegins) return first + second.substr(1);
    if (firstEnds || secondBegins) return first + second;
    // An empty second also arrives here when first has no final separator: "dir" and "" give
    // "dir/".
    return first + C(kPathSeparator) + second;
}

template <class S>
size_t lastSeparator(const S& path) {
    using C = typename S::value_type;
    size_t at = path.rfind(C(kPathSeparator));
    // The backslash counts only when there is no '/' at all: in "a/b\c" the name is "b\c".
    if (at == S::npos) at = path.rfind(C(kForeignPathSeparator));
    return at;
}

template <class S>
S name(const S& path, bool withExtension) {
    if (path.empty()) return S();
    const size_t sep = lastSeparator(path);
    S result = sep == S::npos ? path : path.substr(sep + 1);
    if (!withExtension) {
        // Searched in the name alone, so a dot in a folder is no extension. "a.tar.gz" gives
        // "a.tar", and ".profile" gives an empty name.
        const size_t dot = result.rfind(typename S::value_type('.'));
        if (dot != S::npos) result.resize(dot);
    }
    return result;
}

template <class S>
S folder(const S& path) {
    const size_t sep = lastSeparator(path);
    // Keeps the separator, so this text followed by the full file name is the path again.
    return sep == S::npos ? S() : path.substr(0, sep + 1);
}

}  // namespace

std::string& normalizePath(std::string& path) { return normalize(path); }
std::wstring& normalizePath(std::wstring& path) { return normalize(path); }
bool isAbsolutePath(const std::string& path) { return absolute(path); }
bool isAbsolutePath(const std::wstring& path) { return absolute(path); }
std::string joinPath(std::string first, std::string second) { return join(std::move(first), std::move(second)); }
std::wstring joinPath(std::wstring first, std::wstring second) { return join(std::move(first), std::move(second)); }
std::string fileName(const std::string& path, bool withExtension) { return name(path, withExtension); }
std::wstring fileName(const std::wstring& path, bool withExtension) { return name(path, withExtension); }
std::string folderPart(const std::string& path) { return folder(path); }
std::wstring folderPart(const std::wstring& path) { return folder(path); }

}  // namespace kyr
