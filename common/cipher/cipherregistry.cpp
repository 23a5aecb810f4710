/*
 * Maps 32-bit identifiers to creator functions and runs the matching cipher once per call. The
 * registrar object fills the map during static initialisation; CreateCipher looks creators up in
 * it, and both byte entry points go through runEncipher, which owns the cipher for the length of
 * one call.
 */
#include "common/cipher/cipherregistry.h"

#include <memory>
#include <new>

CipherCreatorMap& GetCipherCreatorMap() {
    static CipherCreatorMap creators;
    return creators;
}

CipherRegistrar::CipherRegistrar(int32_t identifier, CipherCreator creator) {
    GetCipherCreatorMap()[identifier] = creator;
}

namespace {
// In the unit of CreateCipher, so that every program that can ask for a
// cipher also carries the registration.
const CipherRegistrar g_registerXOR(kCipherIdXOR, CreateEncryptXOR);

void runEncipher(std::vector<uint8_t>& data, const std::vector<uint8_t>& key, int32_t identifier) {
    std::unique_ptr<CEncrypt> cipher(CreateCipher(identifier));
    if (cipher) cipher->Encipher(data, key);
}
}  // namespace

CEncrypt* CreateCipher(int32_t identifier) {
    const CipherCreatorMap& creators = GetCipherCreatorMap();
    auto it = creators.find(identifier);
    // An entry registered with a null creator is treated like a missing one: both end in the plain
    // CEncrypt.
    if (it != creators.end() && it->second) return it->second();
    return new (std::nothrow) CEncrypt;
}

void EncipherBytes(std::vector<uint8_t>& data, const std::vector<uint8_t>& key, int32_t identifier) {
    runEncipher(data, key, identifier);
}

void DecipherBytes(std::vector<uint8_t>& data, const std::vector<uint8_t>& key, int32_t identifier) {
    runEncipher(data, key, identifier);
}
