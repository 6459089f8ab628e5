#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "model/Models.h"
#include "model/StoreTypes.h"
#include "views/common/Brand.h"
#include "views/inspector/MediaSection.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace moravela {

class CatalogStore;
class MovedArchiveBanner;

// One clickable answer of "Where the rushes are": symbol, label, value and a chevron on a
// rounded tint. An enabled row takes the accent and the pointing hand under the pointer.
class PlaceRow final : public QAbstractButton {
    Q_OBJECT
  public:
    explicit PlaceRow(QWidget* parent = nullptr);

    void setRow(Symbol symbol, const QString& label, const QString& value, const QString& help,
                bool enabled, bool warning);

    QString label() const { return label_; }
    QString value() const { return value_; }
    bool warning() const { return warning_; }
    bool hovering() const { return hovering_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    // Room for the whole label, wrapped beside the value at that width.
    int heightForWidth(int width) const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    QColor accent() const;
    int valueWidth() const;
    int labelWidth(int width) const;

    Symbol symbol_ = Symbol::folder;
    QString label_;
    QString value_;
    bool warning_ = false;
    bool hovering_ = false;
};

// Where a library's rushes are: inside it, in its archive folder, linked from elsewhere, in
// Photos, copied elsewhere. Each answer opens its place; under them the archive move, the
// tidy into the archive and the Photos permission. It starts the store's counts when shown
// and whenever the library's record or its reachability changes, and otherwise only reads
// the store's cached results.
class RushPlacesRows final : public QWidget {
    Q_OBJECT
  public:
    // What a test replaces: the folder panel of the archive move, and the estimate of how
    // long moving bytes from one folder to another takes.
    struct Seams {
        std::function<std::optional<QString>(const QString& message)> chooseFolder;
        std::function<double(qint64 bytes, const QString& from, const QString& to)> seconds;
    };
    static Seams platformSeams();

    // inFlight holds the libraries whose operation started in the inspector still runs; the
    // moved-archive banner's relink joins it.
    RushPlacesRows(CatalogStore& store, const LibraryRecord& lib, bool online,
                   QWidget* parent = nullptr, Seams seams = platformSeams(),
                   MediaSection::InFlight inFlight = {});

    // The archive move: the store's look for Final Cut Pro, folder panel, estimate, warning
    // for a long one, then the store's job.
    void moveArchive();

    // The key under which the counts are asked for again: id, record signature, online.
    static QString refreshKey(const LibraryRecord& lib, bool online);

    // ---- Parts, for tests ----
    QProgressBar* titleSpinner() const { return titleSpinner_; }
    PlaceRow* libraryRow() const { return library_; }
    PlaceRow* archiveRow() const { return archive_; }
    PlaceRow* elsewhereRow() const { return elsewhere_; }
    PlaceRow* photosRow() const { return photos_; }
    PlaceRow* duplicatesRow() const { return duplicates_; }
    QWidget* photosAskBox() const { return photosAsk_; }
    QPushButton* allowAccessButton() const { return allow_; }
    QPushButton* moveButton() const { return move_; }
    QProgressBar* moveSpinner() const { return moveSpinner_; }
    QLabel* moveMessage() const { return moveMessage_; }
    QPushButton* tidyButton() const { return tidy_; }
    MovedArchiveBanner* banner() const { return banner_; }
    bool movingArchive() const { return movingArchive_; }
    bool checkingFinalCut() const { return checkingFinalCut_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void reload();
    void render();
    void runTasks();
    void setMoveMessage(const QString& text);
    // The folder panel and what follows, once Final Cut Pro was found closed.
    void chooseArchiveParent();
    void startMove(const QString& parent);
    void askPhotosAccess();

    CatalogStore& store_;
    LibraryRecord lib_;
    QString id_;
    bool online_ = false;
    Seams seams_;
    MediaSection::InFlight inFlight_;
    bool asking_ = false;
    bool movingArchive_ = false;
    bool measuring_ = false;
    // While the store looks for Final Cut Pro before the folder panel.
    bool checkingFinalCut_ = false;
    std::optional<QString> moveMessageText_;
    std::optional<QString> lastKey_;
    std::optional<bool> lastPhotosKey_;

    QLabel* title_;
    QProgressBar* titleSpinner_;
    QWidget* bannerSlot_;
    QPointer<MovedArchiveBanner> banner_;
    QString bannerFolder_;
    QLabel* hint_;
    PlaceRow* library_;
    PlaceRow* archive_;
    QWidget* moveGroup_;
    QPushButton* move_;
    QProgressBar* moveSpinner_;
    QLabel* moveMessage_;
    PlaceRow* elsewhere_;
    QWidget* tidyRow_;
    QPushButton* tidy_;
    PlaceRow* photos_;
    QWidget* photosAsk_;
    QLabel* photosAskLabel_;
    QPushButton* allow_;
    PlaceRow* duplicates_;
};

// An archive folder found at a new place: names it and offers to point the library there.
class MovedArchiveBanner final : public QWidget {
    Q_OBJECT
  public:
    // summary receives the relink's outcome line too, for the block that outlives the banner.
    // The relink runs while the library's id is in inFlight, which outlives the banner: a
    // banner made again for the same folder shows it busy and cannot start it twice.
    MovedArchiveBanner(CatalogStore& store, const QString& libraryID, const QString& folder,
                       std::function<void(const QString&)> summary, QWidget* parent = nullptr,
                       MediaSection::InFlight inFlight = {});

    void relink();
    // "Moved archive detected: <disk>/Moravela Archive/<folder name>". The banner shows
    // "Checking…" for the disk until the store named the disk that holds the folder.
    static QString headline(const QString& diskName, const QString& folder);
    // Shows the button and spinner as the in-flight set has them now.
    void refresh();

    // ---- Parts, for tests ----
    QLabel* headlineLabel() const { return headline_; }
    QPushButton* relinkButton() const { return relink_; }
    QProgressBar* spinner() const { return spinner_; }
    QLabel* messageLabel() const { return message_; }
    bool working() const { return inFlight_->ids.contains(id_); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    CatalogStore& store_;
    QString id_;
    QString folder_;
    std::function<void(const QString&)> summary_;
    MediaSection::InFlight inFlight_;
    QLabel* headline_;
    QPushButton* relink_;
    QProgressBar* spinner_;
    QLabel* message_;
};

}  // namespace moravela
