// Cancel: placeholder until the Cancel handler lands.
#include "app/mainform.h"

namespace kv::panel {

void TMainForm::btnCancelClick() {}

}  // namespace kv::panel
