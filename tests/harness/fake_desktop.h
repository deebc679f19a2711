// Test-side handles on the fake desktop services that run_desktop.sh --fake-services starts: calls on their
// control objects (see fakebus.py) over the private buses.
#pragma once

#include <gio/gio.h>

#include <string>

// Calls io.brindlewoxcast.Test.<method> on the fake that owns `service` on the given bus. `params` may be null;
// it is consumed. The reply (the caller unrefs it), or null when the call failed.
GVariant* FakeControlCallOn(GBusType bus, const char* service, const char* method, GVariant* params);
// Calls io.brindlewoxcast.Test.<method> on the fake logind (system bus). `params` may be null; it is consumed.
// False when the call failed.
bool FakeLogind(const char* method, GVariant* params = nullptr);
// The number of session property reads the fake logind has answered.
unsigned FakeLogindPropertyReads();
// Calls io.brindlewoxcast.Test.<method> on the fake screen savers (session bus).
bool FakeScreensaver(const char* method, GVariant* params);
// This process's unique name on the given bus ("" when not connected).
std::string UniqueBusName(GBusType bus);
