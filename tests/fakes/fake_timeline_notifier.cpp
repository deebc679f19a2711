// The timeline notifier for engine tests that run no editor: logs "notify" and, when told to, blocks like the
// editor's hand-shake or runs a hook on the engine thread. Kept apart from the injection fakes so a test can link
// the real notifier of timeline/ instead.
#include <thread>

#include "engine/os_calls.h"
#include "fakes/fake_os_calls.h"

void NotifyTimelineAutomationState(bool waitForAck) {
    const fake_os::NotifyBehaviour behaviour = fake_os::CurrentNotifyBehaviour();
    fake_os::Log("notify", waitForAck);
    if (waitForAck && behaviour.delay.count() > 0) std::this_thread::sleep_for(behaviour.delay);
    if (behaviour.hook) behaviour.hook(waitForAck);
}
