#include "panel/app/pictures.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPixmapCache>

namespace kv::panel {

QPixmap picture(const char* resourcePath) {
    const QString path = QString::fromUtf8(resourcePath);
    const QString key = QStringLiteral("kv-picture:") + path;
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) return pixmap;
    QImageReader reader(path, QFileInfo(path).suffix().toLatin1());
    reader.setAutoDetectImageFormat(false);
    pixmap = QPixmap::fromImage(reader.read());
    if (!pixmap.isNull()) QPixmapCache::insert(key, pixmap);
    return pixmap;
}

}  // namespace kv::panel
