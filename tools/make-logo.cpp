// Draws the application's logo into the resource folder as "velunar.png", so the logo is
// made from the same code at every build and needs no image file in the repository.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "views/common/Brand.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QImage image(1024, 1024, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        moravela::Brand::paintLogoArtwork(painter, QRectF(image.rect()));
    }
    return image.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
