#pragma once

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>
#include <QImage>
#include <QString>
#include <QWidget>
#include <cstdlib>

#include "platform/Paths.h"
#include "store/Migration.h"

// Helpers of the widget tests: they draw widgets to images and keep previews for review.
namespace moravela::test {

inline QString buildFolder() {
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
}

// Registers the fonts the build prepared (in the build's "Resources") the way the application
// does at start-up, and points the resource folder there. Runs once per process.
inline void useBuildResources() {
    static const bool done = [] {
        Paths::setResourceFolder(buildFolder() + QStringLiteral("/Resources"));
        Migration::registerFonts(
            [](const QString& path) { return QFontDatabase::addApplicationFont(path) >= 0; });
        return true;
    }();
    Q_UNUSED(done);
}

// Whether the build prepared the two shipped typefaces.
inline bool buildHasFonts() {
    bool fredoka = false, figtree = false;
    for (const QString& file : Migration::fontFiles()) {
        fredoka = fredoka || file.contains(QStringLiteral("fredoka"));
        figtree = figtree || file.contains(QStringLiteral("figtree"));
    }
    return fredoka && figtree;
}

// Lays the widget out as a shown window would be, at its own size or its size hint.
inline void sizeForRendering(QWidget& widget) {
    widget.ensurePolished();
    if (!widget.testAttribute(Qt::WA_Resized)) {
        widget.resize(widget.sizeHint());
    }
    if (widget.isWindow() && !widget.isVisible()) {
        widget.show();
    }
    QCoreApplication::processEvents();
}

// The widget drawn without any background of its own onto a transparent image.
inline QImage renderTransparent(QWidget& widget) {
    sizeForRendering(widget);
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The widget drawn as a window shows it, background included.
inline QImage renderOpaque(QWidget& widget) {
    sizeForRendering(widget);
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(),
                  QWidget::DrawChildren | QWidget::DrawWindowBackground);
    return image;
}

// Saves image as "<name>.png" in the build's "style-previews" folder; returns the path.
inline QString savePreview(const QImage& image, const QString& name) {
    const QString folder = buildFolder() + QStringLiteral("/style-previews");
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    image.save(path, "PNG");
    return path;
}

inline bool near(const QColor& a, const QColor& b, int tolerance = 6) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance &&
           std::abs(a.alpha() - b.alpha()) <= tolerance;
}

inline std::string describe(const QColor& c) {
    return c.name(QColor::HexArgb).toStdString();
}

}  // namespace moravela::test
