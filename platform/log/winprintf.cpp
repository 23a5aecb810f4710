#include "platform/log/winprintf.h"

#include "platform/win/widetext.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <sys/types.h>

namespace platform {

namespace {

enum class Size { Default, Char, Short, Long, LongLong, IntMax, SizeT, PtrDiff, LongDouble };

// Formats one value with a spec that is already in C99 form.
template <typename T>
void appendOne(std::string& out, const std::string& spec, T value) {
    char small[128];
    int n = std::snprintf(small, sizeof small, spec.c_str(), value);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof small) {
        out.append(small, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(&big[0], big.size(), spec.c_str(), value);
    out.append(big.data(), static_cast<size_t>(n));
}

const char* lengthText(Size s) {
    switch (s) {
    case Size::Char: return "hh";
    case Size::Short: return "h";
    case Size::Long: return "l";
    case Size::LongLong: return "ll";
    case Size::IntMax: return "j";
    case Size::SizeT: return "z";
    case Size::PtrDiff: return "t";
    case Size::LongDouble: return "L";
    default: return "";
    }
}

void appendSigned(std::string& out, std::string spec, Size size, char conv, va_list& ap) {
    spec += lengthText(size);
    spec += conv;
    switch (size) {
    case Size::Long: appendOne(out, spec, va_arg(ap, long)); break;
    case Size::LongLong: appendOne(out, spec, va_arg(ap, long long)); break;
    case Size::IntMax: appendOne(out, spec, va_arg(ap, intmax_t)); break;
    case Size::SizeT: appendOne(out, spec, va_arg(ap, ssize_t)); break;
    case Size::PtrDiff: appendOne(out, spec, va_arg(ap, ptrdiff_t)); break;
    default: appendOne(out, spec, va_arg(ap, int)); break;
    }
}

void appendUnsigned(std::string& out, std::string spec, Size size, char conv, va_list& ap) {
    spec += lengthText(size);
    spec += conv;
    switch (size) {
    case Size::Long: appendOne(out, spec, va_arg(ap, unsigned long)); break;
    case Size::LongLong: appendOne(out, spec, va_arg(ap, unsigned long long)); break;
    case Size::IntMax: appendOne(out, spec, va_arg(ap, uintmax_t)); break;
    case Size::SizeT: appendOne(out, spec, va_arg(ap, size_t)); break;
    case Size::PtrDiff: appendOne(out, spec, va_arg(ap, ptrdiff_t)); break;
    default: appendOne(out, spec, va_arg(ap, unsigned int)); break;
    }
}

}  // namespace

std::string FormatWindowsPrintf(const char* format, va_list args) {
    std::string out;
    if (!format) return out;
    va_list ap;
    va_copy(ap, args);
    const char* p = format;
    while (*p) {
        if (*p != '%') {
            const char* next = std::strchr(p, '%');
            size_t n = next ? static_cast<size_t>(next - p) : std::strlen(p);
            out.append(p, n);
            p += n;
            continue;
        }
        const char* start = p++;
        if (*p == '%') {
            out += '%';
            ++p;
            continue;
        }
        std::string spec = "%";
        while (*p && std::strchr("-+ #0'", *p)) spec += *p++;
        if (*p == '*') {
            spec += std::to_string(va_arg(ap, int));
            ++p;
        } else {
            while (*p >= '0' && *p <= '9') spec += *p++;
        }
        if (*p == '.') {
            spec += *p++;
            if (*p == '*') {
                int prec = va_arg(ap, int);
                // A negative precision counts as none, as in C.
                if (prec < 0) {
                    spec.pop_back();
                } else {
                    spec += std::to_string(prec);
                }
                ++p;
            } else {
                while (*p >= '0' && *p <= '9') spec += *p++;
            }
        }
        Size size = Size::Default;
        bool wide = false;
        if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
            size = Size::LongLong;
            p += 3;
        } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
            p += 3;
        } else if (p[0] == 'I') {
            size = Size::SizeT;
            ++p;
        } else if (p[0] == 'h' && p[1] == 'h') {
            size = Size::Char;
            p += 2;
        } else if (p[0] == 'h') {
            size = Size::Short;
            ++p;
        } else if (p[0] == 'l' && p[1] == 'l') {
            size = Size::LongLong;
            p += 2;
        } else if (p[0] == 'l') {
            size = Size::Long;
            wide = true;
            ++p;
        } else if (p[0] == 'w') {
            wide = true;
            ++p;
        } else if (p[0] == 'q') {
            size = Size::LongLong;
            ++p;
        } else if (p[0] == 'L') {
            size = Size::LongDouble;
            ++p;
        } else if (p[0] == 'j') {
            size = Size::IntMax;
            ++p;
        } else if (p[0] == 'z') {
            size = Size::SizeT;
            ++p;
        } else if (p[0] == 't') {
            size = Size::PtrDiff;
            ++p;
        }
        char conv = *p;
        if (conv) ++p;
        switch (conv) {
        case 'd':
        case 'i': appendSigned(out, spec, size, conv, ap); break;
        case 'u':
        case 'o':
        case 'x':
        case 'X': appendUnsigned(out, spec, size, conv, ap); break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (size == Size::LongDouble) {
                appendOne(out, spec + "L" + conv, va_arg(ap, long double));
            } else {
                appendOne(out, spec + conv, va_arg(ap, double));
            }
            break;
        case 'c':
        case 'C':
            if (wide || conv == 'C') {
                wchar_t w[2] = {static_cast<wchar_t>(va_arg(ap, wint_t)), 0};
                appendOne(out, spec + "s", WideToUtf8(w).c_str());
            } else {
                appendOne(out, spec + "c", va_arg(ap, int));
            }
            break;
        case 's':
        case 'S':
            if (wide || conv == 'S') {
                const wchar_t* w = va_arg(ap, const wchar_t*);
                appendOne(out, spec + "s", w ? WideToUtf8(w).c_str() : "(null)");
            } else {
                const char* s = va_arg(ap, const char*);
                appendOne(out, spec + "s", s ? s : "(null)");
            }
            break;
        case 'p': appendOne(out, spec + "p", va_arg(ap, void*)); break;
        case 'n': (void)va_arg(ap, void*); break;
        default:
            // Not a conversion this formatter knows: the arguments cannot be
            // followed any further, so the rest is copied as it stands.
            out.append(start);
            p = start + std::strlen(start);
            break;
        }
    }
    va_end(ap);
    return out;
}

std::string FormatWindowsPrintfL(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string s = FormatWindowsPrintf(format, ap);
    va_end(ap);
    return s;
}

}  // namespace platform
