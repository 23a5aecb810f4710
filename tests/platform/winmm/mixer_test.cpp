// The mixer query: one mixer per ALSA card, and nothing to open past the
// last one (this machine may have no card at all).
#include "platform/winmm/mmsystem.h"

#include <gtest/gtest.h>

namespace {

TEST(Mixer, OpensOnlyMixersThatExist) {
    const UINT count = mixerGetNumDevs();
    HMIXER mixer = nullptr;
    EXPECT_EQ(mixerOpen(&mixer, count, 0, 0, 0), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(mixerOpen(nullptr, 0, 0, 0, 0), MMSYSERR_INVALPARAM);
    MIXERLINEW line{};
    line.cbStruct = sizeof line;
    line.dwComponentType = MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT;
    EXPECT_EQ(mixerGetLineInfoW(nullptr, &line, MIXER_GETLINEINFOF_COMPONENTTYPE | MIXER_OBJECTF_HMIXER),
              MMSYSERR_INVALHANDLE);
    EXPECT_EQ(mixerClose(nullptr), MMSYSERR_INVALHANDLE);
    for (UINT id = 0; id < count; ++id) {
        if (mixerOpen(&mixer, id, 0, 0, 0) != MMSYSERR_NOERROR) continue;  // no access to this card
        const MMRESULT r = mixerGetLineInfoW(reinterpret_cast<HMIXEROBJ>(mixer), &line,
                                             MIXER_GETLINEINFOF_COMPONENTTYPE | MIXER_OBJECTF_HMIXER);
        EXPECT_TRUE(r == MMSYSERR_NOERROR || r == MIXERR_INVALLINE) << r;
        line.dwComponentType = 0x1003;  // a line kind that is never there
        EXPECT_EQ(mixerGetLineInfoW(reinterpret_cast<HMIXEROBJ>(mixer), &line,
                                    MIXER_GETLINEINFOF_COMPONENTTYPE | MIXER_OBJECTF_HMIXER),
                  MIXERR_INVALLINE);
        line.dwComponentType = MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT;
        EXPECT_EQ(mixerClose(mixer), MMSYSERR_NOERROR);
    }
}

}  // namespace
