// Gives this test process a data directory of its own before anything asks for it, removed at exit.
#include "support/private_data_home.h"

namespace {
PrivateDataHome g_home("bwc-app-docs");
}  // namespace
