// MD5 (RFC 1321) for tests that compare decoded pictures with the hashes
// ffmpeg's framemd5 prints.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace testsupport {

// Computes an MD5 digest over input that may arrive in pieces of any size. update() gathers bytes
// in a 64-byte block and hands each full block to transform(), which mixes it into the four state
// words. hex() pads the message through update() as well, prints the state and resets it, so a
// second hex() without new input gives the digest of an empty message. The object has no locking,
// so threads must not share one unguarded.
class Md5 {
public:
    Md5() { reset(); }

    void reset() {
        m_state[0] = 0x67452301u;
        m_state[1] = 0xefcdab89u;
        m_state[2] = 0x98badcfeu;
        m_state[3] = 0x10325476u;
        m_length = 0;
        m_used = 0;
    }

    void update(const void* data, size_t n) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        m_length += n;
        while (n > 0) {
            // Takes what fits in the block: with 60 bytes held and 10 given, 4 complete the block
            // and the other 6 start the next.
            const size_t take = n < 64 - m_used ? n : 64 - m_used;
            std::memcpy(m_block + m_used, p, take);
            m_used += take;
            p += take;
            n -= take;
            if (m_used == 64) {
                transform(m_block);
                m_used = 0;
            }
        }
    }

    // The digest as 32 lowercase hex digits; the object starts afresh.
    std::string hex() {
        // Read before padding, because update() counts the padding bytes in m_length too.
        const uint64_t bits = m_length * 8;
        const uint8_t pad = 0x80;
        update(&pad, 1);
        // Zeros run until 8 bytes are left for the length. A 60-byte message has no room after its
        // 0x80, so three zeros finish that block and 56 more go into another.
        const uint8_t zero = 0;
        while (m_used != 56) update(&zero, 1);
        uint8_t len[8];
        for (int i = 0; i < 8; ++i) len[i] = static_cast<uint8_t>(bits >> (8 * i));
        // These 8 bytes fill the block, so the last transform() runs here, before the state is
        // read.
        update(len, 8);
        static const char kHex[] = "0123456789abcdef";
        std::string out;
        for (uint32_t word : m_state)
            for (int i = 0; i < 4; ++i) {
                // Low byte first: a word 0x67452301 prints as 01234567.
                const uint8_t b = static_cast<uint8_t>(word >> (8 * i));
                out += kHex[b >> 4];
                out += kHex[b & 15];
            }
        reset();
        return out;
    }

    static std::string of(const std::string& text) {
        Md5 m;
        m.update(text.data(), text.size());
        return m.hex();
    }

private:
    // c must be 1 to 31, as a shift by 32 is undefined; S holds 4 to 23.
    static uint32_t rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

    void transform(const uint8_t* block) {
        static const uint32_t K[64] = {
            0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
            0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
            0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
            0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
            0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
            0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
            0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
            0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
        static const int S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                  5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                  4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                  6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
        uint32_t m[16];
        // Built byte by byte, so the result does not depend on the host's byte order or the
        // block's alignment.
        for (int i = 0; i < 16; ++i)
            m[i] = uint32_t{block[i * 4]} | uint32_t{block[i * 4 + 1]} << 8 | uint32_t{block[i * 4 + 2]} << 16 |
                   uint32_t{block[i * 4 + 3]} << 24;
        uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
        for (int i = 0; i < 64; ++i) {
            uint32_t f;
            int g;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                // Visits each of the 16 words once, in another order: 1, 6, 11, 0 and so on.
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            const uint32_t t = d;
            d = c;
            c = b;
            // a and the right-hand b still hold the old values here, so a must be replaced only
            // afterwards.
            b = b + rotl(a + f + K[i] + m[g], S[i]);
            a = t;
        }
        m_state[0] += a;
        m_state[1] += b;
        m_state[2] += c;
        m_state[3] += d;
    }

    uint32_t m_state[4];
    uint64_t m_length;
    uint8_t m_block[64];
    // Below 64 between calls, since update() empties a full block at once.
    size_t m_used;
};

}  // namespace testsupport
