/*
 * Reads and writes typed settings in INI files through the Windows profile functions. A read asks
 * the ".local" overlay first, then the main file, then the fallback file if one is set; a write
 * goes to the main file alone. The public overloads for C strings turn null into empty text and
 * forward to the standard-string ones, which use templates shared by both character types. Typed
 * getters fetch text with an empty default and apply their own default only when that text is
 * empty. Paths are settled when they are set, so later reads do not search for files again.
 */
#include "common/env/inifile.h"

#include "common/env/modulepath.h"
#include "common/env/widepath.h"
#include "common/os/osfs.h"
#include "common/text/casefold.h"
#include "common/text/compare.h"
#include "common/text/convert.h"
#include "common/text/pathtext.h"
#include "common/text/split.h"
#include "common/text/trim.h"
#include "platform/win/environment.h"
#include "platform/win/profile.h"

#include <charconv>
#include <climits>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <system_error>

namespace kyr {
namespace {

// Values are read into a buffer of this many characters, so a value is cut
// at one less.
constexpr DWORD kValueChars = 2048;

// Gives the templates below one set of names for the narrow and wide forms of the profile and
// number functions. Only the two specialisations are defined, so another character type does not
// compile.
template <class Ch>
struct Profile;

template <>
struct Profile<char> {
    static DWORD get(const char* s, const char* k, const char* d, char* out, DWORD n, const char* f) {
        return GetPrivateProfileStringA(s, k, d, out, n, f);
    }
    static bool put(const char* s, const char* k, const char* v, const char* f) {
        return WritePrivateProfileStringA(s, k, v, f) != FALSE;
    }
    // Returns a new string, while the wide form hands back a reference to its argument. Callers
    // copy the result into a Str, which suits both.
    static std::string path(const std::wstring& p) {
        std::string out;
        toMultiByte(p, out, 0);
        return out;
    }
    static long long toInteger(const std::string& t, int base) { return std::strtoll(t.c_str(), nullptr, base); }
    static double toDouble(const std::string& t) { return std::strtod(t.c_str(), nullptr); }
    static std::string ascii(const char* s) { return s; }
};

template <>
struct Profile<wchar_t> {
    static DWORD get(const wchar_t* s, const wchar_t* k, const wchar_t* d, wchar_t* out, DWORD n,
                     const wchar_t* f) {
        return GetPrivateProfileStringW(s, k, d, out, n, f);
    }
    static bool put(const wchar_t* s, const wchar_t* k, const wchar_t* v, const wchar_t* f) {
        return WritePrivateProfileStringW(s, k, v, f) != FALSE;
    }
    static const std::wstring& path(const std::wstring& p) { return p; }
    static long long toInteger(const std::wstring& t, int base) { return std::wcstoll(t.c_str(), nullptr, base); }
    static double toDouble(const std::wstring& t) { return std::wcstod(t.c_str(), nullptr); }
    // Widens char by char without decoding, so it is right for ASCII only. Its uses here are
    // literals and number text.
    static std::wstring ascii(const char* s) { return std::wstring(s, s + std::char_traits<char>::length(s)); }
};

template <class Ch>
using Str = std::basic_string<Ch>;

// Asks up to three files in turn and stops at the first that gives at least one character. An
// empty value therefore counts like a missing one, and the next file is asked.
template <class Ch>
Str<Ch> readValue(const IniFile& ini, const Str<Ch>& key, const Str<Ch>& defaultValue, const Str<Ch>& section) {
    using P = Profile<Ch>;
    // An empty key or section asks for the list of names.
    const Ch* k = key.empty() ? nullptr : key.c_str();
    const Ch* s = section.empty() ? nullptr : section.c_str();
    Ch buf[kValueChars];
    // No default is given here, so a key missing from the overlay gives 0 and the main file gets
    // its turn. The temporary path string lives until the call has returned, which keeps its
    // c_str() valid.
    DWORD n = P::get(s, k, nullptr, buf, kValueChars, Str<Ch>(P::path(ini.localPath())).c_str());
    if (n == 0) n = P::get(s, k, defaultValue.c_str(), buf, kValueChars, Str<Ch>(P::path(ini.path())).c_str());
    if (n == 0 && !ini.fallbackPath().empty())
        n = P::get(s, k, defaultValue.c_str(), buf, kValueChars, Str<Ch>(P::path(ini.fallbackPath())).c_str());
    // Built from the length, not up to the first zero, because a list of names holds zero
    // characters between its entries.
    return Str<Ch>(buf, n);
}

// Writes to the main file only. If the overlay holds the same key, a later read still returns the
// overlay's value. c_str() is not null even for empty text, so an empty value is stored as such; a
// null one would make the profile function delete the key.
template <class Ch>
bool writeValue(const IniFile& ini, const Str<Ch>& key, const Str<Ch>& value, const Str<Ch>& section) {
    using P = Profile<Ch>;
    return P::put(section.c_str(), key.c_str(), value.c_str(), Str<Ch>(P::path(ini.path())).c_str());
}

// Only empty text gives the default. "TRUE", "True" and "1" are true; anything else, such as "yes"
// or "01", is false even when the default is true.
template <class Ch>
bool toBool(const Str<Ch>& text, bool defaultValue) {
    if (text.empty()) return defaultValue;
    return toLowerCopy(text) == Profile<Ch>::ascii("true") || text == Profile<Ch>::ascii("1");
}

// Base 16 after "0x" (after trimming and lower-casing), else base 10; the
// conversion stops at the first character that does not fit and clamps to
// the type's range.
template <class Ch>
long long toInteger(Str<Ch> text, long long low, long long high, long long defaultValue) {
    // Tested before trimming, so only a missing or empty value gives the default. Text without a
    // leading number, such as "abc", gives 0.
    if (text.empty()) return defaultValue;
    trim(text);
    toLower(text);
    // "0x1F" gives 31 and "12abc" gives 12. The prefix must come first: "-0x10" is read in base 10
    // and stops after the 0.
    long long v = Profile<Ch>::toInteger(text, startsWith(text, Profile<Ch>::ascii("0x")) ? 16 : 10);
    // Clamping comes before the caller's cast to int, so "3000000000" read through getInt gives
    // 2147483647 and not a wrapped negative number.
    return v < low ? low : (v > high ? high : v);
}

// As with integers, the default stands in for empty text only; text that is no number gives 0.
template <class Ch>
double toDouble(const Str<Ch>& text, double defaultValue) {
    return text.empty() ? defaultValue : Profile<Ch>::toDouble(text);
}

// The shortest text that reads back as the same double.
template <class Ch>
Str<Ch> fromDouble(double v) {
    char buf[64];
    // to_chars writes no terminating zero, so it is added by hand. The shortest form of a double
    // is far below 64 characters, which leaves room for it.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    *r.ptr = 0;
    return Profile<Ch>::ascii(buf);
}

template <class Ch>
Str<Ch> fromInteger(int64_t v) {
    return Profile<Ch>::ascii(std::to_string(static_cast<long long>(v)).c_str());
}

// The result is never empty. The splitting loop in getStringList relies on this, since an empty
// separator would be found at the same place again and again.
template <class Ch>
Str<Ch> orComma(const Ch* separator) {
    return (separator && *separator) ? Str<Ch>(separator) : Profile<Ch>::ascii(",");
}

template <class Ch>
int readList(const IniFile& ini, std::vector<Str<Ch>>& list, const Str<Ch>& key, const Str<Ch>& separator,
             const Str<Ch>& section) {
    Str<Ch> text = readValue<Ch>(ini, key, Str<Ch>(), section);
    // Returns before split is called, so the caller's list stays as it was when there is no value.
    if (text.empty()) return 0;
    return split(text, separator.empty() ? Profile<Ch>::ascii(",") : separator, list);
}

// The separator is put in once the text holds something: {"a", "", "b"} gives "a,,b". Items are
// not quoted or escaped, so an item that contains the separator comes back as two.
template <class Ch>
Str<Ch> joinList(const std::vector<Str<Ch>>& list, const Ch* separator) {
    Str<Ch> sep = orComma(separator), text;
    for (const auto& item : list) {
        if (!text.empty()) text += sep;
        text += item;
    }
    return text;
}

// Building a standard string from a null pointer is undefined, so the C-string overloads pass
// their arguments through here. For a read, a null key or section then means the same as an empty
// one.
template <class Ch>
Str<Ch> orEmpty(const Ch* s) {
    return s ? Str<Ch>(s) : Str<Ch>();
}

std::wstring widen(const std::string& s) { return fromNarrowPath<std::wstring>(s); }

std::wstring currentFolder() {
    // The error_code form does not throw; if the current folder cannot be found the result is
    // empty text.
    std::error_code ec;
    std::filesystem::path p = std::filesystem::current_path(ec);
    return ec ? std::wstring() : widen(p.string());
}

bool fileExists(const std::wstring& path) { return PathExists(toNarrowPath(path).c_str()); }

std::wstring chosenName(const wchar_t* path, const std::wstring& defaultName) {
    return (path && *path) ? std::wstring(path) : defaultName;
}

}  // namespace

IniFile::IniFile(const std::wstring& path, bool perUser, const std::wstring& fallbackPath) {
    setMainPath(path, perUser);
    setFallbackPath(fallbackPath);
}

// The object is built on the first call and shared from then on. A path passed later is ignored,
// so a caller that wants its own file must pass it first.
IniFile& IniFile::mainIni(const wchar_t* path) {
    static IniFile ini(chosenName(path, exeBaseName() + L".ini"), false, std::wstring());
    return ini;
}

IniFile& IniFile::userIni(const wchar_t* path) {
    // The mainIni() call builds the main object if it does not exist yet, which fixes its path. A
    // program with its own main file must therefore call mainIni with that path before this. The
    // main path is taken over once, as the fallback.
    static IniFile ini(chosenName(path, exeBaseName() + L".ini"), true, mainIni().path());
    return ini;
}

IniFile& IniFile::factoryIni(const wchar_t* path) {
    // Shares the main file as fallback with userIni, and like it must come after a mainIni call
    // that passes a path.
    static IniFile ini(chosenName(path, L"FactoryConfig.ini"), true, mainIni().path());
    return ini;
}

std::wstring IniFile::exeBaseName() { return moduleName(nullptr, false); }

std::wstring IniFile::userFolder() {
    // Expansion leaves an unknown variable as it stands, so unchanged text means that the variable
    // is not set, and there is no user folder.
    if (platform::ExpandEnvironmentText("%LOCALAPPDATA%") == "%LOCALAPPDATA%") return std::wstring();
    std::string folder;
    platform::PrepareFolder("%LOCALAPPDATA%\\KYR", &folder);  // a folder that cannot be made fails on use
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return widen(folder);
}

// An empty or absolute path is taken as it is. A relative one is placed in the user folder when
// perUser is set; otherwise the current folder is tried before the program's own.
void IniFile::setMainPath(const std::wstring& path, bool perUser) {
    if (path.empty() || isAbsolutePath(path)) {
        m_path = path;
    } else if (perUser) {
        m_path = joinPath(userFolder(), path);
    } else {
        m_path = joinPath(currentFolder(), path);
        // The module folder is used even if the file is not there either, so a new file is created
        // beside the program and not in whatever folder is current.
        if (!fileExists(m_path)) m_path = joinPath(moduleFolder(nullptr), path);
    }
    // The overlay puts ".local" before the file name's extension (after a
    // name without one). Only the file name is searched for the dot: Linux
    // folders often carry one (~/.local/share).
    if (m_path.empty()) {
        // Cleared so that the overlay of an earlier path is not read along with an empty main
        // path.
        m_localPath.clear();
        return;
    }
    size_t slash = m_path.find_last_of(kPathSeparator);
    size_t dot = m_path.find_last_of(L'.');
    // "app.ini" gives "app.local.ini" and "app" gives "app.local". A last dot that lies before the
    // last separator belongs to a folder, so the file name counts as having no extension.
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash))
        m_localPath = m_path + L".local";
    else
        m_localPath = m_path.substr(0, dot) + L".local" + m_path.substr(dot);
}

// Follows the same search as a main path that is not per user, but has no overlay of its own.
void IniFile::setFallbackPath(const std::wstring& path) {
    if (path.empty() || isAbsolutePath(path)) {
        m_fallbackPath = path;
        return;
    }
    m_fallbackPath = joinPath(currentFolder(), path);
    if (!fileExists(m_fallbackPath)) m_fallbackPath = joinPath(moduleFolder(nullptr), path);
}

// Looks at the main file alone. Reads can still find values in the overlay or the fallback when
// this is false.
bool IniFile::exists() const { return !m_path.empty() && fileExists(m_path); }

// Wide standard strings.
std::wstring IniFile::getString(const std::wstring& key, const std::wstring& defaultValue,
                                const std::wstring& section) const {
    return readValue<wchar_t>(*this, key, defaultValue, section);
}
bool IniFile::getBool(const std::wstring& key, bool defaultValue, const std::wstring& section) const {
    // The empty default lets toBool tell a missing value from one that is present. It also lets
    // the search go on to the fallback file, since a missing key then yields no characters.
    return toBool<wchar_t>(getString(key, std::wstring(), section), defaultValue);
}
int IniFile::getInt(const std::wstring& key, int defaultValue, const std::wstring& section) const {
    return static_cast<int>(
        toInteger<wchar_t>(getString(key, std::wstring(), section), INT_MIN, INT_MAX, defaultValue));
}
int64_t IniFile::getInt64(const std::wstring& key, int64_t defaultValue, const std::wstring& section) const {
    // The limits are those of long long itself, so the clamp changes nothing; the conversion
    // function already stops at these ends.
    return toInteger<wchar_t>(getString(key, std::wstring(), section), LLONG_MIN, LLONG_MAX, defaultValue);
}
float IniFile::getFloat(const std::wstring& key, float defaultValue, const std::wstring& section) const {
    // Parsed as double and then narrowed. The float default survives the trip unchanged, as a
    // double holds every float exactly.
    return static_cast<float>(toDouble<wchar_t>(getString(key, std::wstring(), section), defaultValue));
}
double IniFile::getDouble(const std::wstring& key, double defaultValue, const std::wstring& section) const {
    return toDouble<wchar_t>(getString(key, std::wstring(), section), defaultValue);
}
int IniFile::getStringList(std::vector<std::wstring>& list, const std::wstring& key, const std::wstring& separator,
                           const std::wstring& section) const {
    return readList<wchar_t>(*this, list, key, separator, section);
}
bool IniFile::setString(const std::wstring& key, const std::wstring& value, const std::wstring& section) {
    return writeValue<wchar_t>(*this, key, value, section);
}
bool IniFile::setBool(const std::wstring& key, bool value, const std::wstring& section) {
    // Stored as a digit, which toBool reads back: "1" is true and "0" is false.
    return setString(key, value ? std::wstring(L"1") : std::wstring(L"0"), section);
}
bool IniFile::setInt(const std::wstring& key, int value, const std::wstring& section) {
    return setString(key, fromInteger<wchar_t>(value), section);
}
bool IniFile::setInt64(const std::wstring& key, int64_t value, const std::wstring& section) {
    return setString(key, fromInteger<wchar_t>(value), section);
}
bool IniFile::setFloat(const std::wstring& key, float value, const std::wstring& section) {
    // The float is widened first, so the text is the shortest one for that double: 0.1f is stored
    // as 0.10000000149011612, and reading it with getFloat gives the same float.
    return setString(key, fromDouble<wchar_t>(value), section);
}
bool IniFile::setDouble(const std::wstring& key, double value, const std::wstring& section) {
    return setString(key, fromDouble<wchar_t>(value), section);
}

// Narrow standard strings.
std::string IniFile::getString(const std::string& key, const std::string& defaultValue,
                               const std::string& section) const {
    // The narrow overloads run the same templates with char, so search order, defaults and
    // clamping match the wide ones.
    return readValue<char>(*this, key, defaultValue, section);
}
bool IniFile::getBool(const std::string& key, bool defaultValue, const std::string& section) const {
    return toBool<char>(getString(key, std::string(), section), defaultValue);
}
int IniFile::getInt(const std::string& key, int defaultValue, const std::string& section) const {
    return static_cast<int>(toInteger<char>(getString(key, std::string(), section), INT_MIN, INT_MAX, defaultValue));
}
int64_t IniFile::getInt64(const std::string& key, int64_t defaultValue, const std::string& section) const {
    return toInteger<char>(getString(key, std::string(), section), LLONG_MIN, LLONG_MAX, defaultValue);
}
float IniFile::getFloat(const std::string& key, float defaultValue, const std::string& section) const {
    return static_cast<float>(toDouble<char>(getString(key, std::string(), section), defaultValue));
}
double IniFile::getDouble(const std::string& key, double defaultValue, const std::string& section) const {
    return toDouble<char>(getString(key, std::string(), section), defaultValue);
}
int IniFile::getStringList(std::vector<std::string>& list, const std::string& key, const std::string& separator,
                           const std::string& section) const {
    return readList<char>(*this, list, key, separator, section);
}
bool IniFile::setString(const std::string& key, const std::string& value, const std::string& section) {
    return writeValue<char>(*this, key, value, section);
}
bool IniFile::setBool(const std::string& key, bool value, const std::string& section) {
    // Builds a std::string, so the call goes to the standard-string overload, as in the other
    // narrow setters.
    return setString(key, std::string(value ? "1" : "0"), section);
}
bool IniFile::setInt(const std::string& key, int value, const std::string& section) {
    return setString(key, fromInteger<char>(value), section);
}
bool IniFile::setInt64(const std::string& key, int64_t value, const std::string& section) {
    return setString(key, fromInteger<char>(value), section);
}
bool IniFile::setFloat(const std::string& key, float value, const std::string& section) {
    return setString(key, fromDouble<char>(value), section);
}
bool IniFile::setDouble(const std::string& key, double value, const std::string& section) {
    return setString(key, fromDouble<char>(value), section);
}

// C strings.
std::wstring IniFile::getString(const wchar_t* key, const wchar_t* defaultValue, const wchar_t* section) const {
    // The arguments are standard strings after orEmpty, so this picks the standard-string overload
    // and does not call itself. The other C-string forms forward in the same way.
    return getString(orEmpty(key), orEmpty(defaultValue), orEmpty(section));
}
bool IniFile::getBool(const wchar_t* key, bool defaultValue, const wchar_t* section) const {
    return getBool(orEmpty(key), defaultValue, orEmpty(section));
}
int IniFile::getInt(const wchar_t* key, int defaultValue, const wchar_t* section) const {
    return getInt(orEmpty(key), defaultValue, orEmpty(section));
}
std::vector<std::wstring>& IniFile::getStringList(const wchar_t* key, std::vector<std::wstring>& list,
                                                  const wchar_t* section, const wchar_t* separator) const {
    // Splits here instead of calling readList. Pieces are appended to what the list already holds,
    // and a missing value leaves it unchanged.
    std::wstring text = getString(orEmpty(key), std::wstring(), orEmpty(section));
    if (text.empty()) return list;
    std::wstring sep = orComma(separator);
    size_t pos = 0;
    // pos moves past the whole separator, which may be longer than one character. Empty pieces
    // between separators are kept: "a,,b" gives "a", "" and "b".
    for (size_t hit; (hit = text.find(sep, pos)) != std::wstring::npos; pos = hit + sep.size())
        list.push_back(text.substr(pos, hit - pos));
    // Adds the text behind the last separator. When nothing follows it no empty item is added, so
    // "a,b," gives two items.
    if (pos < text.size()) list.push_back(text.substr(pos));
    return list;
}
bool IniFile::setString(const wchar_t* key, const wchar_t* value, const wchar_t* section) {
    return setString(orEmpty(key), orEmpty(value), orEmpty(section));
}
bool IniFile::setBool(const wchar_t* key, bool value, const wchar_t* section) {
    return setBool(orEmpty(key), value, orEmpty(section));
}
bool IniFile::setInt(const wchar_t* key, int value, const wchar_t* section) {
    return setInt(orEmpty(key), value, orEmpty(section));
}
bool IniFile::setInt64(const wchar_t* key, int64_t value, const wchar_t* section) {
    return setInt64(orEmpty(key), value, orEmpty(section));
}
bool IniFile::setFloat(const wchar_t* key, float value, const wchar_t* section) {
    return setFloat(orEmpty(key), value, orEmpty(section));
}
bool IniFile::setDouble(const wchar_t* key, double value, const wchar_t* section) {
    return setDouble(orEmpty(key), value, orEmpty(section));
}
bool IniFile::setStringList(const wchar_t* key, const std::vector<std::wstring>& list, const wchar_t* section,
                            const wchar_t* separator) {
    // The list is stored as one value, so it shares the limit on value length when it is read
    // back.
    return setString(orEmpty(key), joinList(list, separator), orEmpty(section));
}

std::string IniFile::getString(const char* key, const char* defaultValue, const char* section) const {
    return getString(orEmpty(key), orEmpty(defaultValue), orEmpty(section));
}
std::vector<std::string>& IniFile::getStringList(const char* key, std::vector<std::string>& list,
                                                 const char* section, const char* separator) const {
    // Section and separator change places between the two forms: the C-string one takes the
    // section first, the standard-string one the separator. An empty separator becomes a comma in
    // readList.
    getStringList(list, orEmpty(key), orEmpty(separator), orEmpty(section));
    return list;
}
bool IniFile::setString(const char* key, const char* value, const char* section) {
    return setString(orEmpty(key), orEmpty(value), orEmpty(section));
}
bool IniFile::setStringList(const char* key, const std::vector<std::string>& list, const char* section,
                            const char* separator) {
    // Use the same separator for reading, since it is not stored with the value. Null or empty
    // means a comma on both sides.
    return setString(orEmpty(key), joinList(list, separator), orEmpty(section));
}

}  // namespace kyr
