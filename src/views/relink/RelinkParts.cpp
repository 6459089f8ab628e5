/*
 * Draws the candidate files of a missing file as hand-painted rows, and provides the symbols,
 * shortened folders, match badges and video durations they show. A CandidateRow takes size, dates
 * and folder from the place it was given, or reads the file itself, and rates them against the
 * match with badge(). Durations come from one shared DurationCache: a row asks for an unknown one
 * when it is built and repaints when the loaded signal names its path. The probes run on pool
 * threads, but the cache's containers are touched only on the cache's own thread.
 */
#include "views/relink/RelinkParts.h"

#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolTip>
#include <cmath>

#include "engines/archive/ArchivePlaces.h"
#include "engines/media/MediaDuration.h"
#include "model/Formatting.h"
#include "model/Localization.h"
#include "model/Models.h"
#include "model/RushModel.h"
#include "views/common/Brand.h"
#include "views/common/SheetParts.h"

namespace moravela::RelinkParts {

namespace {

// These measures feed lineRect(), sizeHint() and the painting alike. With a line height of 16, a
// row is 2*6 + 3*16 + 2*2 = 64 high.
constexpr int kPadding = 6;
constexpr int kMarkSize = 14;
constexpr int kGap = 8;
constexpr int kLineSpacing = 2;
// Probes at the same time: each may hold its thread up to the media layer's wait limit.
constexpr int kProbeThreads = 2;

QFont semibold(QFont font) {
    font.setWeight(QFont::DemiBold);
    return font;
}

}  // namespace

bool hasSymbol(const QString& name) {
    return symbolNamed(name).has_value();
}

void paintSymbol(QPainter& painter, const QString& name, const QRectF& rect, const QColor& color) {
    if (const std::optional<Symbol> symbol = symbolNamed(name)) {
        moravela::paintSymbol(painter, *symbol, rect, color);
    }
}

Icon::Icon(const QString& name, int size, Paint paint, QWidget* parent)
    : QWidget(parent), name_(name), size_(size), paint_(std::move(paint)) {
    setObjectName(name);
    // Fixed, so a layout can neither stretch nor squeeze the symbol.
    setFixedSize(size, size);
}

// The colour is worked out from the palette at each call, so a palette change shows at the next
// paint. Without a paint function the normal text colour is used.
QColor Icon::color() const {
    return paint_ ? paint_(palette()) : palette().color(QPalette::WindowText);
}

void Icon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintSymbol(painter, name_, QRectF(rect()), color());
}

QWidget* iconLine(QWidget* parent, const QString& symbolName, const QString& text, Paint paint,
                  const QFont& font) {
    auto* line = new QWidget(parent);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // Two pixels smaller than a text line and aligned to the top, so the symbol stays beside the
    // first line when the text wraps.
    row->addWidget(new Icon(symbolName, QFontMetrics(font).height() - 2, paint, line), 0,
                   Qt::AlignTop);
    QLabel* words = RushesParts::label(line, text, font, paint);
    words->setObjectName(QStringLiteral("lineText"));
    words->setWordWrap(true);
    row->addWidget(words, 1);
    return line;
}

// ---- Folder and badge ----------------------------------------------------------------------

QString shortFolder(const QString& folder) {
    return shortStoredFolder(RelinkSheet::storedFolder(folder));
}

// "/Volumes/Disk/A/B" splits into four pieces, loses the first two and gives "A/B";
// "/Volumes/Disk" gives "". The bound in the erase covers "/Volumes/" alone, which has a single
// piece.
QString shortStoredFolder(const QString& path) {
    if (path.startsWith(QLatin1String("/Volumes/"))) {
        QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        pieces.erase(pieces.begin(), pieces.begin() + std::min<qsizetype>(2, pieces.size()));
        return pieces.join(QLatin1Char('/'));
    }
    const QString home = QDir::homePath();
    // The slash after the home folder keeps a sibling out: with home "/home/me", "/home/me/Movies"
    // becomes "~/Movies" while "/home/me2" stays whole. A home of "/" is not shortened.
    if (home.size() > 1 && (path == home || path.startsWith(home + QLatin1Char('/')))) {
        return QLatin1Char('~') + path.mid(home.size());
    }
    return path;
}

Badge badge(const std::optional<MediaMatch>& match, const QString& path, const FileFacts& facts) {
    if (match && match->original && match->original->size) {
        // The size is compared before the proof, so a file proven earlier loses "identical" once
        // its size changes. With 1000 bytes recorded, a file of 999 bytes is a different size even
        // if its path is in proven.
        if (!facts.size || *facts.size != *match->original->size) {
            return Badge::differentSize;
        }
        return match->proven.contains(path) ? Badge::identical : Badge::probable;
    }
    return Badge::probable;
}

QString badgeText(Badge badge) {
    switch (badge) {
        case Badge::identical:
            return moravela::tr("Identical");
        case Badge::differentSize:
            return moravela::tr("Different size");
        case Badge::probable:
            return moravela::tr("Probable");
    }
    return {};
}

Paint badgeColor(Badge badge) {
    switch (badge) {
        case Badge::identical:
            return RushesParts::green();
        case Badge::differentSize:
            return RushesParts::orange();
        case Badge::probable:
            break;
    }
    return RushesParts::secondary();
}

// ---- Durations -----------------------------------------------------------------------------

DurationCache& DurationCache::shared() {
    // Never destroyed: a probe may still run when the application ends.
    static DurationCache* cache = new DurationCache;
    return *cache;
}

// The limit applies to this pool alone, so slow probes do not take threads from Qt's global pool.
DurationCache::DurationCache() {
    pool_.setMaxThreadCount(kProbeThreads);
}

// No value means not known yet: never requested, still loading, or failed.
std::optional<double> DurationCache::value(const QString& path) const {
    const auto it = values_.constFind(path);
    return it == values_.constEnd() ? std::nullopt : std::optional<double>(*it);
}

// The kind is judged by the file name alone, the part after the last slash. Without a slash
// lastIndexOf gives -1, and adding 1 takes the whole text.
void DurationCache::request(const QString& path) {
    if (values_.contains(path) || loading_.contains(path) ||
        rushKindOf(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1)) != RushKind::video) {
        return;
    }
    // Marked before the probe starts, so a second row asking for the same path adds no second
    // probe.
    loading_.insert(path);
    QPointer<DurationCache> self(this);
    pool_.start([self, path] {
        const std::optional<double> seconds = MediaDuration::seconds(path);
        if (!self) {
            return;
        }
        // Queued to the cache's thread, because the containers have no lock. The pointer is tested
        // again there, as the cache could go away between posting and delivery.
        QMetaObject::invokeMethod(
            self.data(),
            [self, path, seconds] {
                if (!self) {
                    return;
                }
                // Removed after a failure too, otherwise the path would count as loading and later
                // requests would be ignored.
                self->loading_.remove(path);
                if (seconds) {
                    // Stored before the signal, so a slot can read the duration with value() right
                    // away.
                    self->values_.insert(path, *seconds);
                    Q_EMIT self->loaded(path);
                }
            },
            Qt::QueuedConnection);
    });
}

void DurationCache::clear() {
    // Must come before the clearing: an answer arriving afterwards would put an old value back.
    waitForProbes();
    values_.clear();
    loading_.clear();
}

void DurationCache::waitForProbes() {
    // When the pool is done its answers may still wait as queued events; processing events
    // delivers them, so loading_ and values_ are up to date on return.
    pool_.waitForDone();
    QCoreApplication::processEvents();
}

// ---- Candidate row -------------------------------------------------------------------------

CandidateRow::CandidateRow(const QString& path, std::optional<MediaMatch> match, bool selected,
                           QWidget* parent)
    : CandidateRow(path, std::move(match), selected, std::nullopt, parent) {}

CandidateRow::CandidateRow(const QString& path, std::optional<MediaMatch> match, bool selected,
                           const RelinkSheet::CandidatePlace& place, QWidget* parent)
    : CandidateRow(path, std::move(match), selected, std::optional(place), parent) {}

// Both public constructors end here. The members are initialised in the order the class declares
// them, so disk_ reads place before place_ moves it away; swapping the two declarations would
// break that.
CandidateRow::CandidateRow(const QString& path, std::optional<MediaMatch> match, bool selected,
                           std::optional<RelinkSheet::CandidatePlace> place, QWidget* parent)
    : QAbstractButton(parent),
      path_(path),
      match_(std::move(match)),
      selected_(selected),
      duration_(DurationCache::shared().value(path)),
      disk_(place ? place->disk : ArchivePlaces::volumeName(path)),
      place_(std::move(place)) {
    setObjectName(QStringLiteral("candidateRow"));
    setText(path);
    setFont(Brand::calloutFont());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(path);
    // The signal is sent for any path, hence the comparison. With the row as context the
    // connection ends when the row is destroyed. A file that is no video, or whose probe fails,
    // sends nothing, and the row stays without a duration.
    if (!duration_) {
        connect(&DurationCache::shared(), &DurationCache::loaded, this,
                [this](const QString& loaded) {
                    if (loaded == path_) {
                        duration_ = DurationCache::shared().value(path_);
                        update();
                    }
                });
        DurationCache::shared().request(path_);
    }
}

// Without a place the file's facts are read at each call, so a caller needing several of them
// should keep the result. Facts that are missing are left out of the details line.
CandidateRow::Facts CandidateRow::facts() const {
    Facts result;
    result.file = place_ ? place_->file : FileFacts(path_);
    QStringList parts;
    if (result.file.size) {
        parts << byteCountText(*result.file.size);
        result.sizeHelp = trf("%@ bytes", QString::number(*result.file.size));
    }
    // The modification date wins; the creation date stands in only when there is none.
    if (const std::optional<QDateTime>& date =
            result.file.modified ? result.file.modified : result.file.created) {
        parts << QStringLiteral("· ") + formatDate(*date, true);
    }
    if (duration_) {
        parts << QStringLiteral("· ") + formatDuration(*duration_);
    }
    result.details = parts.join(QLatin1Char(' '));
    return result;
}

QString CandidateRow::diskText() const {
    return disk_;
}

QString CandidateRow::folderText() const {
    // The place's folder is already in stored form, so it skips the conversion that shortFolder()
    // makes.
    if (place_) {
        return shortStoredFolder(place_->folder);
    }
    const qsizetype slash = path_.lastIndexOf(QLatin1Char('/'));
    // "/a/b.mov" has its last slash at 2 and gives "/a". A slash at 0, as in "/b.mov", or none at
    // all gives "/".
    return shortFolder(slash <= 0 ? QStringLiteral("/") : path_.left(slash));
}

QString CandidateRow::detailsText() const {
    return facts().details;
}

Badge CandidateRow::currentBadge() const {
    return badge(match_, path_, place_ ? place_->file : FileFacts(path_));
}

int CandidateRow::lineHeight() const {
    return QFontMetrics(font()).height();
}

QRect CandidateRow::lineRect(int line) const {
    const int left = kPadding + kMarkSize + kGap;
    const int top = kPadding + line * (lineHeight() + kLineSpacing);
    return {left, top, std::max(0, width() - left - kPadding), lineHeight()};
}

QSize CandidateRow::sizeHint() const {
    return {360, 2 * kPadding + 3 * lineHeight() + 2 * kLineSpacing};
}

// The width may shrink, since the texts are elided, but the three lines need their full height.
QSize CandidateRow::minimumSizeHint() const {
    return {120, sizeHint().height()};
}

void CandidateRow::paintEvent(QPaintEvent*) {
    // Taken once for the whole paint, so the badge and the details line describe the same reading
    // of the file.
    const Facts now = facts();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    if (selected_) {
        QColor fill = Brand::blue();
        fill.setAlphaF(0.08);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    if (hasFocus()) {
        QColor focus = Brand::blue();
        focus.setAlphaF(0.5);
        painter.setPen(QPen(focus, 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
    // Centres the mark on the first line, not on the row: with a line height of 16 it starts at 6
    // + 1 = 7.
    const int markTop = kPadding + (lineHeight() - kMarkSize) / 2;
    paintSymbol(painter,
                selected_ ? QStringLiteral("largecircle.fill.circle") : QStringLiteral("circle"),
                QRectF(kPadding, markTop, kMarkSize, kMarkSize),
                selected_ ? Brand::blue() : SystemColors::secondary(pal));

    // Disk name, semibold, then the badge.
    const QRect first = lineRect(0);
    const QFont bold = semibold(font());
    painter.setFont(bold);
    painter.setPen(pal.color(QPalette::WindowText));
    const QFontMetrics boldMetrics(bold);
    // The name gets at most half of the line, which leaves room for the badge after it.
    const QString disk = boldMetrics.elidedText(disk_, Qt::ElideMiddle, first.width() / 2);
    painter.drawText(first, Qt::AlignLeft | Qt::AlignVCenter, disk);
    const Badge rating = badge(match_, path_, now.file);
    QFont tagFont = semibold(Brand::captionFont());
    // One point below the caption font but not under 7. A font sized in pixels reports -1 here and
    // so also gets 7.
    tagFont.setPointSizeF(std::max(7.0, tagFont.pointSizeF() - 1));
    const QFontMetrics tagMetrics(tagFont);
    const QString tag = badgeText(rating);
    const QColor tone = badgeColor(rating)(pal);
    // Starts 6 pixels after the name as elided, not as stored. The 12 extra pixels leave 6 on
    // either side of the centred tag.
    const QRectF capsule(first.left() + boldMetrics.horizontalAdvance(disk) + 6,
                         first.center().y() - (tagMetrics.height() + 2) / 2.0,
                         tagMetrics.horizontalAdvance(tag) + 12, tagMetrics.height() + 2);
    QColor capsuleFill = tone;
    capsuleFill.setAlphaF(0.15);
    painter.setPen(Qt::NoPen);
    painter.setBrush(capsuleFill);
    painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    painter.setFont(tagFont);
    painter.setPen(tone);
    painter.drawText(capsule, Qt::AlignCenter, tag);

    // Folder, then the facts, in the secondary colour.
    painter.setFont(font());
    painter.setPen(SystemColors::secondary(pal));
    const QFontMetrics metrics(font());
    const QRect second = lineRect(1);
    // Elided in the middle, so both the start of the path and the last folder stay readable; the
    // details below lose their end first, which keeps the size in view.
    painter.drawText(second, Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(folderText(), Qt::ElideMiddle, second.width()));
    const QRect third = lineRect(2);
    painter.drawText(third, Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(now.details, Qt::ElideRight, third.width()));
}

// Tooltips depend on the line under the pointer, using the same lineRect() as the painting: the
// folder line gives the full path, the size gives its exact bytes.
bool CandidateRow::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        QString text;
        if (lineRect(1).contains(help->pos())) {
            text = path_;
        } else if (lineRect(2).contains(help->pos())) {
            const Facts now = facts();
            // The size is the first part of the details, so its own text width tells where it
            // ends. Without a size the width is 0 and no position on the line matches.
            const int sizeWidth =
                now.file.size ? fontMetrics().horizontalAdvance(byteCountText(*now.file.size)) : 0;
            if (help->pos().x() < lineRect(2).left() + sizeWidth) {
                text = now.sizeHelp;
            }
        }
        if (text.isEmpty()) {
            QToolTip::hideText();
            // Ignored, so that Qt can offer the tooltip to the parent widget.
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), text, this);
        }
        return true;
    }
    return QAbstractButton::event(event);
}

}  // namespace moravela::RelinkParts
