// The program's identity: id, name, display name and version, read once
// from the configuration; beside it the single-instance lock, the debug
// switch and the executable's folder and name.
#pragma once

#include "platform/win/wintypes.h"

#include <string>

namespace kyr {

class App {
public:
    // The one object, built and loaded on the first call.
    static App& instance();

    // Loads the identity (see load()); the object is otherwise only read.
    App();

    const std::wstring& id() const { return m_id; }
    const std::wstring& name() const { return m_name; }
    const std::wstring& displayName() const { return m_displayName; }
    std::wstring version() const { return m_version; }
    int betaCode() const { return m_betaCode; }
    // The version with its beta mark (see formatVersion).
    std::wstring fullVersion() const { return formatVersion(m_version, m_betaCode); }

    // "" for an empty version; beta code 0 adds ".beta", a positive one
    // ".beta<code>"; a negative one leaves the version as it is.
    static std::wstring formatVersion(const std::wstring& version, int betaCode);

    // True when another process (or an earlier call) holds the single-instance
    // lock named [App] SingletonMutex of the main ini, or `name` when that key
    // is missing. The lock is kept until CloseSingletonMutex or the end of the
    // process; it is a lock file in the user's runtime folder.
    static bool IsRunning(const std::wstring& name);
    static void CloseSingletonMutex();

    // [CONFIG] EnabledDebug of the main ini, read on the first call.
    static bool IsDebugEnabled();

    // The executable's folder with its final '/', and its file name with or
    // without extension.
    static std::wstring exeDir();
    static std::wstring exeName(bool withExtension);

private:
    void load();

    std::wstring m_id;
    std::wstring m_name;
    std::wstring m_displayName;
    std::wstring m_version;
    int m_betaCode = -1;
};

}  // namespace kyr
