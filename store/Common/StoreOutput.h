// Diagnostic output of the store library. Texts are formatted into a
// 256-byte buffer (at most 255 characters) and handed to the shared-services
// library with the source path below the library's source root and the line.
// An assertion writes "ASSERT" through the abnormal output and execution goes
// on: the caller decides what a failed condition means.
#pragma once

#include <cstdint>

enum class StoreOutputLevel { Normal, Debug, Abnormal };

void StoreOutput(StoreOutputLevel level, const char* file, uint32_t line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

#define STORE_ASSERT(cond, file)                                                  \
    do {                                                                          \
        if (!(cond)) StoreOutput(StoreOutputLevel::Abnormal, file, __LINE__, "ASSERT"); \
    } while (0)
