/*
 * Formats into a stack buffer first and goes to the heap only when the result does not fit. The
 * variadic functions just open and close the argument list around vappendFormat or vformatTo, and
 * vformatTo is a clear followed by vappendFormat. The target is extended only after a complete
 * result exists, so a failed append leaves it as it was.
 */
#include "common/text/format.h"

#include <cerrno>
#include <cstdio>
#include <cwchar>

namespace kyr {
namespace {
constexpr int kLocal = 1024;
}

void vappendFormat(std::string& target, const char* fmt, va_list args) {
    if (!fmt) return;
    char local[kLocal];
    va_list attempt;
    // Formatting uses up a va_list, so each attempt works on its own copy and args stays fresh for
    // a second one.
    va_copy(attempt, args);
    const int r = std::vsnprintf(local, sizeof local, fmt, attempt);
    va_end(attempt);
    if (r < 0) return;
    // The length excludes the terminator: 1023 characters fit in the local buffer, 1024 do not.
    if (r < kLocal) {
        target.append(local, static_cast<size_t>(r));
        return;
    }
    // The C library tells the full length, so one more attempt of exactly
    // that size does what doubling the buffer up to the limit would do.
    if (static_cast<size_t>(r) >= kFormatLimit) return;
    std::string scratch(static_cast<size_t>(r) + 1, '\0');
    va_copy(attempt, args);
    const int again = std::vsnprintf(&scratch[0], scratch.size(), fmt, attempt);
    va_end(attempt);
    // Appended only if the second pass gives the measured length; an error or a different length
    // adds nothing.
    if (again == r) target.append(scratch.data(), static_cast<size_t>(r));
}

void vappendFormat(std::wstring& target, const wchar_t* fmt, va_list args) {
    if (!fmt) return;
    // vswprintf answers -1 both for a cut output and for an error; only an
    // error sets errno (EILSEQ), and then a larger buffer would not help.
    wchar_t local[kLocal];
    va_list attempt;
    va_copy(attempt, args);
    // The library does not reset errno on success, so an old value would be taken for an error of
    // this call.
    errno = 0;
    int r = std::vswprintf(local, kLocal, fmt, attempt);
    int error = errno;
    va_end(attempt);
    if (r >= 0) {
        target.append(local, static_cast<size_t>(r));
        return;
    }
    std::wstring scratch;
    // Capacities run 2048, 4096 and so on up to the limit, terminator included; a text of 3000
    // characters fails at 2048 and fits at 4096.
    for (size_t capacity = kLocal * 2; capacity <= kFormatLimit; capacity *= 2) {
        // Tests the error of the attempt before, the one in the local buffer on the first round.
        if (error != 0) return;
        scratch.resize(capacity);
        va_copy(attempt, args);
        errno = 0;
        r = std::vswprintf(&scratch[0], capacity, fmt, attempt);
        error = errno;
        va_end(attempt);
        if (r >= 0) {
            target.append(scratch.data(), static_cast<size_t>(r));
            return;
        }
    }
}

void vformatTo(std::string& target, const char* fmt, va_list args) {
    // The old text is gone before formatting starts, so the arguments must not point into target.
    target.clear();
    vappendFormat(target, fmt, args);
}

void vformatTo(std::wstring& target, const wchar_t* fmt, va_list args) {
    target.clear();
    vappendFormat(target, fmt, args);
}

std::string format(const char* fmt, ...) {
    std::string s;
    va_list args;
    va_start(args, fmt);
    vappendFormat(s, fmt, args);
    va_end(args);
    return s;
}

std::wstring format(const wchar_t* fmt, ...) {
    std::wstring s;
    va_list args;
    va_start(args, fmt);
    vappendFormat(s, fmt, args);
    va_end(args);
    return s;
}

std::string& formatTo(std::string& target, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vformatTo(target, fmt, args);
    va_end(args);
    return target;
}

std::wstring& formatTo(std::wstring& target, const wchar_t* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vformatTo(target, fmt, args);
    va_end(args);
    return target;
}

void appendFormat(std::string& target, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vappendFormat(target, fmt, args);
    va_end(args);
}

void appendFormat(std::wstring& target, const wchar_t* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vappendFormat(target, fmt, args);
    va_end(args);
}

}  // namespace kyr
