// The player's log statements.
//
// KYR_LOG(level, format, ...) asks the log object for its level first and
// does nothing more when that level is above `level` (signed comparison):
// the format's arguments are then not evaluated. Otherwise it writes the
// message with the source file's base name, the line, the level, the
// function's short name, the format and the arguments. Levels: 0 detail,
// 1 information, 2 error, 3 severe (KYR_LOG_DETAIL ... KYR_LOG_SEVERE).
#pragma once

#include "platform/log/ILog.h"

// The part of a path behind its last '\' or '/'; the whole text when there
// is neither. A pointer into the argument.
const char* LogFileBaseName(const char* path);

// The part of a qualified name behind its last ':' ("IsRunning" from
// "kyr::App::IsRunning"); the whole text when there is none.
const char* LogShortFuncName(const char* name);

#define KYR_LOG(level, ...)                                                                                     \
    do {                                                                                                        \
        if (GetLogInstance()->GetLevel() <= (level))                                                            \
            GetLogInstance()->WriteLog(LogFileBaseName(__FILE__), __LINE__, (level), LogShortFuncName(__func__), \
                                       __VA_ARGS__);                                                            \
    } while (0)

#define KYR_LOG_DETAIL(...) KYR_LOG(0, __VA_ARGS__)
#define KYR_LOG_INFO(...) KYR_LOG(1, __VA_ARGS__)
#define KYR_LOG_ERROR(...) KYR_LOG(2, __VA_ARGS__)
#define KYR_LOG_SEVERE(...) KYR_LOG(3, __VA_ARGS__)
