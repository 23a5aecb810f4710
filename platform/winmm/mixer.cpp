// Mixers over ALSA's card controls: mixer n is the n-th sound card, and its
// only line that can be asked for is the wave-output source, present when
// the card has a playback device.
#include "platform/winmm/mmsystem.h"
#include "platform/winmm/wavesink.h"

#include <alsa/asoundlib.h>
#include <cstdio>
#include <mutex>
#include <set>

namespace {

// Serves mixer queries from ALSA's control interface. mixerOpen turns an index into a card number,
// opens that card's control handle and records a new Mixer in g_mixers; the handle given out is
// the Mixer's own address. mixerGetLineInfoW and mixerClose look that address up in the set before
// they follow it, so an unknown handle yields an error. g_mixersLock guards the set.
struct Mixer {
    snd_ctl_t* ctl;
};

std::mutex g_mixersLock;
std::set<Mixer*> g_mixers;

// The ALSA card number of mixer `id`, -1 when there is none.
int cardOf(UINT id) {
    platform::winmm::QuietAlsa();
    int card = -1;
    // Card numbers may have gaps, so the index is counted rather than used as the number: with
    // cards 0 and 2, id 1 gives card 2. ALSA sets card to -1 after the last one.
    for (UINT n = 0; snd_card_next(&card) == 0 && card >= 0; ++n) {
        if (n == id) return card;
    }
    return -1;
}

bool hasPlayback(snd_ctl_t* ctl) {
    snd_pcm_info_t* info;
    snd_pcm_info_alloca(&info);
    int device = -1;
    while (snd_ctl_pcm_next_device(ctl, &device) == 0 && device >= 0) {
        snd_pcm_info_set_device(info, static_cast<unsigned>(device));
        snd_pcm_info_set_subdevice(info, 0);
        snd_pcm_info_set_stream(info, SND_PCM_STREAM_PLAYBACK);
        // The query fails for a device without a playback stream, such as a capture-only one, and
        // the search goes on.
        if (snd_ctl_pcm_info(ctl, info) == 0) return true;
    }
    return false;
}

void copyName(WCHAR* to, size_t size, const char* from) {
    size_t i = 0;
    // size counts WCHARs with the terminator, so 16 leaves room for 15 characters. The cast
    // through unsigned char keeps a byte like 0xE9 from being sign-extended.
    for (; from[i] && i + 1 < size; ++i) to[i] = static_cast<WCHAR>(static_cast<unsigned char>(from[i]));
    to[i] = 0;
}

}  // namespace

UINT mixerGetNumDevs() {
    platform::winmm::QuietAlsa();
    UINT n = 0;
    int card = -1;
    while (snd_card_next(&card) == 0 && card >= 0) ++n;
    return n;
}

MMRESULT mixerOpen(HMIXER* mixer, UINT deviceId, DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
    if (!mixer) return MMSYSERR_INVALPARAM;
    const int card = cardOf(deviceId);
    if (card < 0) return MMSYSERR_BADDEVICEID;
    char name[32];
    std::snprintf(name, sizeof name, "hw:%d", card);
    snd_ctl_t* ctl = nullptr;
    if (snd_ctl_open(&ctl, name, 0) < 0) return MMSYSERR_NODRIVER;
    Mixer* m = new Mixer{ctl};
    std::lock_guard<std::mutex> g(g_mixersLock);
    g_mixers.insert(m);
    *mixer = reinterpret_cast<HMIXER>(m);
    return MMSYSERR_NOERROR;
}

MMRESULT mixerGetLineInfoW(HMIXEROBJ object, MIXERLINEW* line, DWORD flags) {
    if (!line || line->cbStruct < sizeof(MIXERLINEW)) return MMSYSERR_INVALPARAM;
    if ((flags & MIXER_GETLINEINFOF_QUERYMASK) != MIXER_GETLINEINFOF_COMPONENTTYPE) return MMSYSERR_NOTSUPPORTED;
    // Held through hasPlayback as well, so that mixerClose cannot close ctl while it is being
    // queried.
    std::lock_guard<std::mutex> g(g_mixersLock);
    auto it = g_mixers.find(reinterpret_cast<Mixer*>(object));
    if (it == g_mixers.end()) return MMSYSERR_INVALHANDLE;
    if (line->dwComponentType != MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT || !hasPlayback((*it)->ctl))
        return MIXERR_INVALLINE;
    const DWORD type = line->dwComponentType;
    *line = MIXERLINEW{};
    line->cbStruct = sizeof(MIXERLINEW);
    line->dwComponentType = type;
    line->cChannels = 2;
    copyName(line->szShortName, 16, "Wave");
    copyName(line->szName, 64, "Wave");
    return MMSYSERR_NOERROR;
}

MMRESULT mixerClose(HMIXER mixer) {
    Mixer* m = reinterpret_cast<Mixer*>(mixer);
    {
        std::lock_guard<std::mutex> g(g_mixersLock);
        // The thread whose erase succeeds owns the Mixer from here on; a second close finds
        // nothing.
        if (!g_mixers.erase(m)) return MMSYSERR_INVALHANDLE;
    }
    snd_ctl_close(m->ctl);
    delete m;
    return MMSYSERR_NOERROR;
}
