#pragma once

#include <QAbstractScrollArea>
#include <QHash>
#include <QVector>
#include <functional>

namespace moravela {

// A bordered list of rows of different heights, with alternating backgrounds, that builds only
// the rows on screen: a library may have thousands of media issues, and each row reads its
// candidates' files when drawn. A row that leaves the screen is dropped and built again when
// it comes back. Heights of rows not built yet are estimates; a built row gives its own.
class IssueList final : public QAbstractScrollArea {
    Q_OBJECT
  public:
    // Builds row index as a child of parent.
    using Builder = std::function<QWidget*(int index, QWidget* parent)>;
    // A row's height at a width, without building it.
    using Estimate = std::function<int(int index, int width)>;

    explicit IssueList(QWidget* parent = nullptr);

    // Shows count rows; the scroll position stays where it can.
    void setRows(int count, Builder build, Estimate estimate);
    // The rows built now (those on screen), by index.
    const QHash<int, QWidget*>& builtRows() const { return built_; }
    int rowCount() const { return int(heights_.size()); }
    // Scrolls until the row is on screen (tests, keyboard).
    void scrollToRow(int index);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;

  private:
    void place();
    void dropAll();
    int rowWidth() const;

    Builder build_;
    Estimate estimate_;
    QVector<int> heights_;
    QVector<bool> measured_;
    QHash<int, QWidget*> built_;
    bool placing_ = false;
};

}  // namespace moravela
