// The log library `Log` (libLog.so): the player's log object.
//
// GetLogInstance returns the one log object of the process. It is never
// destroyed, so it serves from static initialisation until after static
// destruction; callers ask for it at every use and never test it for null.
// Every operation is safe to call from many threads at once.
//
// Levels: 0 detail, 1 information, 2 error, 3 severe. A call site writes a
// message of level L only when GetLevel() <= L; the start level comes from
// the environment variable VELARO_LOG_LEVEL (an integer), else 1.
//
// Until SetLogPath succeeds, messages go to standard error. Afterwards they
// are appended to one file per day in that folder, "<program>_YYYYMMDD.log"
// (local date), one line per message:
//   YYYY-MM-DD HH:MM:SS.mmm <thread id> <LEVEL> <file>:<line> <function>: <text>
// with LEVEL one of DETAIL, INFO, ERROR, SEVERE (or L<n> for other numbers).
#pragma once

#define VELARO_LOG_API __attribute__((visibility("default")))

class VELARO_LOG_API ILog {
public:
    virtual int GetLevel() = 0;
    // The folder text may hold %VAR% (LOCALAPPDATA included) and '\'; the
    // folder is created with its parents. False, and the output stays where
    // it was, when that fails.
    virtual bool SetLogPath(const wchar_t* folder) = 0;
    // Writes one message. The format is printf's, with the Windows forms
    // %I64d, %I64u, %I64x accepted too; a null %s prints "(null)". Line
    // breaks inside the text become spaces.
    virtual void WriteLog(const char* file, int line, int level, const char* func, const char* format, ...)
        __attribute__((format(printf, 6, 7))) = 0;
    virtual void SetLevel(int level) = 0;

protected:
    ~ILog() = default;
};

VELARO_LOG_API ILog* GetLogInstance();
