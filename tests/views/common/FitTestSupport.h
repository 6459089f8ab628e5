#pragma once

// Whether what a window shows has the room its texts ask for: a label or a button narrower
// than its text is cut (elided by the style, or clipped), a wrapped label lower than its
// wrapped text loses lines. Only what is visible in the window counts.

#include <QAbstractButton>
#include <QLabel>
#include <QStringList>
#include <QWidget>

namespace moravela::test {

// "Class “text”: width × height < needed" for each visible label or button of root whose text
// does not fit. Labels that shorten on purpose (an elided file name shows whole in its
// tooltip) are left out by their class names in exempt.
inline QStringList cutTexts(const QWidget& root, const QStringList& exempt = {}) {
    QStringList out;
    const auto describe = [](const QWidget& widget, const QString& text, const QSize& needed) {
        return QStringLiteral("%1 “%2”: %3×%4 < %5×%6")
            .arg(QString::fromLatin1(widget.metaObject()->className()), text)
            .arg(widget.width())
            .arg(widget.height())
            .arg(needed.width())
            .arg(needed.height());
    };
    for (const QWidget* widget : root.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&root) || widget->width() <= 0 ||
            exempt.contains(QString::fromLatin1(widget->metaObject()->className()))) {
            continue;
        }
        // Room inside a parent that is narrower than the widget (a scroll area that does not
        // scroll sideways) is no room: the parent clips it.
        if ((qobject_cast<const QLabel*>(widget) || qobject_cast<const QAbstractButton*>(widget))) {
            const QRect seen = widget->visibleRegion().boundingRect();
            if (!seen.isEmpty() && seen.width() < widget->width()) {
                out << QStringLiteral("%1 “%2”: only %3 of %4 pixels across in view")
                           .arg(QString::fromLatin1(widget->metaObject()->className()),
                                widget->property("text").toString())
                           .arg(seen.width())
                           .arg(widget->width());
                continue;
            }
        }
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            if (label->text().isEmpty() || label->textFormat() == Qt::RichText) {
                continue;
            }
            if (label->wordWrap()) {
                const int needed = label->heightForWidth(label->width());
                if (label->height() < needed) {
                    out << describe(*label, label->text(), {label->width(), needed});
                }
            } else if (label->width() < label->sizeHint().width()) {
                out << describe(*label, label->text(), label->sizeHint());
            }
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            // A button drawn by us that wraps its words says how high it must be.
            if (button->hasHeightForWidth()) {
                const int needed = button->heightForWidth(button->width());
                if (button->height() < needed) {
                    out << describe(*button, button->accessibleName(), {button->width(), needed});
                }
            } else if (!button->text().isEmpty() && button->width() < button->sizeHint().width()) {
                out << describe(*button, button->text(), button->sizeHint());
            }
        }
    }
    return out;
}

}  // namespace moravela::test
