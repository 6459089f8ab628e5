#pragma once

#include <QAbstractButton>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <optional>

#include "engines/media/MediaMatcher.h"
#include "model/StoreTypes.h"
#include "store/relink/RelinkSheet.h"
#include "views/rushes/RushesParts.h"

class QLabel;

namespace moravela::RelinkParts {

using RushesParts::Paint;

// ---- Symbols by name, drawn by the shared set (symbolNamed); a name outside it draws nothing.
void paintSymbol(QPainter& painter, const QString& name, const QRectF& rect, const QColor& color);
// Whether a name is drawn.
bool hasSymbol(const QString& name);

// The symbol alone, size points square, its objectName the symbol's name.
class Icon final : public QWidget {
    Q_OBJECT
  public:
    Icon(const QString& name, int size, Paint paint, QWidget* parent = nullptr);
    const QString& name() const { return name_; }
    QColor color() const;
    QSize sizeHint() const override { return {size_, size_}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString name_;
    int size_;
    Paint paint_;
};

// A symbol and a wrapping text, both in the colour (the text label is named "lineText").
QWidget* iconLine(QWidget* parent, const QString& symbolName, const QString& text, Paint paint,
                  const QFont& font);

// ---- What a candidate row shows.

// The folder as a candidate row shows it, from the folder's path alone: on another disk
// (once written as the editor's machine writes it, "/Volumes/<disk>/<rest>") the part below
// the disk's root, without a leading "/" (the root itself gives ""); elsewhere the path with
// the home folder written "~".
QString shortFolder(const QString& folder);
// The same of a folder already written as the editor's machine writes it; reads nothing.
QString shortStoredFolder(const QString& stored);

enum class Badge { identical, differentSize, probable };
// How well the candidate at path, with these facts, matches what Final Cut Pro recorded: with
// a recorded size, "identical" only for a candidate the evaluation proved that still has that
// size, "different size" for another size (or one that cannot be read), else "probable";
// without a recorded size always "probable", even for candidates identical to each other. The
// badge never says more than the match's status and the tick.
Badge badge(const std::optional<MediaMatch>& match, const QString& path, const FileFacts& facts);
QString badgeText(Badge badge);
Paint badgeColor(Badge badge);

// ---- Durations of candidate videos.

// The durations loaded so far, by path, for the whole run of the application. A probe blocks
// the thread it runs on (up to the media layer's wait limit), so it runs on a small pool of
// its own and the answer comes back to the main thread; a path is probed once at a time.
// Only videos are probed; a failed or late probe leaves nothing and is tried again at the next
// request. Main thread only, except the probes themselves.
class DurationCache final : public QObject {
    Q_OBJECT
  public:
    static DurationCache& shared();

    std::optional<double> value(const QString& path) const;
    // Starts loading the duration of the video at path unless it is known or loading now.
    void request(const QString& path);
    // Forgets every value; waits for the probes running now (tests).
    void clear();
    // Waits until no probe runs (tests, before a fake media layer goes away).
    void waitForProbes();

  Q_SIGNALS:
    // A duration was stored.
    void loaded(const QString& path);

  private:
    DurationCache();
    QHash<QString, double> values_;
    QSet<QString> loading_;
    QThreadPool pool_;
};

// One candidate file of a missing file: the selection mark, the disk with the badge, the
// folder, and the size, date and duration. The whole row is a button; a click picks the file.
// It is drawn by hand, and no child widget is built per row. Given what the relink sheet's state
// holds of the file (its place), it shows that and reads nothing; without, the file's size and
// dates are read from the disk each time the row is drawn, so they follow changes there.
class CandidateRow final : public QAbstractButton {
    Q_OBJECT
  public:
    CandidateRow(const QString& path, std::optional<MediaMatch> match, bool selected,
                 QWidget* parent = nullptr);
    CandidateRow(const QString& path, std::optional<MediaMatch> match, bool selected,
                 const RelinkSheet::CandidatePlace& place, QWidget* parent = nullptr);

    const QString& path() const { return path_; }
    bool isSelected() const { return selected_; }
    std::optional<double> duration() const { return duration_; }

    // What the row shows now, as it would draw it.
    QString diskText() const;
    QString folderText() const;
    QString detailsText() const;
    Badge currentBadge() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

  private:
    CandidateRow(const QString& path, std::optional<MediaMatch> match, bool selected,
                 std::optional<RelinkSheet::CandidatePlace> place, QWidget* parent);

    struct Facts {
        FileFacts file;
        QString details;
        QString sizeHelp;
    };
    Facts facts() const;
    int lineHeight() const;
    QRect lineRect(int line) const;

    QString path_;
    std::optional<MediaMatch> match_;
    bool selected_;
    std::optional<double> duration_;
    QString disk_;
    // What the sheet's state holds of the file; none for a row that reads the disk itself.
    std::optional<RelinkSheet::CandidatePlace> place_;
};

}  // namespace moravela::RelinkParts
