// The older layout's part of the downloads: a recording's data files handed
// to the AVI writer and a picture's bytes read from its picture file. They
// belong to the older-layout reader; until it is linked in, an older-layout
// card exports and saves nothing (each call says so in the log).
#include "player/Velaro/VelaroMain.h"

#include "common/log/logcall.h"

int64_t VelaroMain::DownloadRecFileV3(int fileNo, int, int64_t, int64_t, const ProgressCallback&) {
    KYR_LOG_ERROR("the older layout's data file %d cannot be read here", fileNo);
    return -1;
}

bool VelaroMain::GetOnePicV3(_sd_dat_info record, BYTE** data, int* length) {
    KYR_LOG_ERROR("the older layout's picture file %d cannot be read here", record.nFileNo);
    *data = nullptr;
    *length = 0;
    return false;
}
