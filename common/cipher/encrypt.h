// Byte ciphers over a growable byte array, run in place with a key the
// caller gives. The base class stands for "no cipher known": it tells the
// user so and leaves the data alone.
#pragma once

#include <cstdint>
#include <vector>

class CEncrypt {
public:
    // Shows the message box "CEncrypt" (OK only) and returns its answer; the
    // data stays as it is.
    virtual int Encipher(std::vector<uint8_t>& data, const std::vector<uint8_t>& key);
    // Does nothing.
    virtual int Decipher(std::vector<uint8_t>& data, const std::vector<uint8_t>& key);
    // Virtual: ciphers are made by creator functions and destroyed through a
    // CEncrypt pointer.
    virtual ~CEncrypt() = default;
};

// data[i] ^= key[i mod key length]; its own inverse. An empty key leaves the
// data unchanged (there is nothing to combine it with).
class CEncryptXOR : public CEncrypt {
public:
    int Encipher(std::vector<uint8_t>& data, const std::vector<uint8_t>& key) override;
    int Decipher(std::vector<uint8_t>& data, const std::vector<uint8_t>& key) override;
};

// A new CEncryptXOR, or null when memory runs out.
CEncrypt* CreateEncryptXOR();
