// The timeline editor's requests; no editor exists in this build, so nothing is answered.
#include "timeline/timeline_requests.h"

void HandleTimelineExport(const std::string& /*request*/) {}
void HandleTimelineApply(const std::string& /*request*/) {}
