/*
 * Repeating-key XOR over a byte array, beside a base class that leaves the data untouched.
 */
#include "common/cipher/encrypt.h"

#include "platform/win/messagebox.h"

#include <new>

int CEncrypt::Encipher(std::vector<uint8_t>&, const std::vector<uint8_t>&) {
    return MessageBoxA(nullptr, "CEncrypt", nullptr, MB_OK);
}

int CEncrypt::Decipher(std::vector<uint8_t>&, const std::vector<uint8_t>&) { return 0; }

int CEncryptXOR::Encipher(std::vector<uint8_t>& data, const std::vector<uint8_t>& key) {
    // Has to come before the loop, where i % keyLength with a length of 0 would be undefined.
    if (key.empty()) return 0;
    const size_t keyLength = key.size();
    // With a 3-byte key, data[4] is combined with key[1], since 4 % 3 = 1.
    for (size_t i = 0; i < data.size(); ++i) data[i] ^= key[i % keyLength];
    return 0;
}

int CEncryptXOR::Decipher(std::vector<uint8_t>& data, const std::vector<uint8_t>& key) {
    return Encipher(data, key);
}

CEncrypt* CreateEncryptXOR() { return new (std::nothrow) CEncryptXOR; }
