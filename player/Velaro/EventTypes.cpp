// The words of the event types: the recording store's record types (whole
// values, not bits: a code with two bits set is "general"), the older
// layout's record types, and the picture types.
#include "player/Velaro/VelaroMain.h"

#include "common/qt/languagemanager.h"

// The two layouts number their types differently, so the flag must match the layout the code was
// read from: 1 gives IDCS_MANUAL in the older layout and IDCS_GENERAL in the other. The older
// layout's 0 yields a null pointer instead of a key, so a caller has to test the result before
// looking it up. The keys are string literals, so nobody frees them.
const char* VelaroMain::RecEventTypeKey(uint32_t code, bool oldLayout) {
    if (oldLayout) {
        // Each case returns, the default included, so an old-layout code cannot run on into the
        // second switch.
        switch (code) {
        case 0: return nullptr;
        case 1: return "IDCS_MANUAL";
        case 2: return "IDCS_SCHEDULE";
        case 4: return "IDCS_MONTION";
        case 8: return "IDCS_SENSOR";
        default: return "IDCS_GENERAL";
        }
    }
    // Whole values are compared: 0x4 gives IDCS_MONTION and 0x8 IDCS_SENSOR, but 0xC matches no
    // case and ends in the default.
    switch (code) {
    case 0x4: return "IDCS_MONTION";
    case 0x8: return "IDCS_SENSOR";
    case 0x80: return "IDCS_TARGET_FACE";
    case 0x200: return "IDCS_OSC";
    case 0x400: return "IDCS_TRIPWIRE";
    case 0x800: return "IDCS_AVD";
    case 0x1000: return "IDCS_PERIMETER";
    case 0x2000: return "IDCS_EXCEPTION_CPC";
    case 0x4000: return "IDCS_EVENT";
    case 0x8000: return "IDCS_EXCEPTION_CDD";
    case 0x10000: return "IDCS_PERIMETER_ENTER";
    case 0x20000: return "IDCS_PERIMETER_LEAVE";
    case 0x40000: return "IDCS_EXCEPTION_PASSLINECOUNT";
    case 0x80000: return "IDCS_EXCEPTION_TRAFFIC";
    case 0x100000: return "IDCS_TARGET_VEHICLE_SUCCESS";
    case 0x800000: return "IDCS_EXCEPTION_PARK";
    case 0x1000000: return "IDCS_EXCEPTION_LOITER";
    default: return "IDCS_GENERAL";  // 0, 1, 2, 0x100 and every other value
    }
}

const char* VelaroMain::PicEventTypeKey(uint32_t code) {
    // Index = code, 1 to 48.
    static const char* const kWords[49] = {
        "IDCS_GENERAL",
        "IDCS_MANUAL", "IDCS_ALARM", "IDCS_MONTION", "IDCS_SENSOR", "IDCS_VLOSS",                  // 1-5
        "IDCS_TRIPWIRE", "IDCS_PERIMETER", "IDCS_OSC", "IDCS_AVD", "IDCS_EXCEPTION_CPC",           // 6-10
        "IDCS_GENERAL", "IDCS_EVENT", "IDCS_EXCEPTION_CDD", "IDCS_TARGET_FACE", "IDCS_TARGET_FACE",  // 11-15
        "IDCS_TARGET_FACE_TARGET", "IDCS_TRIPWIRE", "IDCS_TRIPWIRE", "IDCS_PERIMETER",             // 16-19
        "IDCS_PERIMETER", "IDCS_PERIMETER_ENTER", "IDCS_PERIMETER_ENTER", "IDCS_PERIMETER_ENTER",  // 20-23
        "IDCS_PERIMETER_LEAVE", "IDCS_PERIMETER_LEAVE", "IDCS_PERIMETER_LEAVE",                    // 24-26
        "IDCS_EXCEPTION_PASSLINECOUNT", "IDCS_EXCEPTION_PASSLINECOUNT", "IDCS_EXCEPTION_PASSLINECOUNT",  // 27-29
        "IDCS_EXCEPTION_TRAFFIC", "IDCS_EXCEPTION_TRAFFIC", "IDCS_EXCEPTION_TRAFFIC",              // 30-32
        "IDCS_TARGET_VEHICLE_SUCCESS", "IDCS_TARGET_VEHICLE_SUCCESS", "IDCS_TARGET_VEHICLE_TARGET",  // 33-35
        "IDCS_GENERAL", "IDCS_GENERAL", "IDCS_GENERAL", "IDCS_GENERAL", "IDCS_GENERAL",            // 36-40
        "IDCS_GENERAL", "IDCS_GENERAL",                                                            // 41-42
        "IDCS_EXCEPTION_PARK", "IDCS_EXCEPTION_PARK", "IDCS_EXCEPTION_PARK",                       // 43-45
        "IDCS_EXCEPTION_LOITER", "IDCS_EXCEPTION_LOITER", "IDCS_EXCEPTION_LOITER",                 // 46-48
    };
    // The code is unsigned, so this one comparison bounds the index at both ends. Code 16 reads
    // IDCS_TARGET_FACE_TARGET; 49 and above fall back to the word that entry 0 also holds. The
    // table must keep all 49 entries filled, since a missing one would be a null key.
    return code < 49 ? kWords[code] : "IDCS_GENERAL";
}

QString VelaroMain::GetRecEventTypeText(uint32_t code, bool oldLayout) {
    const char* key = RecEventTypeKey(code, oldLayout);
    // A null key, which comes from code 0 of the older layout, becomes an empty text without a
    // lookup.
    return key ? kyr::LanguageManager::instance().text(key) : QString("");
}

QString VelaroMain::GetPicEventTypeText(uint32_t code) {
    return kyr::LanguageManager::instance().text(PicEventTypeKey(code));
}
