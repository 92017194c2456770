#pragma once
// The pictures of the panel's windows, from its resources: the forms name this function as
// theirs (<pixmapfunction>), so every picture is read here.
#include <QPixmap>

namespace kv::panel {

// The picture at a resource path, kept once made: the forms' own pictures come decoded with the
// program (embedded_pictures.h); any other is read as the format its name ends with, as Qt's own
// reading of a path asks every image plugin whether it reads the format, which loads them all.
QPixmap picture(const char* resourcePath);

}  // namespace kv::panel
