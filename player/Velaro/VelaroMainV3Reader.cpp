// The older layout's part of the video export: a recording's data files
// handed to the AVI writer. Not built yet: an older-layout card exports no
// video (the call says so in the log).
#include "player/Velaro/VelaroMain.h"

#include "common/log/logcall.h"

int64_t VelaroMain::DownloadRecFileV3(int fileNo, int, int64_t, int64_t, const ProgressCallback&) {
    KYR_LOG_ERROR("the older layout's data file %d cannot be read here", fileNo);
    return -1;
}
