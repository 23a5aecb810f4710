#include "common/os/oslock.h"
