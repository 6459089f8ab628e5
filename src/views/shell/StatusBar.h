#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace moravela {

class CatalogStore;

// The one-line strip at the very bottom of both modes. While a scan runs it shows a busy
// indicator, the scan's message (shortened in the middle when it does not fit) and "Stop";
// otherwise it sums up the catalog (libraries, their size, what cleaning would reclaim, the
// automatic backups) with "Last scan" and how long ago on the right, once there was a scan.
class StatusBar final : public QWidget {
    Q_OBJECT
  public:
    explicit StatusBar(CatalogStore& store, QWidget* parent = nullptr);

    // The texts shown: the whole scan message (when idle, what the last run left for the
    // person to do, if anything), the catalog summary (empty while scanning) and the last-scan
    // text (empty while scanning or before the first scan).
    QString messageText() const;
    QString summaryText() const;
    QString lastScanText() const;
    QPushButton* stopButton() const { return stop_; }

    // The summary of the catalog as the bar words it, with the reclaimable bytes counted over
    // the kinds of the stored "defaultCleanKinds" text.
    static QString summary(const CatalogStore& store, const QString& defaultCleanKinds);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void update();
    void elideMessage();

    CatalogStore& store_;
    QProgressBar* busy_;
    QLabel* message_;
    QLabel* summary_;
    QLabel* lastScan_;
    QPushButton* stop_;
    QTimer* clock_;
    QString fullMessage_;
};

}  // namespace moravela
