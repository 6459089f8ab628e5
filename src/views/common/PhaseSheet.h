#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>

class QHBoxLayout;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace moravela {

// A sheet window that shows one screen at a time, the one of its state's phase, and builds it
// again from the state whenever that changes; it keeps no state of its own beyond its widgets.
// The work it starts may outlive it ("Continue in Background") and never reaches back into it.
//
// Return and Escape are decided per screen by the sheet rather than by QDialog, which would
// close on Escape everywhere; every other key goes to QDialog.
class PhaseSheet : public QDialog {
  public:
    // The page of the current screen (every label below it can be searched by text).
    QWidget* page() const { return page_; }

    // Reads the running work's progress into the screen shown now; called every tick while a
    // screen shows progress.
    virtual void tick() = 0;

  protected:
    PhaseSheet(QWidget* parent, int padding, int tickMilliseconds);

    enum class Key { enter, escape };
    // What Return or Escape does on the screen shown now.
    virtual void screenKey(Key key) = 0;
    // The first time the window is shown.
    virtual void firstShown() {}

    // Takes the current screen away: hidden at once and deleted later, since a control of it
    // may be the one whose signal brought the sheet here. The ticks stop.
    void dropScreen();
    // Shows page as the current screen, below whatever the column holds above it.
    void showScreen(QWidget* page, int stretch = 0);
    // Ticks now and every tick from now on, until the screen is dropped.
    void startTicking();

    struct BackgroundButtons {
        QPushButton* background;  // "Continue in Background"
        QPushButton* stop;
    };
    // The working screen's last row: that the window may be closed while the work goes on,
    // then "Continue in Background" and "Stop", which do what is given.
    BackgroundButtons addBackgroundRow(QVBoxLayout* column, QWidget* page,
                                       std::function<void()> background,
                                       std::function<void()> stop);

    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

    QVBoxLayout* column_;
    QPointer<QWidget> page_;

  private:
    QTimer* timer_;
    bool shown_ = false;
};

}  // namespace moravela
