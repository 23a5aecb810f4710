// What tests may reach inside an instance: the hook that sees each
// accepted parameter set and SEI unit, and the instance record itself.
#pragma once

#include "hevc/DecObj.h"
#include "hevc/IH265D.h"

inline DecObj* DecoderInstance(IH265D_HANDLE h) { return static_cast<DecObj*>(h); }

inline void SetAcceptedUnitHook(IH265D_HANDLE h, AcceptedUnitHook hook, void* context) {
    DecObj* dec = DecoderInstance(h);
    dec->pfnAcceptedUnit = hook;
    dec->pAcceptedUnitContext = context;
}
