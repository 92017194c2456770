// Apply: placeholder until the Apply handler lands.
#include "app/mainform.h"

namespace kv::panel {

void TMainForm::btnOkClick() {}

}  // namespace kv::panel
