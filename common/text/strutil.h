// The string utilities of the common code in one include.
#pragma once

#include "common/text/casefold.h"
#include "common/text/compare.h"
#include "common/text/convert.h"
#include "common/text/copysubstring.h"
#include "common/text/format.h"
#include "common/text/hex.h"
#include "common/text/hostaddress.h"
#include "common/text/replace.h"
#include "common/text/split.h"
#include "common/text/trim.h"
