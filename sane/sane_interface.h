// The SANE interface this backend implements: the system's <sane/sane.h> when the build found
// one (S120_SYSTEM_SANE_H), otherwise the project's own copy of the same interface (sane.h).
#pragma once

#if defined(S120_SYSTEM_SANE_H)
#include <sane/sane.h>
#else
#include "sane.h"
#endif
