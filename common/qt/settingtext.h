// Reading texts from Qt INI settings as they were written (see
// languagemanager.h for the rules of the format).
#pragma once

#include <QString>

class QSettings;
class QVariant;

namespace kyr {

// A list (an unquoted value with commas) joined by ", "; anything else as
// text.
QString settingText(const QVariant& value);

// The value of `key` in the settings' current group; when no key matches
// exactly, the first key that matches without regard to letter case. A null
// QString when there is none. A key "group/name" looks in the child group.
QString settingValue(QSettings& settings, const QString& key);

}  // namespace kyr
