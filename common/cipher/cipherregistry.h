// Ciphers chosen by a 32-bit identifier. Creator functions are registered
// while the program starts (a CipherRegistrar object per cipher); the entry
// points make the cipher for an identifier, run it once and destroy it.
//
// Registered identifiers:
//   0x10000  CreateEncryptXOR  (CEncryptXOR)
#pragma once

#include "common/cipher/encrypt.h"

#include <cstdint>
#include <map>
#include <vector>

typedef CEncrypt* (*CipherCreator)();
typedef std::map<int32_t, CipherCreator> CipherCreatorMap;

constexpr int32_t kCipherIdXOR = 0x10000;

// The registered creators. Built on first use, so registrations from any
// translation unit's static initialisation find it ready.
CipherCreatorMap& GetCipherCreatorMap();

// Stores (identifier, creator), replacing an earlier entry of the identifier.
class CipherRegistrar {
public:
    CipherRegistrar(int32_t identifier, CipherCreator creator);
};

// The registered cipher for the identifier, a plain CEncrypt for an
// identifier without creator; null when memory runs out. The caller deletes it.
CEncrypt* CreateCipher(int32_t identifier);

// Both run the cipher's Encipher over `data` in place (the ciphers are their
// own inverse); nothing is reported.
void EncipherBytes(std::vector<uint8_t>& data, const std::vector<uint8_t>& key, int32_t identifier);
void DecipherBytes(std::vector<uint8_t>& data, const std::vector<uint8_t>& key, int32_t identifier);
