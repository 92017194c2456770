/*
 * Defines the panel's process-wide variables with their start values, and resetProcessState, which
 * puts every one of them except CalibForm back to those values for tests.
 */
#include "panel/app/globals.h"

#include "common/settings.h"

namespace kv::panel {

namespace {
// The double-click settings' defaults, which start-up keeps when the store has none.
constexpr int32_t kDefaultClickTime = settings::CfgDKSpeed.entry().value;
constexpr int32_t kDefaultClickArea = settings::CfgDKArea.entry().value;
}  // namespace

int32_t CursorOffsetX = 0;
int32_t CursorOffsetY = 0;
int32_t SavedClickTime = kDefaultClickTime;
int32_t SavedClickArea = kDefaultClickArea;
QString LoadedIrqText;
QString LoadedPortText;
std::array<QString, 4> LoadedCalibText;
int32_t JogDirection = 0;
TPortLists PortLists;
bool QuietInitial = false;
TCalibForm* CalibForm = nullptr;

void resetProcessState() {
    CursorOffsetX = 0;
    CursorOffsetY = 0;
    SavedClickTime = kDefaultClickTime;
    SavedClickArea = kDefaultClickArea;
    LoadedIrqText.clear();
    LoadedPortText.clear();
    LoadedCalibText = {};
    JogDirection = 0;
    // All three lists are cleared together, so entry i of each still describes the same Com item.
    PortLists.Names.Clear();
    PortLists.Irqs.Clear();
    PortLists.Addresses.Clear();
    QuietInitial = false;
}

}  // namespace kv::panel
