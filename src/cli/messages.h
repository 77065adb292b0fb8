// Every text the front end prints, in one place.  All go to standard output.
#pragma once

namespace denwin {

constexpr const char* kUsageLine =
    "Usage: denwin infile outfile [-l] [-u] [-h] [-s]";
constexpr const char* kErrorOpening = "Error opening %s\n";
constexpr const char* kErrorReading = "Error reading %s\n";
constexpr const char* kErrorWriting = "Error writing %s\n";
constexpr const char* kOutOfRange = "lower/upper are out of range (%d)\n";
constexpr const char* kNonOptimalContrast =
    "lower/upper range gives non optimal contrast (%d)\n";
constexpr const char* kInputReport = "input density  - minimum = %5d, maximum = %5d\n";
constexpr const char* kOutputReport = "output density - minimum = %5d, maximum = %5d\n";

}  // namespace denwin
