// Text built in a fixed buffer without the heap or stdio, for code that runs
// in a signal handler. What does not fit is cut off (the text stays
// terminated) and the text remembers that it was cut.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {
namespace crash {

class FixedText {
public:
    FixedText(char* buffer, size_t size) : m_buf(buffer), m_size(size) {
        if (m_size) m_buf[0] = 0;
    }

    FixedText& add(const char* s) {
        while (s && *s) addChar(*s++);
        return *this;
    }
    // Decimal with at least `width` digits (zero-padded).
    FixedText& addNumber(int64_t v, int width = 0);
    // "0x" and hexadecimal digits, at least `width` of them.
    FixedText& addHex(uint64_t v, int width = 0);
    FixedText& addChar(char c) {
        if (m_len + 1 < m_size) {
            m_buf[m_len++] = c;
            m_buf[m_len] = 0;
        } else {
            m_cut = true;
        }
        return *this;
    }

    const char* text() const { return m_buf; }
    size_t length() const { return m_len; }
    bool cut() const { return m_cut; }
    char last() const { return m_len ? m_buf[m_len - 1] : 0; }

private:
    char* m_buf;
    size_t m_size;
    size_t m_len = 0;
    bool m_cut = false;
};

}  // namespace crash
}  // namespace platform
