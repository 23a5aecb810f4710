// Messages through the caller's LogFxn. Every text starts with the
// operation's prefix and ends with a line feed; level 0 is an error, 1 a
// warning. The unevaluated printf lets the compiler check each format
// against its arguments, which LogFxn's "..." cannot.
#pragma once

#include <cstdio>

#define HEVC_LOG_AT(dec, level, prefix, fmt, ...)                                                 \
    ((void)sizeof(std::printf(fmt, ##__VA_ARGS__)),                                              \
     (dec)->LogFxn((dec)->uiUserData, (level), prefix fmt "\n", ##__VA_ARGS__))

#define DEC_ERROR(dec, fmt, ...) HEVC_LOG_AT(dec, 0, "IH265D_Decode : ", fmt, ##__VA_ARGS__)
#define DEC_WARN(dec, fmt, ...) HEVC_LOG_AT(dec, 1, "IH265D_Decode : ", fmt, ##__VA_ARGS__)
