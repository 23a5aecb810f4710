// The Win32 stand-in as one include, for code written against the Windows API.
#pragma once

#include "platform/win/codepage.h"
#include "platform/win/files.h"
#include "platform/win/kernelobject.h"
#include "platform/win/lasterror.h"
#include "platform/win/messages.h"
#include "platform/win/profile.h"
#include "platform/win/sync.h"
#include "platform/win/system.h"
#include "platform/win/volumes.h"
#include "platform/win/version.h"
#include "platform/win/wintypes.h"
