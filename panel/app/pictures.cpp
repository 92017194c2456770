/*
 * Turns a resource path into a pixmap: the cached one under a "kv-picture:" key if present, else
 * the pixels built into the program, else the file read as its suffix's format.
 */
#include "panel/app/pictures.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPixmapCache>
#include <cstring>
#include <span>

#include "panel/app/embedded_pictures.h"

namespace kv::panel {

namespace {

QImage embeddedPicture(const char* resourcePath) {
    for (const EmbeddedPicture& p : std::span(kEmbeddedPictures, kEmbeddedPictureCount)) {
        // The pixels stay where they are, read-only: a change to the picture copies them first.
        if (std::strcmp(p.resourcePath, resourcePath) == 0)
            return QImage(reinterpret_cast<const uchar*>(p.pixels), p.width, p.height,
                          QImage::Format_ARGB32_Premultiplied);
    }
    // A null image sends picture() on to reading the file.
    return {};
}

}  // namespace

QPixmap picture(const char* resourcePath) {
    const QString path = QString::fromUtf8(resourcePath);
    const QString key = QStringLiteral("kv-picture:") + path;
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) return pixmap;
    QImage image = embeddedPicture(resourcePath);
    if (image.isNull()) {
        QImageReader reader(path, QFileInfo(path).suffix().toLatin1());
        // Only the suffix's format is tried; a failed read gives a null pixmap, which is not
        // cached, so the next call tries again.
        reader.setAutoDetectImageFormat(false);
        image = reader.read();
    }
    pixmap = QPixmap::fromImage(image);
    if (!pixmap.isNull()) QPixmapCache::insert(key, pixmap);
    return pixmap;
}

}  // namespace kv::panel
