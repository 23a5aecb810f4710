#include "platform/win/profile.h"

#include "platform/drives/drivetable.h"
#include "platform/win/lasterror.h"
#include "platform/win/widetext.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char kBom[] = "\xEF\xBB\xBF";

// Writers of any profile file in this process take turns, so two threads
// updating one file never lose each other's change.
std::mutex g_writeLock;

struct Line {
    std::string text;  // without its line end
    bool crlf = false;
};

struct Document {
    bool bom = false;
    bool endsWithNewline = true;
    std::vector<Line> lines;
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b])) ++b;
    while (e > b && isBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// A section header gives its name; other lines give false.
bool sectionName(const std::string& line, std::string* name) {
    std::string t = trimmed(line);
    if (t.empty() || t[0] != '[') return false;
    auto close = t.find(']');
    *name = trimmed(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return true;
}

// A key line gives its name and value; comments and blank lines give false.
bool keyLine(const std::string& line, std::string* key, std::string* value) {
    std::string t = trimmed(line);
    if (t.empty() || t[0] == ';' || t[0] == '[') return false;
    auto eq = t.find('=');
    *key = trimmed(t.substr(0, eq));
    std::string v = eq == std::string::npos ? std::string() : trimmed(t.substr(eq + 1));
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) v = v.substr(1, v.size() - 2);
    *value = v;
    return true;
}

std::string filePath(LPCSTR file) { return platform::drives::TranslateFilePath(file ? file : ""); }

// Reads the whole file; false (with the last error) when it cannot be read.
bool load(const std::string& path, Document* doc) {
    if (path.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        platform::SetLastErrorFromErrno(errno, platform::ErrnoContext::File, path.c_str());
        return false;
    }
    std::string data;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            platform::SetLastErrorFromErrno(err, platform::ErrnoContext::File, path.c_str());
            return false;
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    size_t pos = 0;
    if (data.compare(0, 3, kBom) == 0) {
        doc->bom = true;
        pos = 3;
    }
    doc->endsWithNewline = data.empty() || data.back() == '\n';
    while (pos < data.size()) {
        size_t nl = data.find('\n', pos);
        size_t end = nl == std::string::npos ? data.size() : nl;
        Line l;
        l.text = data.substr(pos, end - pos);
        if (!l.text.empty() && l.text.back() == '\r') {
            l.text.pop_back();
            l.crlf = true;
        }
        doc->lines.push_back(l);
        pos = end + 1;
    }
    return true;
}

// The range [begin, end) of the first section of that name (begin is its
// header); false when there is none.
bool findSection(const Document& doc, const std::string& name, size_t* begin, size_t* end) {
    std::string s;
    for (size_t i = 0; i < doc.lines.size(); ++i) {
        if (!sectionName(doc.lines[i].text, &s) || !sameName(s, name)) continue;
        size_t j = i + 1;
        while (j < doc.lines.size() && !sectionName(doc.lines[j].text, &s)) ++j;
        *begin = i;
        *end = j;
        return true;
    }
    return false;
}

// Copies a list of NUL-ended names and the final NUL, cut as Windows cuts
// it: when it does not fit, the last name that fits partly is cut and the
// buffer ends with two NULs at out[size - 2] and out[size - 1], whichever
// name the cut falls in (a name whose NUL already lies at out[size - 2]
// stays whole). Nothing is written at out[size] or past it.
template <class Ch>
DWORD copyList(const std::vector<std::basic_string<Ch>>& names, Ch* out, DWORD size) {
    if (!out || size == 0) return 0;
    if (size == 1) {
        out[0] = 0;
        return 0;
    }
    const auto cut = [&] {
        out[size - 2] = 0;
        out[size - 1] = 0;
        return size - 2;
    };
    // Room is kept for the list's final NUL: a character or a name's NUL
    // goes in only below out[size - 1].
    DWORD n = 0;
    for (const auto& name : names) {
        for (Ch c : name) {
            if (n + 2 >= size) return cut();
            out[n++] = c;
        }
        if (n + 2 > size) return cut();
        out[n++] = 0;
    }
    out[n] = 0;
    return n;
}

// How many bytes of a UTF-8 text fit in `room` without cutting a character.
size_t utf8Fit(const std::string& s, size_t room) {
    if (s.size() <= room) return s.size();
    size_t n = room;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return n;
}

// The lookup both the A and the W form run on UTF-8 text. `list` receives
// the names when a list was asked for; else `value` the value or default.
struct Lookup {
    bool isList = false;
    std::vector<std::string> list;
    std::string value;
};

Lookup lookup(const char* section, const char* key, const char* defaultText, const std::string& path) {
    Lookup r;
    Document doc;
    bool loaded = load(path, &doc);
    if (!section || !key) {
        r.isList = true;
        if (!loaded) return r;
        std::string name, k, v;
        if (!section) {
            for (const auto& l : doc.lines)
                if (sectionName(l.text, &name)) r.list.push_back(name);
        } else {
            size_t b, e;
            if (findSection(doc, section, &b, &e))
                for (size_t i = b + 1; i < e; ++i)
                    if (keyLine(doc.lines[i].text, &k, &v)) r.list.push_back(k);
        }
        SetLastError(ERROR_SUCCESS);
        return r;
    }
    if (loaded) {
        size_t b, e;
        std::string k, v;
        if (findSection(doc, section, &b, &e)) {
            for (size_t i = b + 1; i < e; ++i) {
                if (keyLine(doc.lines[i].text, &k, &v) && sameName(k, key)) {
                    r.value = v;
                    SetLastError(ERROR_SUCCESS);
                    return r;
                }
            }
        }
        SetLastError(ERROR_FILE_NOT_FOUND);
    }
    // The default loses its trailing blanks.
    std::string d = defaultText ? defaultText : "";
    while (!d.empty() && isBlank(d.back())) d.pop_back();
    r.value = d;
    return r;
}

// The file-creation mask, read without changing it (umask() would, for a
// moment, for every thread).
mode_t processUmask() {
    int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 022;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return 022;
    buf[n] = 0;
    const char* p = std::strstr(buf, "Umask:");
    return p ? static_cast<mode_t>(std::strtoul(p + 6, nullptr, 8)) : 022;
}

bool saveDocument(const std::string& path, const Document& doc) {
    // Replace the file a symbolic link names, not the link.
    std::string target = path;
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        target = real;
        std::free(real);
    }
    struct stat st;
    mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~processUmask());
    bool crlf = !doc.lines.empty() && doc.lines.front().crlf;
    std::string data = doc.bom ? kBom : "";
    for (size_t i = 0; i < doc.lines.size(); ++i) {
        data += doc.lines[i].text;
        if (i + 1 < doc.lines.size() || doc.endsWithNewline) data += (doc.lines[i].crlf || crlf) ? "\r\n" : "\n";
    }
    std::string temp = target + ".XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back(0);
    int fd = ::mkstemp(name.data());
    if (fd < 0) {
        platform::SetLastErrorFromErrno(errno, platform::ErrnoContext::File, target.c_str());
        return false;
    }
    // mkstemp makes the file private; give it the mode the file had (or a
    // new file would get).
    (void)::fchmod(fd, mode);
    bool ok = true;
    size_t done = 0;
    while (ok && done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            platform::SetLastErrorFromErrno(n < 0 ? errno : ENOSPC);
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (ok && ::fsync(fd) != 0) {
        platform::SetLastErrorFromErrno(errno);
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        platform::SetLastErrorFromErrno(errno);
        ok = false;
    }
    if (ok && ::rename(name.data(), target.c_str()) != 0) {
        platform::SetLastErrorFromErrno(errno, platform::ErrnoContext::File, target.c_str());
        ok = false;
    }
    if (!ok) ::unlink(name.data());
    return ok;
}

bool write(const char* section, const char* key, const char* value, const std::string& path) {
    if (!section) {
        // All three null flushes the (here nonexistent) cache.
        if (!key && !value) return true;
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (path.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    std::lock_guard<std::mutex> g(g_writeLock);
    Document doc;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (!load(path, &doc)) return false;
    } else if (!key || !value) {
        return true;  // nothing to delete
    }
    size_t b, e;
    bool found = findSection(doc, section, &b, &e);
    if (!key) {
        if (!found) return true;
        doc.lines.erase(doc.lines.begin() + static_cast<ptrdiff_t>(b), doc.lines.begin() + static_cast<ptrdiff_t>(e));
        return saveDocument(path, doc);
    }
    Line entry;
    entry.text = std::string(key) + "=" + (value ? value : "");
    if (found) {
        std::string k, v;
        size_t last = b;  // the last non-blank line of the section
        for (size_t i = b + 1; i < e; ++i) {
            if (!trimmed(doc.lines[i].text).empty()) last = i;
            if (keyLine(doc.lines[i].text, &k, &v) && sameName(k, key)) {
                if (!value) {
                    doc.lines.erase(doc.lines.begin() + static_cast<ptrdiff_t>(i));
                } else {
                    entry.crlf = doc.lines[i].crlf;
                    doc.lines[i] = entry;
                }
                return saveDocument(path, doc);
            }
        }
        if (!value) return true;
        entry.crlf = doc.lines[b].crlf;
        doc.lines.insert(doc.lines.begin() + static_cast<ptrdiff_t>(last + 1), entry);
        return saveDocument(path, doc);
    }
    if (!value) return true;
    doc.endsWithNewline = true;
    Line header;
    header.text = std::string("[") + section + "]";
    doc.lines.push_back(header);
    doc.lines.push_back(entry);
    return saveDocument(path, doc);
}

}  // namespace

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultText, LPSTR out, DWORD size, LPCSTR file) {
    Lookup r = lookup(section, key, defaultText, filePath(file));
    DWORD err = GetLastError();
    DWORD n = 0;
    if (r.isList) {
        n = copyList(r.list, out, size);
    } else if (out && size > 0) {
        n = static_cast<DWORD>(utf8Fit(r.value, size - 1));
        std::memcpy(out, r.value.data(), n);
        out[n] = 0;
    }
    SetLastError(err);
    return n;
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
    return write(section, key, value, filePath(file)) ? TRUE : FALSE;
}

namespace {

// UTF-8 of a wide argument; null stays null (it asks for a list, or a
// deletion).
struct Utf8Arg {
    explicit Utf8Arg(LPCWSTR w) : isNull(w == nullptr), text(w ? platform::WideToUtf8(w) : std::string()) {}
    const char* get() const { return isNull ? nullptr : text.c_str(); }
    bool isNull;
    std::string text;
};

}  // namespace

DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultText, WCHAR* out, DWORD size,
                               LPCWSTR file) {
    Utf8Arg s(section), k(key), d(defaultText);
    Lookup r = lookup(s.get(), k.get(), d.get(), filePath(file ? platform::WideToUtf8(file).c_str() : ""));
    DWORD err = GetLastError();
    DWORD n = 0;
    if (r.isList) {
        std::vector<std::wstring> names;
        for (const auto& name : r.list) names.push_back(platform::Utf8ToWide(name));
        n = copyList(names, out, size);
    } else if (out && size > 0) {
        std::wstring v = platform::Utf8ToWide(r.value);
        n = static_cast<DWORD>(std::min<size_t>(v.size(), size - 1));
        std::memcpy(out, v.data(), n * sizeof(WCHAR));
        out[n] = 0;
    }
    SetLastError(err);
    return n;
}

BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR file) {
    Utf8Arg s(section), k(key), v(value);
    return write(s.get(), k.get(), v.get(), filePath(file ? platform::WideToUtf8(file).c_str() : "")) ? TRUE : FALSE;
}
