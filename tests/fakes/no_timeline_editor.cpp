// The timeline notifier for tests of the input layer, which run no editor: there is never one to tell.
#include "engine/os_calls.h"

void NotifyTimelineAutomationState(bool /*waitForAck*/) {}
