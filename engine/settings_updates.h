// Tool settings changes sent by the pages and panel windows as one comma-separated text per tool.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

void ApplySpammerUpdate(const std::string& text);
void ApplyKeySpamUpdate(const std::string& text);
// The live-settings part of the two above, without storing the settings in the current profile: false (nothing
// changed) when the text has too few fields. For a caller that stores them itself under profileMutex.
bool ApplySpammerFields(const std::string& text);
bool ApplyKeySpamFields(const std::string& text);
void ApplyTrackerUpdate(const std::string& text);
void ApplyIntervalFields(const std::string& hours, const std::string& minutes, const std::string& seconds,
                         const std::string& milliseconds, std::atomic<int32_t>& hoursSetting,
                         std::atomic<int32_t>& minutesSetting, std::atomic<int32_t>& secondsSetting,
                         std::atomic<int32_t>& millisecondsSetting);
