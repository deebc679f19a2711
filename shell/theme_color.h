// Colour texts for native decoration (title bars, snap glows): what a page or a theme may hand the native side as a
// colour. Pure, any thread.
#pragma once

#include <cstdint>
#include <string>

// '#rgb', '#rrggbb' or 'rgb(r, g, b)' with parts below 256, white space around it and its parts allowed. For
// native decoration; stored theme colours follow the stricter IsValidThemeColor.
bool ParseThemeColor(const std::string& text, uint8_t& r, uint8_t& g, uint8_t& b);
