// Detection: placeholders until they land.
#include "app/mainform.h"

namespace kv::panel {

void TMainForm::btnDetectClick() {}

void TMainForm::btnAdvanceClick() {}

}  // namespace kv::panel
