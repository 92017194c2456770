// The Draw tab's button: a fresh draw-test window for each use.
#include "panel/app/mainform.h"
#include "panel/drawtest/drawform.h"

namespace kv::panel {

void TMainForm::btnDrawClick() {
    TDrawForm form(this);
    form.exec();
}

}  // namespace kv::panel
