// Thins out the absolute moves of the current profile in one pass.
#pragma once

// False, with the list untouched, while a recording is open: its new events still carry raw times that the
// end of the recording re-bases by index, so thinning them now would shift the wrong events.
bool OptimizeMacro();
