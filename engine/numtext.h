// Number text for every file, line and document the program writes or reads. These helpers never consult the
// process locale: GTK switches LC_NUMERIC to the user's locale, which would otherwise turn '.' into ',' in
// printf and strtod and break every stored file. Non-finite values, hexadecimal floats and values outside the
// target type are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

std::string FormatInt(int64_t value);
std::string FormatUInt(uint64_t value);
// General notation with six significant digits, like printf("%g"): 1, 1.5, 0.333333, 1e+06.
// Non-finite values are written as 0 so the output always reads back as a number.
std::string FormatG6(double value);
// General notation with fifteen significant digits, like printf("%.15g"): 1.5, 0.1, 1e+15. Non-finite values
// are written as 0.
std::string FormatG15(double value);
// The shortest text that reads back to exactly the same double. Non-finite values are written as 0.
std::string FormatShortest(double value);

// Prefix readers, in the manner of strtol/strtod: leading white space is skipped, an optional sign and the
// number are taken, and whatever follows is ignored. They fail when no number begins there or the value lies
// outside the type. `consumed`, when given, receives the offset just past the number.
bool ParseInt32Prefix(std::string_view text, int32_t& out, size_t* consumed = nullptr);
bool ParseInt64Prefix(std::string_view text, int64_t& out, size_t* consumed = nullptr);
// A '+' is accepted for unsigned values but no '-' (strtoull would turn "-1" into the largest value).
bool ParseUInt64Prefix(std::string_view text, uint64_t& out, size_t* consumed = nullptr);
// Decimal or exponent notation only: "inf", "nan" and "0x..." fail, as does a value outside the double range.
bool ParseDoublePrefix(std::string_view text, double& out, size_t* consumed = nullptr);

// The value as a float: false when it lies outside the float range or is a non-zero value too small for one
// (1e-50 would become 0).
bool DoubleToFloat(double value, float& out);

// The whole text is one 32-bit decimal: optional leading white space, optional sign, digits, nothing after.
bool ParseInt32Whole(std::string_view text, int32_t& out);
