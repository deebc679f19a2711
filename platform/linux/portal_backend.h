// Screen-cast portal back end: the pointer position from the cursor metadata of a PipeWire stream.
// Reached only through the back-end dispatch of linux_pointer.cpp.
#pragma once

// Starts the portal conversation on its own thread when the portal offers cursor metadata; true then.
bool PortalStart();
bool PortalPointer(double& x, double& y);
