/*
 * Makes GUIDs and converts them to text and back. The printing and the scanning pattern list the
 * same eleven fields in the same order and must change together.
 */
#include "common/text/guidtext.h"

#include "common/os/ossys.h"

#include <cstdio>

bool NewGUID(GUID* out) { return out && CreateGUID(out); }

bool GUIDToString(const GUID* guid, char* out) { return GUIDToString(guid, out, kGuidTextSize); }

bool GUIDToString(const GUID* guid, char* out, size_t size) {
    if (!guid || !out || size < kGuidTextSize) return false;
    // Two braces, four hyphens and 32 digits make the 38 characters; zero padding keeps that
    // length for small values.
    std::snprintf(out, size, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid->Data1, guid->Data2,
                  guid->Data3, guid->Data4[0], guid->Data4[1], guid->Data4[2], guid->Data4[3], guid->Data4[4],
                  guid->Data4[5], guid->Data4[6], guid->Data4[7]);
    return true;
}

GUID StringToGUID(const char* text) {
    GUID guid{};
    if (!text) return guid;
    // Every field is read into a full unsigned int and narrowed afterwards:
    // scanning a byte field straight into its byte would write past it.
    unsigned f[11] = {};
    const int read = std::sscanf(text, "{%8X-%4X-%4X-%2X%2X-%2X%2X%2X%2X%2X%2X}", &f[0], &f[1], &f[2], &f[3], &f[4],
                                 &f[5], &f[6], &f[7], &f[8], &f[9], &f[10]);
    // Nothing has been stored in guid yet, so a text that breaks off after some fields still gives
    // all zeros.
    if (read != 11) return guid;
    guid.Data1 = f[0];
    guid.Data2 = static_cast<uint16_t>(f[1]);
    guid.Data3 = static_cast<uint16_t>(f[2]);
    // f[3] to f[10] are the eight single bytes, in text order.
    for (int i = 0; i < 8; ++i) guid.Data4[i] = static_cast<uint8_t>(f[3 + i]);
    return guid;
}
