/*
 * Expands a printf format in one pass: literal text is copied as it stands, and each conversion is
 * rebuilt as a small C99 format that goes to snprintf with a single argument. The length prefix
 * selects a Size, the conversion letter together with that Size selects the type read by va_arg,
 * and the formatted piece is appended to the output string. The arguments come from one va_list in
 * order, so a conversion read with the wrong type can also spoil the ones after it.
 */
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

// Formats one value with a C99 conversion (flags, width, precision, length, type).
template <typename T>
void appendOne(std::string& out, const std::string& conversion, T value) {
    // Results of up to 127 bytes fit here beside the terminator. snprintf returns the length it
    // needed rather than the length it wrote, so 128 or more is noticed below and formatted again
    // at full size.
    char small[128];
    int n = std::snprintf(small, sizeof small, conversion.c_str(), value);
    // A failed conversion adds nothing. Its argument has already been taken from the list, so the
    // next conversion still reads its own.
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof small) {
        out.append(small, static_cast<size_t>(n));
        return;
    }
    // The extra byte is for the terminator snprintf writes; only n bytes are appended, so it never
    // reaches the output.
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(&big[0], big.size(), conversion.c_str(), value);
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

// Completes the conversion and reads the matching signed type: "%08I64d" arrives as "%08" and
// leaves as "%08lld" with a long long. The list is passed by reference so that reading here also
// moves the caller's position. Char and short arguments are promoted to int in a variadic call, so
// they are read as int and narrowed by the hh or h in the conversion.
void appendSigned(std::string& out, std::string conversion, Size size, char conv, va_list& ap) {
    conversion += lengthText(size);
    conversion += conv;
    switch (size) {
    case Size::Long: appendOne(out, conversion, va_arg(ap, long)); break;
    case Size::LongLong: appendOne(out, conversion, va_arg(ap, long long)); break;
    case Size::IntMax: appendOne(out, conversion, va_arg(ap, intmax_t)); break;
    case Size::SizeT: appendOne(out, conversion, va_arg(ap, ssize_t)); break;
    case Size::PtrDiff: appendOne(out, conversion, va_arg(ap, ptrdiff_t)); break;
    default: appendOne(out, conversion, va_arg(ap, int)); break;
    }
}

// The unsigned counterpart of appendSigned: "%I64x" becomes "%llx" and reads an unsigned long
// long.
void appendUnsigned(std::string& out, std::string conversion, Size size, char conv, va_list& ap) {
    conversion += lengthText(size);
    conversion += conv;
    switch (size) {
    case Size::Long: appendOne(out, conversion, va_arg(ap, unsigned long)); break;
    case Size::LongLong: appendOne(out, conversion, va_arg(ap, unsigned long long)); break;
    case Size::IntMax: appendOne(out, conversion, va_arg(ap, uintmax_t)); break;
    case Size::SizeT: appendOne(out, conversion, va_arg(ap, size_t)); break;
    case Size::PtrDiff: appendOne(out, conversion, va_arg(ap, ptrdiff_t)); break;
    default: appendOne(out, conversion, va_arg(ap, unsigned int)); break;
    }
}

}  // namespace

std::string FormatWindowsPrintf(const char* format, va_list args) {
    std::string out;
    if (!format) return out;
    va_list ap;
    // Reading from a copy leaves the caller's list where it was. It also gives a true va_list
    // object to pass by reference: where va_list is an array type, the parameter itself has
    // decayed to a pointer and would not bind.
    va_copy(ap, args);
    const char* p = format;
    while (*p) {
        if (*p != '%') {
            // Copies the whole run up to the next percent sign, or to the end when there is none.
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
        std::string conversion = "%";
        while (*p && std::strchr("-+ #0'", *p)) conversion += *p++;
        // A width given as an argument is written out as digits, so that snprintf later needs just
        // the value. A width of -8 yields "%-8", which means left-aligned in 8 columns, as C asks
        // for a negative width.
        if (*p == '*') {
            conversion += std::to_string(va_arg(ap, int));
            ++p;
        } else {
            while (*p >= '0' && *p <= '9') conversion += *p++;
        }
        if (*p == '.') {
            conversion += *p++;
            if (*p == '*') {
                int prec = va_arg(ap, int);
                // A negative precision counts as none, as in C.
                if (prec < 0) {
                    // Takes back the point added above. Left in place it would mean precision
                    // zero, so "%.*f" with -1 would print no decimals instead of the default six.
                    conversion.pop_back();
                } else {
                    conversion += std::to_string(prec);
                }
                ++p;
            } else {
                while (*p >= '0' && *p <= '9') conversion += *p++;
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
            // One l has two meanings, settled by the conversion letter: with d it reads a long,
            // with s or c it marks wide text.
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
        // A format that ends inside a conversion has a zero here, and p must stay on the
        // terminator. "50%" then reaches the default branch, which copies the lone percent sign.
        if (conv) ++p;
        switch (conv) {
        case 'd':
        case 'i': appendSigned(out, conversion, size, conv, ap); break;
        case 'u':
        case 'o':
        case 'x':
        case 'X': appendUnsigned(out, conversion, size, conv, ap); break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            // Only L changes the type read. A float is promoted to double in a variadic call, so
            // "%f" and "%lf" both read a double.
            if (size == Size::LongDouble) {
                appendOne(out, conversion + "L" + conv, va_arg(ap, long double));
            } else {
                appendOne(out, conversion + conv, va_arg(ap, double));
            }
            break;
        case 'c':
        case 'C':
            if (wide || conv == 'C') {
                // The character is made into a terminated string for the UTF-8 conversion and
                // printed with %s, since one character may need several bytes. wint_t is the type
                // a wide character is passed as.
                wchar_t w[2] = {static_cast<wchar_t>(va_arg(ap, wint_t)), 0};
                appendOne(out, conversion + "s", WideToUtf8(w).c_str());
            } else {
                appendOne(out, conversion + "c", va_arg(ap, int));
            }
            break;
        case 's':
        case 'S':
            if (wide || conv == 'S') {
                const wchar_t* w = va_arg(ap, const wchar_t*);
                // The converted text is a temporary that lives until the end of this statement, so
                // its pointer holds during the appendOne call. Width and precision count bytes of
                // the UTF-8 text, not wide characters.
                appendOne(out, conversion + "s", w ? WideToUtf8(w).c_str() : "(null)");
            } else {
                const char* s = va_arg(ap, const char*);
                appendOne(out, conversion + "s", s ? s : "(null)");
            }
            break;
        case 'p': appendOne(out, conversion + "p", va_arg(ap, void*)); break;
        // The pointer is taken but not written through; skipping the read would shift the
        // arguments of later conversions.
        case 'n': (void)va_arg(ap, void*); break;
        default:
            // Not a conversion this formatter knows: the arguments cannot be
            // followed any further, so the rest is copied as it stands.
            out.append(start);
            // Moves to the terminator, which ends the outer loop.
            p = start + std::strlen(start);
            break;
        }
    }
    va_end(ap);
    return out;
}

// FormatWindowsPrintf reads from its own copy, so the list started here is ended here.
std::string FormatWindowsPrintfL(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string s = FormatWindowsPrintf(format, ap);
    va_end(ap);
    return s;
}

}  // namespace platform
