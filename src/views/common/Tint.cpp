#include "views/common/Tint.h"

#include <QApplication>
#include <QHash>
#include <QObject>
#include <QTimer>
#include <QWidget>

namespace moravela::Tint {

namespace {

QHash<const QWidget*, Painter>& painters() {
    static QHash<const QWidget*, Painter> all;
    return all;
}

void paintNow(QWidget* widget, const Painter& painter) {
    const QWidget* parent = widget->isWindow() ? nullptr : widget->parentWidget();
    QPalette palette = parent ? parent->palette() : QApplication::palette(widget);
    // Only the painted roles are the widget's own: the others keep following its parent.
    palette.setResolveMask(0);
    painter(palette);
    widget->setPalette(palette);
}

void repaintTree(QWidget* widget) {
    const auto found = painters().constFind(widget);
    if (found != painters().constEnd()) {
        paintNow(widget, *found);
    }
    for (QObject* child : widget->children()) {
        if (child->isWidgetType()) {
            repaintTree(static_cast<QWidget*>(child));
        }
    }
}

}  // namespace

void paint(QWidget* widget, Painter painter) {
    if (!widget || !painter) {
        return;
    }
    if (!painters().contains(widget)) {
        QObject::connect(widget, &QObject::destroyed, [widget] { painters().remove(widget); });
    }
    paintNow(widget, painter);
    painters().insert(widget, std::move(painter));
}

void repaintAll() {
    if (painters().isEmpty()) {
        return;
    }
    const auto everyWindow = [] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            repaintTree(window);
        }
    };
    everyWindow();
    // Some widgets take the new palette only once their own change events have been handled:
    // the painters run again then, before anything is drawn.
    QTimer::singleShot(0, qApp, everyWindow);
}

int paintedCount() {
    return static_cast<int>(painters().size());
}

}  // namespace moravela::Tint
