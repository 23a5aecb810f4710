/*
 * Builds the card's file paths in the caller's buffer, and holds small helpers for error lines,
 * clean-up and the kernel version. Both path builders refuse a null or zero-sized buffer, clear it
 * and assemble the path piece by piece in a BoundedText. A piece that does not fit is only
 * remembered; the shared last step, appendCardFileEnding, calls Finish, which turns it into an
 * empty text and false.
 */
#include "common/os/oldfile.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

// Appends to a fixed buffer, never past `size`; remembers when something did
// not fit (one byte is always kept for the terminator).
class BoundedText {
public:
    BoundedText(char* buffer, uint32_t size) : m_buffer(buffer), m_size(size) {}

    void Append(const char* text, size_t length) {
        // m_length stays below m_size, so the subtraction cannot wrap. With size 8 and 3 bytes
        // held, at most 4 more may be added, leaving one for the terminator. After one misfit
        // later pieces are refused too, so no path with a gap comes out.
        if (!m_fits || length >= m_size - m_length) {
            m_fits = false;
            return;
        }
        std::memcpy(m_buffer + m_length, text, length);
        m_length += length;
    }
    void Append(const char* text) { Append(text, std::strlen(text)); }
    void AppendDigits(int32_t value, int32_t width) {
        // width must not exceed 16; the callers here use 2 and 8.
        char digits[16];
        WriteDigits(value, width, digits);
        Append(digits, static_cast<size_t>(width));
    }
    // Terminates; when something did not fit, leaves an empty text.
    bool Finish() {
        if (!m_fits) {
            std::memset(m_buffer, 0, m_size);
            return false;
        }
        m_buffer[m_length] = 0;
        return true;
    }

private:
    char* m_buffer;
    size_t m_size;
    size_t m_length = 0;
    bool m_fits = true;
};

bool appendCardFileEnding(BoundedText* text, bool dataFile, int32_t index) {
    if (dataFile) {
        text->Append("/");
        text->AppendDigits(index, 8);
        text->Append(".dat");
    } else {
        text->Append("/reclog.bin");
    }
    return text->Finish();
}

}  // namespace

void ReportError(const char* text, int32_t number) {
    // snprintf may change errno, and perror takes its message from it, so the value is kept and
    // put back.
    int err = errno;
    char line[200];
    std::snprintf(line, sizeof line, "%s %d ", text ? text : "", number);
    errno = err;
    std::perror(line);
}

uint32_t CloseFileAndFree(FILE** stream, uint32_t count, ...) {
    if (stream && *stream) {
        std::fclose(*stream);
        *stream = nullptr;
    }
    va_list args;
    va_start(args, count);
    for (uint32_t i = 0; i < count; ++i) {
        // Each argument is read as a void**, so count must match the number passed and each must
        // have that type.
        void** block = va_arg(args, void**);
        if (block) {
            std::free(*block);
            *block = nullptr;
        }
    }
    va_end(args);
    return count;
}

void WriteDigits(int32_t value, int32_t width, char* out) {
    // Digits of the magnitude: a negative value gives digits, not the
    // characters below '0'.
    uint32_t rest = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    for (int32_t i = width - 1; i >= 0; --i) {
        // Filled from the right: with width 2, 123 gives 23 and 7 gives 07.
        out[i] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    }
}

bool BuildCardFilePath(char* buffer, uint32_t size, int32_t drive, const char* root, bool dataFile, int32_t index) {
    if (!buffer || size == 0) return false;
    std::memset(buffer, 0, size);
    BoundedText text(buffer, size);
    if (root) {
        text.Append(root);
        text.Append("/");
        text.AppendDigits(drive, 2);
    } else {
        // Two characters without a terminator, hence the append with a length. Drive 4 gives E:
        const char letter[] = {static_cast<char>('A' + drive), ':'};
        text.Append(letter, sizeof letter);
    }
    return appendCardFileEnding(&text, dataFile, index);
}

bool BuildCardFilePathIn(char* buffer, uint32_t size, int32_t drive, bool dataFile, int32_t index, const char* root) {
    (void)drive;
    if (!buffer || size == 0) return false;
    // Cleared before the root is checked, so a null root also leaves an empty text.
    std::memset(buffer, 0, size);
    if (!root) return false;
    BoundedText text(buffer, size);
    text.Append(root);
    return appendCardFileEnding(&text, dataFile, index);
}

bool ReadKernelVersion(uint32_t* out) {
    FILE* f = std::fopen("/proc/sys/kernel/version", "r");
    if (!f) return false;
    char line[80] = {};
    bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!got) return false;
    // Unsigned arithmetic: characters below '0' wrap instead of shifting a
    // negative value.
    uint32_t value = 0;
    // The shifts run from 28 down to 0: the digits 12345678 after the first character give
    // 0x12345678. The buffer starts zeroed, so a short line is still read within initialised
    // bytes.
    for (int i = 0; i < 8; ++i) value += static_cast<uint32_t>(line[1 + i] - '0') << (28 - 4 * i);
    *out = value;
    return true;
}
