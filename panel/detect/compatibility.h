#pragma once
// The check that ends Detect: does the installed driver support the chip that was found?
#include <QString>

namespace kv::detect {

inline constexpr const char* kUnsupportedChipWarning = "Driver on system doesn't support this chip!";

// True when the user must be warned. chip is the controller-type label ("UnKnown" when nothing
// was found), supported the driver's "Support Chip" text. Exact, case-sensitive comparisons.
bool chipNeedsWarning(const QString& supported, const QString& chip);

}  // namespace kv::detect
