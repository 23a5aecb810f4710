/*
 * Prepares a dump path ahead of time and writes a crash report there when an unhandled fault
 * arrives. installCrashDump does the string and folder work while the process is healthy and
 * leaves the results in global buffers. crashDumpFilter and writeCrashDump run at the fault; the
 * file name is then put together on the stack from those buffers, which are empty until
 * installCrashDump has run.
 */
#include "common/env/crashdump.h"

#include "common/env/modulepath.h"
#include "common/env/widepath.h"
#include "platform/crash/crashreport.h"
#include "platform/crash/fixedtext.h"
#include "platform/win/environment.h"

#include <cwchar>

namespace kyr {
namespace {

// The name and folder as given (260 characters, cut when longer) and in the
// UTF-8 form the signal handler uses; all filled before the filter is
// installed and only read afterwards.
wchar_t g_dumpName[260];
wchar_t g_dumpFolder[260];
char g_nameText[1024];
char g_folderText[4096];

void keep(const std::wstring& text, wchar_t (&wide)[260], char* narrow, size_t narrowSize, bool isFolder) {
    std::wcsncpy(wide, text.c_str(), 259);
    // wcsncpy writes no terminator when the text has 259 characters or more, so it is set here.
    wide[259] = 0;
    std::string n = isFolder ? std::string() : toNarrowPath(text);
    if (isFolder) platform::PrepareFolder(text.c_str(), &n);  // expands, creates, ends in '/'
    platform::crash::FixedText t(narrow, narrowSize);
    t.add(n.c_str());
}

}  // namespace

bool installCrashDump(const wchar_t* name, const wchar_t* folder) {
    std::wstring exeFolder = moduleFolder(nullptr);
    std::wstring exeFile = moduleName(nullptr, true);
    std::wstring f = (folder && *folder) ? std::wstring(folder) : exeFolder;
    // "tool.v2.exe" gives "tool"; without a dot, find returns npos and substr keeps the whole
    // name.
    std::wstring n = (name && *name) ? std::wstring(name) : exeFile.substr(0, exeFile.find(L'.'));
    keep(f, g_dumpFolder, g_folderText, sizeof g_folderText, true);
    keep(n, g_dumpName, g_nameText, sizeof g_nameText, false);
    SetUnhandledExceptionFilter(crashDumpFilter);
    return true;
}

LONG crashDumpFilter(EXCEPTION_POINTERS* info) {
    if (IsDebuggerPresent()) return EXCEPTION_CONTINUE_SEARCH;
    return writeCrashDump(info);
}

LONG writeCrashDump(EXCEPTION_POINTERS* info) {
    SYSTEMTIME now;
    platform::crash::LocalTimeNow(&now);
    // Beside the two texts, the separators, a 10-digit process id, the 17 time digits and the
    // extension take 35 characters, which the 64 extra bytes cover.
    char buf[sizeof g_folderText + sizeof g_nameText + 64];
    platform::crash::FixedText path(buf, sizeof buf);
    path.add(g_folderText);
    if (path.length() && path.last() != '/') path.addChar('/');
    path.add(g_nameText).addChar('.').addNumber(GetCurrentProcessId()).addChar('.');
    path.addNumber(now.wYear, 4).addNumber(now.wMonth, 2).addNumber(now.wDay, 2);
    path.addNumber(now.wHour, 2).addNumber(now.wMinute, 2).addNumber(now.wSecond, 2);
    path.addChar('.').addNumber(now.wMilliseconds, 3).add(".dmp");
    // A cut path would name a different file, so it is refused before anything is written.
    if (path.cut() || !platform::crash::WriteCrashReport(path.text(), info)) return EXCEPTION_CONTINUE_SEARCH;
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace kyr
