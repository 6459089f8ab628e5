#include "views/common/ScreenFit.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>

#include "views/common/PhaseSheet.h"

namespace moravela::ScreenFit {

namespace {

// Room a window manager takes around a window (title bar, borders), which the frame of a
// window not yet shown does not include.
constexpr int kFrameAllowance = 40;

// The least height the window's content takes at its width, word-wrapped texts included.
int neededHeight(const QWidget& window) {
    const QLayout* layout = window.layout();
    if (!layout) {
        return 0;
    }
    int height = layout->minimumSize().height();
    if (layout->hasHeightForWidth()) {
        height = std::max(height, layout->totalHeightForWidth(window.width()));
    }
    return height;
}

class Keeper final : public QObject {
  public:
    Keeper(QWidget* window, QWidget* anchor) : QObject(window), window_(window), anchor_(anchor) {
        setObjectName(QString::fromLatin1(kName));
        window->installEventFilter(this);
        // A window that grows twice in quick succession after it is shown can be left where
        // the window manager last put it while Qt believes it moved: once its size has settled,
        // its place is asked for again, whatever Qt believes.
        settle_.setSingleShot(true);
        settle_.setInterval(kSettleMs);
        connect(&settle_, &QTimer::timeout, this, [this] {
            if (!window_->isVisible()) {
                return;
            }
            place(false);
            if (QWindow* handle = window_->windowHandle()) {
                handle->setFramePosition(window_->frameGeometry().topLeft());
            }
        });
    }
    static constexpr const char* kName = "moravelaScreenFit";
    void setAnchor(QWidget* anchor) { anchor_ = anchor; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && !placing_ &&
            (event->type() == QEvent::Show || event->type() == QEvent::Resize)) {
            place(event->type() == QEvent::Show);
            settle_.start();
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    QScreen* screen() const {
        if (anchor_ && anchor_->screen()) {
            return anchor_->screen();
        }
        return window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    }

    void place(bool opening) {
        QScreen* shown = screen();
        if (!shown) {
            return;
        }
        placing_ = true;
        const QRect available = shown->availableGeometry();
        const QSize room(available.width(), available.height() - kFrameAllowance);
        // Content that cannot shrink to the room would be cut at the bottom, and with it the
        // buttons: it scrolls inside instead. Sheets that show one screen at a time build their
        // column afresh and bound their own scroll areas, so they are left as they are.
        const bool wrapped = !dynamic_cast<PhaseSheet*>(window_) &&
                             !window_->findChild<QScrollArea*>(QString::fromLatin1(kScrollName),
                                                               Qt::FindDirectChildrenOnly) &&
                             neededHeight(*window_) > room.height() && scrollInside(window_);
        if (wrapped) {
            // The window's least size follows its layout, which only learns of the scroll
            // area when activated.
            window_->layout()->activate();
        }
        window_->setMaximumSize(room.expandedTo(window_->minimumSize()).boundedTo(room));
        const QSize size = window_->size().boundedTo(room);
        const QRect anchor = anchor_ ? anchor_->window()->frameGeometry() : QRect();
        const QRect target = placement(size, opening ? anchor : window_->geometry(), available);
        if (size != window_->size()) {
            window_->resize(size);
        }
        // When it opens it goes over its anchor; afterwards it only moves to stay inside.
        if (opening || !available.contains(window_->geometry())) {
            window_->move(opening ? target.topLeft() : inside(window_->geometry(), available));
        }
        if (wrapped) {
            // Lay the rows out again at the bounded size, the scroll area in their place.
            window_->layout()->invalidate();
            window_->layout()->activate();
        }
        placing_ = false;
    }

    static QPoint inside(const QRect& frame, const QRect& available) {
        const int x = std::clamp(frame.x(), available.left(),
                                 std::max(available.left(), available.right() + 1 - frame.width()));
        const int y = std::clamp(frame.y(), available.top() + kFrameAllowance / 2,
                                 std::max(available.top(), available.bottom() + 1 - frame.height() -
                                                               kFrameAllowance / 2));
        return {x, y};
    }

    QWidget* window_;
    QPointer<QWidget> anchor_;
    bool placing_ = false;
    static constexpr int kSettleMs = 150;
    QTimer settle_;
};

// Whether a row of the layout holds a button: the row that has to stay in view.
bool holdsButtons(QLayoutItem* item) {
    if (QWidget* widget = item->widget()) {
        return qobject_cast<QAbstractButton*>(widget) || qobject_cast<QDialogButtonBox*>(widget) ||
               widget->findChild<QAbstractButton*>() != nullptr;
    }
    if (QLayout* layout = item->layout()) {
        for (int i = 0; i < layout->count(); ++i) {
            if (holdsButtons(layout->itemAt(i))) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

QScrollArea* scrollInside(QWidget* window) {
    if (!window) {
        return nullptr;
    }
    if (auto* made = window->findChild<QScrollArea*>(QString::fromLatin1(kScrollName),
                                                     Qt::FindDirectChildrenOnly)) {
        return made;
    }
    auto* top = qobject_cast<QBoxLayout*>(window->layout());
    if (!top || top->direction() != QBoxLayout::TopToBottom) {
        return nullptr;
    }
    int buttons = top->count() - 1;
    while (buttons >= 0 && top->itemAt(buttons)->spacerItem()) {
        --buttons;
    }
    if (buttons <= 0 || !holdsButtons(top->itemAt(buttons))) {
        return nullptr;
    }
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("moravelaScreenFitContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(top->spacing());
    // Each row moves with its stretch; a nested layout takes its widgets along.
    for (int i = 0; i < buttons; ++i) {
        const int stretch = top->stretch(0);
        QLayoutItem* item = top->takeAt(0);
        if (QWidget* widget = item->widget()) {
            column->addWidget(widget, stretch, item->alignment());
            delete item;
        } else if (QLayout* layout = item->layout()) {
            column->addLayout(layout, stretch);
        } else {
            column->addItem(item);
        }
    }
    auto* scroll = new QScrollArea(window);
    scroll->setObjectName(QString::fromLatin1(kScrollName));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    top->insertWidget(0, scroll, 1);
    return scroll;
}

QRect placement(const QSize& size, const QRect& anchor, const QRect& available) {
    const QSize bounded = size.boundedTo(available.size());
    const QRect over = anchor.isEmpty() ? available : anchor;
    QRect frame(QPoint(), bounded);
    frame.moveCenter(over.center());
    const int x = std::clamp(frame.x(), available.left(),
                             std::max(available.left(), available.right() + 1 - frame.width()));
    const int y = std::clamp(frame.y(), available.top(),
                             std::max(available.top(), available.bottom() + 1 - frame.height()));
    frame.moveTopLeft({x, y});
    return frame;
}

void keep(QWidget* window, QWidget* anchor) {
    if (!window) {
        return;
    }
    // Asked again, it follows the anchor given last.
    if (QObject* kept = window->findChild<QObject*>(QString::fromLatin1(Keeper::kName),
                                                    Qt::FindDirectChildrenOnly)) {
        static_cast<Keeper*>(kept)->setAnchor(anchor);
        return;
    }
    new Keeper(window, anchor);
}

}  // namespace moravela::ScreenFit
