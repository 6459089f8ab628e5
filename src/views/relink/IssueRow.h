#pragma once

#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "model/Models.h"
#include "model/StoreTypes.h"
#include "store/relink/RelinkSheet.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace moravela {

namespace RelinkParts {
class CandidateRow;
}

// One media issue of the relink sheet's list: the check box and status symbol, the file's
// name, event and library, the folder it was in, then what the search found (the candidates,
// the Photos item) or what to do (connect the disk), and the buttons "Choose…" and "Show in
// Finder". It keeps no state: the sheet builds it again whenever what it shows changes.
class IssueRow final : public QWidget {
    Q_OBJECT
  public:
    struct Data {
        MediaIssue issue;
        QString libraryName;
        std::optional<MediaMatch> match;
        bool checked = false;
        bool searching = false;
    };
    struct Actions {
        std::function<void(bool on)> setChecked;
        // A candidate was clicked.
        std::function<void(const QString& path)> pick;
        // "Choose…": the open panel for a file of the user's own.
        std::function<void()> choose;
        // "Show in Finder" of the chosen file.
        std::function<void(const QString& path)> reveal;
        // What the sheet's state holds of a candidate's file; unset, each candidate row reads
        // its file itself.
        std::function<RelinkSheet::CandidatePlace(const QString& path)> place;
    };

    // Candidate rows shown before "and %d more".
    static constexpr int kCandidateRows = 8;

    IssueRow(Data data, Actions actions, QWidget* parent = nullptr);

    // The row's height at a width without building it (the list's estimate for rows off
    // screen).
    static int estimateHeight(const Data& data, int width);
    // "Final Cut recorded no size…" or "Final Cut expects: …", with the tooltip of the
    // recorded size.
    static QString expectedText(const std::optional<MediaMatch>& match);
    static QString expectedHelp(const std::optional<MediaMatch>& match);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    QCheckBox* checkBox() const { return check_; }
    QList<RelinkParts::CandidateRow*> candidateRows() const { return candidates_; }
    // The texts of the row's labels in order, for tests.
    QStringList texts() const;
    QString statusSymbol() const { return status_; }
    QString statusHelp() const { return statusHelp_; }
    QPushButton* chooseButton() const { return choose_; }
    QPushButton* showButton() const { return show_; }
    QWidget* photosBlock() const { return photos_; }

  private:
    QWidget* photoFound(const PhotoCandidate& photo, QWidget* parent);

    Data data_;
    Actions actions_;
    QCheckBox* check_ = nullptr;
    QString status_;
    QString statusHelp_;
    QList<RelinkParts::CandidateRow*> candidates_;
    QPushButton* choose_ = nullptr;
    QPushButton* show_ = nullptr;
    QWidget* photos_ = nullptr;
};

}  // namespace moravela
