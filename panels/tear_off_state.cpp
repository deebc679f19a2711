// The main window's tear-off state (declared in panels.h). Its owner is the panel host; until that is merged
// here, the tear-off and the shutdown find the state defined in this file, which then goes.
#include "panels/panels.h"

std::mutex g_TearOffLock;
int32_t g_ArmedPid = 0;
std::string g_ArmedPanelId;
std::vector<int32_t> g_Unadopted;
std::vector<std::string> g_ReturnedPanels;
