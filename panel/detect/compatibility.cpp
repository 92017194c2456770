#include "panel/detect/compatibility.h"

namespace kv::detect {

bool chipNeedsWarning(const QString& supported, const QString& chip) {
    if (supported == QLatin1String("3708")) return chip != QLatin1String("3708") && chip != QLatin1String("UnKnown");
    if (supported == QLatin1String("3509")) return chip == QLatin1String("3708");
    return false;  // any other driver (or none recorded): no check
}

}  // namespace kv::detect
