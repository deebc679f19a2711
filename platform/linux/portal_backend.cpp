// Screen-cast portal back end: not available in this build yet. PortalStart refuses, so the selection ends
// with no back end where the portal would have been the last resort.
#include "platform/linux/portal_backend.h"

bool PortalStart() { return false; }
bool PortalPointer(double&, double&) { return false; }
