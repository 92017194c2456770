// Draw test: placeholder until it lands.
#include "app/mainform.h"

namespace kv::panel {

void TMainForm::btnDrawClick() {}

}  // namespace kv::panel
