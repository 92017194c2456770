#include "tools/winapp/app_icon.h"

namespace kv::winapp {

QIcon korvalenIcon() {
    return QIcon(QStringLiteral(":/winapp/korvalen-tapdesk.png"));
}

}  // namespace kv::winapp
