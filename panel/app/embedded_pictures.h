#pragma once
// The forms' pictures, decoded when the panel was built (tools/embed_pictures): a window shows
// them without reading an image file, which would also make Qt look through its image plugins.
#include <cstddef>
#include <cstdint>

namespace kv::panel {

struct EmbeddedPicture {
    const char* resourcePath;  // as the forms name it, e.g. ":/pictures/draw.png"
    int width;
    int height;
    const uint32_t* pixels;  // premultiplied ARGB, row after row
};

extern const EmbeddedPicture kEmbeddedPictures[];
extern const size_t kEmbeddedPictureCount;

}  // namespace kv::panel
