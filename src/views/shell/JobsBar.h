#pragma once

#include <QList>
#include <QUuid>
#include <QWidget>

class QTimer;
class QVBoxLayout;

namespace moravela {

class CatalogStore;
class JobRow;

// The strip above the status bar that shows every running background job, detached or not:
// its progress, its byte rate (jobs counted in bytes), its time left and "Stop". With no job
// it is hidden and takes no room; while jobs run, a 0.5-second timer refreshes the counters,
// which nothing else announces.
class JobsBar final : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kTickMs = 500;

    explicit JobsBar(CatalogStore& store, QWidget* parent = nullptr);

    QList<JobRow*> rows() const { return rows_; }
    bool isTicking() const;
    // Reads every row's counters again (what the timer does).
    void refresh();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void rebuild();

    CatalogStore& store_;
    QVBoxLayout* column_;
    QTimer* tick_;
    QList<JobRow*> rows_;
};

}  // namespace moravela
