// Scripted answers for the few pointer back-end calls the input layer makes (platform/linux/linux_pointer.h):
// the pointer position, the monitor bounding box and the process of the window under a point or with the
// keyboard focus. Counts queries.
#pragma once

namespace fake_pointer {

void Reset();  // position unknown, no layout box, no window
void SetPosition(bool known, double x, double y);
void SetLayoutBox(bool known, int x, int y, int w, int h);
void SetWindowPid(int pid);
int PositionQueries();
int InitCalls();

}  // namespace fake_pointer
