/*
 * Keeps a window within the screen it is shown on. keep() hangs one Keeper on the window as an
 * event filter; on Show and Resize it limits the window to the available area less the frame
 * allowance, and moves it. On opening, placement() centres it over the anchor's window, or over
 * the screen without one; later, inside() shifts it just enough to fit.
 */
#include "views/ScreenFit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace moravela::ScreenFit {

namespace {

// Room a window manager takes around a window (title bar, borders), which the frame of a
// window not yet shown does not include.
constexpr int kFrameAllowance = 40;

// A child of the window it watches, so it is deleted with it. The anchor is held by a QPointer,
// because it may be deleted first; the screen is then taken from the window itself.
class Keeper final : public QObject {
  public:
    Keeper(QWidget* window, QWidget* anchor) : QObject(window), window_(window), anchor_(anchor) {
        setObjectName(QString::fromLatin1(kName));
        window->installEventFilter(this);
    }
    static constexpr const char* kName = "moravelaScreenFit";
    void setAnchor(QWidget* anchor) { anchor_ = anchor; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // placing_ stops the recursion: resize() inside place() sends another Resize to this same
        // filter.
        if (watched == window_ && !placing_ &&
            (event->type() == QEvent::Show || event->type() == QEvent::Resize)) {
            place(event->type() == QEvent::Show);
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
        placing_ = false;
    }

    // Leaves half the allowance above and below. With an available area from 0 to 1000 and a frame
    // 600 high, y stays between 20 and 380.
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
};

}  // namespace

QRect placement(const QSize& size, const QRect& anchor, const QRect& available) {
    const QSize bounded = size.boundedTo(available.size());
    const QRect over = anchor.isEmpty() ? available : anchor;
    QRect frame(QPoint(), bounded);
    frame.moveCenter(over.center());
    // QRect::right() is left + width - 1, hence the + 1. A 400 by 300 window centred over a 200 by
    // 100 anchor in the top left corner would begin outside the screen; it is put at the corner
    // instead.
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
        // The cast rests on the object name: no other direct child of the window may carry it.
        static_cast<Keeper*>(kept)->setAnchor(anchor);
        return;
    }
    // Nothing is placed yet: that waits for the window's next Show or Resize.
    new Keeper(window, anchor);
}

}  // namespace moravela::ScreenFit
