#include "tools/winapp/app_icon.h"

// The picture is compiled into this static library, whose resource object no program refers to by
// name: without this call the linker leaves it out and the icon comes out empty.
static void initIconResource() {
    Q_INIT_RESOURCE(winapp);
}

namespace kv::winapp {

namespace {
constexpr const char* kIconFile = ":/winapp/korvalen-tapdesk.png";
}

QIcon korvalenIcon() {
    initIconResource();
    return QIcon(QString::fromLatin1(kIconFile));
}

QImage korvalenPicture() {
    initIconResource();
    return QImage(QString::fromLatin1(kIconFile));
}

}  // namespace kv::winapp
