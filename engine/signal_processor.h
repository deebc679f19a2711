// The one place where the tools' running state changes. Other threads raise request flags and wake the
// signal processor thread, whose ProcessSignals applies a pending reassignment and then the requests in their
// fixed order.
#pragma once

void SignalProcessorThread();  // "BWC signals"
void ProcessSignals();
void StopToolsIfEnabled();
void PlatformMouseButtonUp(int button);
void ReleaseAllKeySpamTargets();
