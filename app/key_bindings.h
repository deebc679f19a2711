// Bindings that change which keys the tools use.
#pragma once

#include <string>

std::string BindReassignKey(const std::string& argument);
std::string BindRemoveKeySpamTarget(const std::string& argument);
std::string BindSetKeySpamChordMode(const std::string& argument);
