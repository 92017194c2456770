// The forms' pictures as built into the program are their resource files, pixel for pixel.
#include "panel/app/pictures.h"

#include <QImage>
#include <span>

#include "panel/app/embedded_pictures.h"
#include "panel/app/tests/panel_fixture.h"

static void initFormResources() {
    Q_INIT_RESOURCE(pictures);
    Q_INIT_RESOURCE(calib);
}

namespace kv::panel::test {
namespace {

using PicturesTest = PanelTest;

TEST_F(PicturesTest, EachFormPictureIsItsResourceFileDecoded) {
    initFormResources();
    ASSERT_GE(kEmbeddedPictureCount, 15u) << "the main window's and the calibration window's";
    for (const EmbeddedPicture& p : std::span(kEmbeddedPictures, kEmbeddedPictureCount)) {
        const QImage file = QImage(QString::fromUtf8(p.resourcePath));
        ASSERT_FALSE(file.isNull()) << p.resourcePath;
        EXPECT_EQ(picture(p.resourcePath).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                  file.convertToFormat(QImage::Format_ARGB32_Premultiplied))
            << p.resourcePath;
    }
    // A picture that is not one of the forms' own is still read from its file.
    EXPECT_EQ(picture(":/pictures/testarea.gif").size(), QImage(":/pictures/testarea.gif").size());
}

}  // namespace
}  // namespace kv::panel::test
