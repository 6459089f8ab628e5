/*
 * Builds the widget for one media issue from the data and callbacks it is given, and can guess
 * that widget's height without building it. The constructor lays out a status column, a details
 * column and, for a missing file, a column of buttons; what the details show depends on whether
 * the file is missing, has candidates or was found in Photos. User actions go out through the
 * callbacks, each tested before use because it may be unset. estimateHeight follows the same
 * branches as the constructor, so a change to the layout in one needs the matching change in the
 * other.
 */
#include "views/relink/IssueRow.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "engines/scanning/LibraryAnalyzer.h"
#include "model/Localization.h"
#include "store/relink/RelinkSheet.h"
#include "views/common/Brand.h"
#include "views/common/SheetParts.h"
#include "views/relink/RelinkParts.h"

namespace moravela {

using RelinkParts::CandidateRow;
using RushesParts::Paint;

namespace {

constexpr int kVerticalPadding = 6;
constexpr int kSideMargin = 8;
constexpr int kDetailsSpacing = 4;

// "/Volumes/Disk/A.mov" gives "/Volumes/Disk". A file directly under the root, or a name without
// any slash, gives "/".
QString folderOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// Returns a function of the palette instead of a fixed colour, so the shade is worked out from the
// palette it is called with.
Paint red() {
    return [](const QPalette& p) { return SystemColors::red(p); };
}

QLabel* text(QWidget* parent, const QString& words, const QFont& font = {}, Paint paint = {},
             bool wrap = false) {
    QLabel* label = RushesParts::label(parent, words, font, std::move(paint));
    label->setWordWrap(wrap);
    return label;
}

QFont semibold(QFont font) {
    font.setWeight(QFont::DemiBold);
    return font;
}

// One recorded fact is enough. A true result also guarantees that match and its original are set,
// which expectedText and expectedHelp rely on when they dereference them.
bool hasRecordedFacts(const std::optional<MediaMatch>& match) {
    if (!match || !match->original) {
        return false;
    }
    const OriginalInfo& original = *match->original;
    return original.size || original.duration || original.created;
}

}  // namespace

QString IssueRow::expectedText(const std::optional<MediaMatch>& match) {
    if (!hasRecordedFacts(match)) {
        return moravela::tr(
            "Final Cut recorded no size for this file: the files found are compared with each "
            "other.");
    }
    return trf("Final Cut expects: %@", RelinkSheet::expectedParts(*match->original));
}

// The exact byte count, for the tooltip of the expected line: a size of 1200000 reads "1200000
// bytes". A file with only a duration or a date recorded has an expected line but an empty
// tooltip, which Qt does not show.
QString IssueRow::expectedHelp(const std::optional<MediaMatch>& match) {
    if (!hasRecordedFacts(match) || !match->original->size) {
        return {};
    }
    return trf("%@ bytes", QString::number(*match->original->size));
}

// The parameters are moved into the members, so the body reads data_ and actions_; data and
// actions are no longer usable here.
IssueRow::IssueRow(Data data, Actions actions, QWidget* parent)
    : QWidget(parent), data_(std::move(data)), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("issueRow"));
    const MediaIssue& issue = data_.issue;
    const std::optional<MediaMatch>& match = data_.match;
    const bool missing = issue.kind == MediaIssue::Kind::missing;
    const QFont callout = Brand::calloutFont();
    const int symbolSize = QFontMetrics(Brand::bodyFont()).height();

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kSideMargin, kVerticalPadding, kSideMargin, kVerticalPadding);
    row->setSpacing(10);

    // 1. Status.
    auto* status = new QHBoxLayout;
    status->setSpacing(6);
    if (missing) {
        check_ = new QCheckBox(this);
        check_->setObjectName(QStringLiteral("relinkCheck"));
        check_->setAccessibleName(issue.fileName);
        // Set before the signal is connected, so building a row does not report its initial state
        // as a change by the user.
        check_->setChecked(data_.checked);
        // Ticking needs something to relink to: a chosen file or a photo. While there is no match
        // yet, the box stays disabled.
        check_->setEnabled(match && (match->chosen || match->photo));
        connect(check_, &QCheckBox::toggled, this, [this](bool on) {
            if (actions_.setChecked) {
                actions_.setChecked(on);
            }
        });
        status->addWidget(check_, 0, Qt::AlignTop);
        Paint paint = red();
        // The red question mark is the starting point; only the check and verified statuses
        // replace it. Without a match it turns to the secondary colour while the search is
        // running.
        status_ = QStringLiteral("questionmark.circle.fill");
        statusHelp_ = moravela::tr("Not found");
        if (!match) {
            paint = data_.searching ? RushesParts::secondary() : red();
        } else if (match->status == MatchStatus::check) {
            status_ = QStringLiteral("exclamationmark.circle.fill");
            statusHelp_ = moravela::tr("To check");
            paint = RushesParts::orange();
        } else if (match->status == MatchStatus::verified) {
            status_ = QStringLiteral("checkmark.circle.fill");
            statusHelp_ = moravela::tr("Identical");
            paint = RushesParts::green();
        }
        auto* icon = new RelinkParts::Icon(status_, symbolSize, paint, this);
        icon->setToolTip(statusHelp_);
        status->addWidget(icon, 0, Qt::AlignTop);
    } else {
        status_ = QStringLiteral("bolt.horizontal.circle.fill");
        status->addWidget(new RelinkParts::Icon(status_, symbolSize, RushesParts::orange(), this),
                          0, Qt::AlignTop);
    }
    row->addLayout(status);

    // 2. Details.
    auto* details = new QVBoxLayout;
    details->setSpacing(kDetailsSpacing);
    details->addWidget(text(this, issue.fileName, semibold(Brand::bodyFont())));
    details->addWidget(text(this,
                            issue.eventName.isEmpty()
                                ? data_.libraryName
                                : issue.eventName + QStringLiteral(" · ") + data_.libraryName,
                            {}, RushesParts::secondary()));
    // The path may be long, so this line wraps and makes the row's height depend on its width.
    details->addWidget(text(this, trf("Was in %@", folderOf(issue.expectedPath)), {},
                            RushesParts::secondary(), true));
    // An empty list stands in for an absent match, so the last branch below, reached only with
    // candidates, can dereference match without testing it again.
    const QStringList candidates = match ? match->candidates : QStringList();
    if (!missing) {
        details->addWidget(
            text(this, trf("Connect disk %@", LibraryAnalyzer::diskLabel(issue.expectedPath)), {},
                 RushesParts::orange()));
    } else if (candidates.isEmpty() && match && match->photo) {
        photos_ = photoFound(*match->photo, this);
        details->addWidget(photos_);
    } else if (candidates.isEmpty()) {
        details->addWidget(
            text(this, data_.searching ? moravela::tr("Searching…") : moravela::tr("Not found"), {},
                 red()));
    } else {
        // The secondary colour marks the sentence saying that nothing was recorded; real expected
        // values keep the default text colour.
        QLabel* expected = text(this, expectedText(match), callout,
                                hasRecordedFacts(match) ? Paint{} : RushesParts::secondary(), true);
        expected->setObjectName(QStringLiteral("expectedLine"));
        expected->setToolTip(expectedHelp(match));
        details->addWidget(expected);
        // Alike among themselves, but nothing ties them to the original: not in the green that
        // means proven.
        if (match->candidatesIdentical) {
            details->addWidget(RelinkParts::iconLine(
                this, QStringLiteral("equal.circle.fill"),
                trf("The %d files found are identical.", int(candidates.size())),
                RushesParts::secondary(), callout));
        }
        auto* column = new QVBoxLayout;
        column->setSpacing(4);
        // Only the first kCandidateRows candidates get a widget, which bounds the row's height;
        // the others are just counted in the line below them.
        for (int i = 0; i < std::min<int>(kCandidateRows, int(candidates.size())); ++i) {
            const QString path = candidates.at(i);
            // When no file is chosen, the comparison with the empty optional is false for every
            // path, so no candidate is marked.
            auto* candidate = actions_.place
                                  ? new CandidateRow(path, match, match->chosen == path,
                                                     actions_.place(path), this)
                                  : new CandidateRow(path, match, match->chosen == path, this);
            // The path is captured by value because the click comes long after this loop variable
            // is gone.
            connect(candidate, &QAbstractButton::clicked, this, [this, path] {
                if (actions_.pick) {
                    actions_.pick(path);
                }
            });
            candidates_.push_back(candidate);
            column->addWidget(candidate);
        }
        if (candidates.size() > kCandidateRows) {
            QLabel* more = text(this, trf("and %d more", int(candidates.size()) - kCandidateRows),
                                Brand::captionFont(), RushesParts::secondary());
            more->setObjectName(QStringLiteral("andMore"));
            column->addWidget(more);
        }
        details->addLayout(column);
        // A chosen file takes precedence over the photo, so the Photos block is added under the
        // candidates only while none is chosen.
        if (!match->chosen && match->photo) {
            photos_ = photoFound(*match->photo, this);
            details->addWidget(photos_);
        }
    }
    // The stretch gives spare width to the details, leaving the status and the buttons at their
    // own size.
    row->addLayout(details, 1);

    // 3. and 4. Space, then the actions of a missing file.
    row->addSpacing(4);
    if (missing) {
        auto* buttons = new QVBoxLayout;
        buttons->setSpacing(6);
        choose_ = SheetParts::button(this, moravela::tr("Choose…"));
        choose_->setObjectName(QStringLiteral("chooseFile"));
        connect(choose_, &QPushButton::clicked, this, [this] {
            if (actions_.choose) {
                actions_.choose();
            }
        });
        buttons->addWidget(choose_, 0, Qt::AlignRight);
        if (match && match->chosen) {
            show_ = SheetParts::button(this, moravela::tr("Show in Finder"));
            show_->setObjectName(QStringLiteral("showChosen"));
            const QString chosen = *match->chosen;
            connect(show_, &QPushButton::clicked, this, [this, chosen] {
                if (actions_.reveal) {
                    actions_.reveal(chosen);
                }
            });
            buttons->addWidget(show_, 0, Qt::AlignRight);
        }
        // Takes up the remaining height so the buttons stay at the top of a tall row.
        buttons->addStretch(1);
        row->addLayout(buttons);
    }
}

// Compares the original with the photo in a two-line grid. Green is kept for an exact photo;
// otherwise the heading is orange and the photo's facts have the default colour.
QWidget* IssueRow::photoFound(const PhotoCandidate& photo, QWidget* parent) {
    const std::optional<MediaMatch>& match = data_.match;
    const QFont callout = Brand::calloutFont();
    auto* block = new QWidget(parent);
    block->setObjectName(QStringLiteral("photosBlock"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(RelinkParts::iconLine(
        block, QStringLiteral("photo.on.rectangle"), trf("Found in Photos: %@", photo.originalName),
        photo.exact ? RushesParts::green() : RushesParts::orange(), Brand::bodyFont()));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(2);
    // Without a match or an original, describe receives two empty values for the first line of the
    // grid.
    const std::optional<OriginalInfo> original = match ? match->original : std::nullopt;
    grid->addWidget(text(block, moravela::tr("Original"), callout, RushesParts::secondary()), 0, 0);
    grid->addWidget(text(block,
                         describe(original ? original->size : std::nullopt,
                                  original ? original->created : std::nullopt),
                         callout),
                    0, 1);
    grid->addWidget(text(block, moravela::tr("In Photos"), callout, RushesParts::secondary()), 1,
                    0);
    grid->addWidget(text(block, describe(photo.size, photo.created), callout,
                         photo.exact ? RushesParts::green() : Paint{}),
                    1, 1);
    grid->setColumnStretch(1, 1);
    column->addLayout(grid);
    // The export is announced only while no file is chosen. The test is needed here because the
    // constructor's branch for an empty candidate list calls this without looking at chosen.
    if (!match || !match->chosen) {
        column->addWidget(text(block,
                               moravela::tr("It will be exported from Photos into the library's "
                                            "folder in Moravela Archive, then relinked."),
                               Brand::captionFont(), RushesParts::secondary(), true));
    }
    return block;
}

// The layout's total height includes the row's margins, so the result can be used directly as the
// widget's height.
int IssueRow::heightForWidth(int width) const {
    return layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width)
                                         : layout()->totalSizeHint().height();
}

QSize IssueRow::sizeHint() const {
    return layout()->totalSizeHint();
}

// Works from font metrics and the data alone, so it is cheap enough to call for rows that have no
// widget. The result is approximate; a list that measures its built rows, as IssueList does,
// replaces it with the real height.
int IssueRow::estimateHeight(const Data& data, int width) {
    const int body = QFontMetrics(Brand::bodyFont()).height();
    const int callout = QFontMetrics(Brand::calloutFont()).height();
    const int caption = QFontMetrics(Brand::captionFont()).height();
    // The details column is what sets the height: roughly the width minus the status part
    // and the buttons.
    const int textWidth = std::max(200, width - 240);
    // Rounds up to whole lines: text 500 wide in a column of 360 gives (500 + 359) / 360 = 2
    // lines. Empty text still counts as one. The advance is taken in the body font even when the
    // line height passed in is the callout's.
    const auto lines = [&](const QString& words, int lineHeight) {
        const int advance = QFontMetrics(Brand::bodyFont()).horizontalAdvance(words);
        return lineHeight * std::max(1, (advance + textWidth - 1) / textWidth);
    };
    // The padding, the file name, the event and library line, and the two gaps that follow them.
    // With a body height of 16 this is 12 + 32 + 8 = 52, before the folder line is added.
    int height = 2 * kVerticalPadding + 2 * body + 2 * kDetailsSpacing;
    height += lines(trf("Was in %@", folderOf(data.issue.expectedPath)), body);
    const std::optional<MediaMatch>& match = data.match;
    const int photos = 2 * body + 2 * callout + caption + 3 * kDetailsSpacing;
    if (data.issue.kind == MediaIssue::Kind::offline) {
        return height + kDetailsSpacing + body;
    }
    const int candidates = match ? int(match->candidates.size()) : 0;
    if (candidates == 0) {
        // The Photos block, or the single line saying "Searching…" or "Not found".
        return height + kDetailsSpacing + (match && match->photo ? photos : body);
    }
    height += kDetailsSpacing + lines(expectedText(match), callout);
    if (match->candidatesIdentical) {
        height += kDetailsSpacing + callout;
    }
    const int shown = std::min(kCandidateRows, candidates);
    // With a callout height of 15 and two rows shown, each takes 12 + 45 + 4 = 61, so this adds 4
    // + 122 + 4 = 130. At least one row is shown here because zero candidates returned above.
    height += kDetailsSpacing + shown * (12 + 3 * callout + 4) + (shown - 1) * 4;
    if (candidates > kCandidateRows) {
        height += 4 + caption;
    }
    if (!match->chosen && match->photo) {
        height += kDetailsSpacing + photos;
    }
    return height;
}

// The search goes through nested widgets too, so labels in the Photos block are included. Captions
// of the check box and the buttons are not, as those are not labels.
QStringList IssueRow::texts() const {
    QStringList result;
    for (QLabel* label : findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) {
            result << label->text();
        }
    }
    return result;
}

}  // namespace moravela
