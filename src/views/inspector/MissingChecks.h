#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

#include "model/Models.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace moravela {

class CatalogStore;

// The missing files of one library that the user can mark as checked: lost for good, so they
// no longer keep the library from counting as archived. The marks are kept by VerifiedMissing,
// outside the library; nothing in the library changes. Every change of marks adds 1 to the
// store's marksVersion, so the table's badge and the check-up count again.
class MissingChecks final : public QWidget {
    Q_OBJECT
  public:
    static constexpr int shownRows = 50;

    MissingChecks(CatalogStore& store, const LibraryRecord& lib, QWidget* parent = nullptr);

    // The same library as the store holds it now; the selection stays as it is, even for
    // link paths that left the list.
    void update(const LibraryRecord& lib);
    // One mark per issue, each carrying what the editor recorded about the file when the
    // store's search found that record; then the selection is emptied.
    void mark(const QList<MediaIssue>& issues);
    // The marks of the selected link paths, or every mark of the library without a selection.
    void removeMarks();

    const QSet<QString>& selected() const { return selected_; }

    // ---- Parts, for tests ----
    int rowCount() const;
    QCheckBox* checkBox(int row) const;
    // The "Checked" label of a row; null when the row's file has no mark.
    QWidget* checkedLabel(int row) const;
    QPushButton* markSelectedButton() const { return markSelected_; }
    QPushButton* markAllButton() const { return markAll_; }
    QPushButton* unmarkButton() const { return unmark_; }
    QPushButton* deleteInFinalCutButton() const { return deleteInFinalCut_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    struct Row {
        QWidget* box;
        QCheckBox* check;
        QLabel* name;
        QWidget* checked;
        QString linkPath;
    };

    QList<MediaIssue> missing() const;
    Row& row(int index);
    void refresh();

    CatalogStore& store_;
    LibraryRecord lib_;
    QSet<QString> selected_;
    QLabel* title_;
    QVBoxLayout* rows_;
    QList<Row> rowWidgets_;
    QPushButton* markSelected_;
    QPushButton* markAll_;
    QPushButton* unmark_;
    QLabel* note_;
    QPushButton* deleteInFinalCut_;
};

}  // namespace moravela
