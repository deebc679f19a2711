// Thins out the absolute moves of the current profile in one pass.
#pragma once

void OptimizeMacro();
