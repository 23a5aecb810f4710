/*
 * Formats a message once, shows it to the test hook and passes the same text to the output
 * function of its level.
 */
#include "store/Common/StoreOutput.h"

#include "platform/quillon/Quillon.h"
#include "platform/win/testhooks.h"

#include <cstdarg>
#include <cstdio>

void StoreOutput(StoreOutputLevel level, const char* file, uint32_t line, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    // Cuts what does not fit and still terminates it: a 300-character message leaves 255.
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    platform::testhooks::TraceOutput(text);
    switch (level) {
    case StoreOutputLevel::Normal: QUILLON_NormalOutput(text, file, line); break;
    case StoreOutputLevel::Debug: QUILLON_DebugOutput(text, file, line); break;
    case StoreOutputLevel::Abnormal: QUILLON_AbnormalOutput(text, file, line); break;
    }
}
