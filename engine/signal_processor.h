// The one place where the tools' running state changes. Other threads raise request flags and wake the
// signal processor thread, whose ProcessSignals applies a pending reassignment and then the requests in their
// fixed order.
#pragma once

void SignalProcessorThread();  // "BWC signals"
// Safe to run on two threads at once (shutdown runs one extra pass): every request and state flag is switched
// with an atomic read-modify-write, so each request is acted on by exactly one pass.
void ProcessSignals();
void StopToolsIfEnabled();
void PlatformMouseButtonUp(int button);
void ReleaseAllKeySpamTargets();
