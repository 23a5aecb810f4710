// GUIDs as text in tests: the store's own form,
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", which the card-image tools use
// too.
#pragma once

#include "common/text/guidtext.h"

#include <string>

namespace testsupport {

inline std::string GuidText(const GUID& guid) {
    char text[kGuidTextSize];
    GUIDToString(&guid, text);
    return text;
}

}  // namespace testsupport
