/*
 * Gathers the program's identity from ini files, with fallbacks taken from the executable itself,
 * and keeps the single-instance lock. The constructor calls load, which reads the main ini, then
 * version.ini, and turns to the version resource only if the version is still empty. The lock
 * functions are static and share g_singletonMutex, so they need no App object.
 */
#include "common/env/app.h"

#include "common/env/inifile.h"
#include "common/env/modulepath.h"
#include "common/env/widepath.h"
#include "common/log/logcall.h"
#include "platform/win/kernelobject.h"
#include "platform/win/lasterror.h"
#include "platform/win/lockfile.h"
#include "platform/win/version.h"

#include <atomic>
#include <vector>

namespace kyr {
namespace {

std::atomic<HANDLE> g_singletonMutex{nullptr};

// The product version of the executable's version resource, "a.b.c.d";
// "" when it has none or it is 0.0.0.0.
std::wstring productVersion() {
    std::string exe = toNarrowPath(moduleFolder(nullptr) + moduleName(nullptr, true));
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(exe.c_str(), &handle);
    if (size == 0) return std::wstring();
    std::vector<char> data(size);
    if (!GetFileVersionInfoA(exe.c_str(), handle, size, data.data())) return std::wstring();
    void* block = nullptr;
    UINT length = 0;
    // The root block "\\" is the fixed-size version structure; the length test keeps the reads
    // through the cast below inside the returned block.
    if (!VerQueryValueA(data.data(), "\\", &block, &length) || length < sizeof(VS_FIXEDFILEINFO))
        return std::wstring();
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(block);
    DWORD ms = info->dwProductVersionMS, ls = info->dwProductVersionLS;
    if (ms == 0 && ls == 0) return std::wstring();
    return std::to_wstring(ms >> 16) + L"." + std::to_wstring(ms & 0xFFFF) + L"." + std::to_wstring(ls >> 16) + L"." +
           std::to_wstring(ls & 0xFFFF);
}

}  // namespace

App& App::instance() {
    static App app;
    return app;
}

App::App() { load(); }

void App::load() {
    // Each key is read with the value so far as its default, so a later key
    // overrides an earlier one only where it is present.
    IniFile& ini = IniFile::mainIni();
    m_id = ini.getString(L"Id", m_id, L"App");
    m_id = ini.getString(L"AppId", m_id, L"CONFIG");
    if (m_id.empty()) m_id = exeName(false);
    m_name = ini.getString(L"Name", m_name, L"App");
    m_name = ini.getString(L"AppName", m_name, L"CONFIG");
    if (m_name.empty()) m_name = exeName(false);
    m_displayName = ini.getString(L"DisplayName", m_displayName, L"App");
    m_displayName = ini.getString(L"AppDisplayName", m_displayName, L"CONFIG");
    m_version = ini.getString(L"Version", m_version, L"App");
    // The code starts at -1, so when no ini sets it, fullVersion shows the version without a beta
    // mark.
    m_betaCode = ini.getInt(L"BetaCode", m_betaCode, L"App");

    // Read after the main ini, so its values win: Version 1.2 there and 1.3 here give 1.3.
    IniFile versionIni(L"version.ini", false, std::wstring());
    m_version = versionIni.getString(L"Version", m_version, L"Version");
    m_betaCode = versionIni.getInt(L"BetaCode", m_betaCode, L"Version");

    // Only the version falls back to the resource; a beta code set in an ini still applies to it.
    if (m_version.empty()) m_version = productVersion();
}

std::wstring App::formatVersion(const std::wstring& version, int betaCode) {
    if (version.empty()) return std::wstring();
    // For version "1.4", code 0 gives "1.4.beta", 3 gives "1.4.beta3" and -1 gives "1.4".
    if (betaCode == 0) return version + L".beta";
    if (betaCode > 0) return version + L".beta" + std::to_wstring(betaCode);
    return version;
}

bool App::IsRunning(const std::wstring& name) {
    std::wstring lockName = IniFile::mainIni().getString(L"SingletonMutex", name, L"App");
    HANDLE h = CreateLockFileMutex(toNarrowPath(lockName).c_str());
    // Fetched straight after the creation, before another call can overwrite the thread's last
    // error; the log line and the final answer both depend on it.
    DWORD err = GetLastError();
    if (!h) {
        KYR_LOG_ERROR("CreateMutex failed %d", static_cast<int>(err));
        return false;
    }
    // Kept open also when another holder has it, as the handle of an
    // existing named mutex is.
    g_singletonMutex.store(h);
    return err == ERROR_ALREADY_EXISTS;
}

void App::CloseSingletonMutex() {
    // Swapping in null before closing means a repeated or concurrent call finds no handle and
    // cannot close the same one twice.
    HANDLE h = g_singletonMutex.exchange(nullptr);
    if (h) CloseHandle(h);
}

bool App::IsDebugEnabled() {
    // The function-local static keeps the first answer, so a later change of the ini has no effect
    // until the program restarts.
    static const bool enabled = IniFile::mainIni().getBool(L"EnabledDebug", false, L"CONFIG");
    return enabled;
}

std::wstring App::exeDir() { return moduleFolder(nullptr); }

std::wstring App::exeName(bool withExtension) { return moduleName(nullptr, withExtension); }

}  // namespace kyr
