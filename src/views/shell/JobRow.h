#pragma once

#include <QDateTime>
#include <QWidget>

#include "store/BackgroundJobs.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace moravela {

// One row of the jobs bar: a 120-pixel progress bar, the title, the current item, then on the
// right the byte rate, the time left and "Stop", which only raises the job's cancel flag: the
// worker stops before its next item and ends the job, which removes the row.
class JobRow final : public QWidget {
    Q_OBJECT
  public:
    explicit JobRow(const BackgroundJob& job, QWidget* parent = nullptr);

    const QUuid& jobID() const { return job_.id; }
    QProgressBar* progressBar() const { return bar_; }
    QString titleText() const;
    QString currentText() const;   // prefix and current item, whole
    QString rateText() const;      // empty when not shown
    QString timeLeftText() const;  // empty when not shown
    QPushButton* stopButton() const { return stop_; }

    // Reads the counters again, as of now.
    void refresh(const QDateTime& now = QDateTime::currentDateTimeUtc());

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void elide();

    BackgroundJob job_;
    QProgressBar* bar_;
    QLabel* title_;
    QLabel* current_;
    QLabel* rate_;
    QLabel* left_;
    QPushButton* stop_;
    QString fullCurrent_;
};

}  // namespace moravela
