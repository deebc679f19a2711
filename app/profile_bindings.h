// The profile operations moved to the shell's services (app/profile_ops.h); this name stays for includers that
// have not moved yet.
#pragma once

#include "app/profile_ops.h"
