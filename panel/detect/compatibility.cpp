#include "panel/detect/compatibility.h"

#include "common/chips.h"

namespace kv::detect {

namespace {
QLatin1String latin1(std::string_view s) {
    return QLatin1String(s.data(), qsizetype(s.size()));
}
}  // namespace

bool chipNeedsWarning(const QString& supported, const QString& chip) {
    if (supported == latin1(kChip3708)) return chip != latin1(kChip3708) && chip != QLatin1String("UnKnown");
    if (supported == latin1(kChip3509)) return chip == latin1(kChip3708);
    return false;  // any other driver (or none recorded): no check
}

}  // namespace kv::detect
