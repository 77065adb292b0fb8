// The values of denwin-series's options, read strictly: numbers, windows
// of a centre and a width, the names of presets.
#pragma once

#include <string>

namespace denwin::series {

// Densities: the window's bounds and centre, and the widest window.
constexpr long long kDensityMin = -2147483648LL;
constexpr long long kDensityMax = 2147483647LL;
constexpr long long kWidestWindow = 4294967295LL;

// An optional sign, then one decimal digit or more, and nothing else,
// within lowest..highest.
bool read_number(const char* text, long long lowest, long long highest, long long& value);

// Whether the window of a centre and a width, from C - floor(W / 2) to
// that + W, lies within kDensityMin..kDensityMax.
bool window_fits(long long centre, long long width);

// --window=file, the data set's first window (1), or file:N, its N-th
// (N from 1 to 9999); 0 for any other value.
int file_window_number(const std::string& value);

// Whether a preset may not be called `name`: "file" and "fileN", the
// names of the images of a data set's own windows.
bool is_reserved_preset_name(const std::string& name);

// Lower-case letters, digits and "-", at least one.
bool is_preset_name(const std::string& name);

}  // namespace denwin::series
