// Process set-up for the bridge tests: a data directory of their own, removed at exit. These tests start no
// copies of themselves: the page tests record the processes the bindings would start in
// tests/fakes/fake_process_calls.
#include "support/private_data_home.h"

namespace {
PrivateDataHome g_home("bwc-bridge");
}  // namespace
