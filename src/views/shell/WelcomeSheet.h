#pragma once

#include <QDialog>
#include <functional>

class QPushButton;

namespace moravela {

// The first-launch introduction: what the application is for, the four steps, how the
// check-up treats files and where the advanced mode is. It has no way to close itself: its
// one button hands control back to the presenter.
class WelcomeSheet final : public QDialog {
    Q_OBJECT
  public:
    WelcomeSheet(std::function<void()> onClose, QWidget* parent = nullptr);

    QPushButton* startButton() const { return start_; }

    // Shows the sheet over window while "welcomeShown" is not set; "Get Started" stores it
    // and closes the sheet. Null when the welcome was shown before.
    static WelcomeSheet* presentIfNeeded(QWidget* window);

  protected:
    // Escape leaves the sheet open: only "Get Started" marks the welcome as seen.
    void reject() override {}

  private:
    std::function<void()> onClose_;
    QPushButton* start_;
};

}  // namespace moravela
