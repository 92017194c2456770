#include "panel/app/globals.h"

namespace kv::panel {

int32_t CursorOffsetX = 0;
int32_t CursorOffsetY = 0;
int32_t SavedClickTime = 500;
int32_t SavedClickArea = 50;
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
    SavedClickTime = 500;
    SavedClickArea = 50;
    LoadedIrqText.clear();
    LoadedPortText.clear();
    LoadedCalibText = {};
    JogDirection = 0;
    PortLists.Names.Clear();
    PortLists.Irqs.Clear();
    PortLists.Addresses.Clear();
    QuietInitial = false;
}

}  // namespace kv::panel
