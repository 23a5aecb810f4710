/*
 * Both helpers return a pointer into the given text, valid only as long as that text; null comes
 * back as null.
 */
#include "common/log/logcall.h"

#include <cstring>

const char* LogFileBaseName(const char* path) {
    if (!path) return path;
    const char* base = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '\\' || *p == '/') base = p + 1;
    }
    return base;
}

const char* LogShortFuncName(const char* name) {
    if (!name) return name;
    const char* colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}
