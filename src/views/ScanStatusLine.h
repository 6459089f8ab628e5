#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace moravela {

class CatalogStore;

// The one-line strip at the bottom of the main window. While a scan runs it shows a busy
// indicator, the scan's message (shortened in the middle when it does not fit) and "Stop";
// otherwise "Last scan" and how long ago, once there was a scan, after what the last run left
// for the person to do (the store's scan notice), if anything.
class ScanStatusLine final : public QWidget {
    Q_OBJECT
  public:
    explicit ScanStatusLine(CatalogStore& store, QWidget* parent = nullptr);

    // The texts shown: the whole scan message (the scan notice when idle) and the last-scan
    // text (empty while scanning or before the first scan).
    QString messageText() const;
    QString lastScanText() const;
    QPushButton* stopButton() const { return stop_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void update();
    void elideMessage();

    CatalogStore& store_;
    QProgressBar* busy_;
    QLabel* message_;
    QLabel* lastScan_;
    QPushButton* stop_;
    QTimer* clock_;
    QString fullMessage_;
};

}  // namespace moravela
