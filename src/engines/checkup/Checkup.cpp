/*
 * Judges how much upkeep a library needs and turns the verdict into text, advice and buttons.
 * backupsByOwner groups the backups once for all libraries; checkup then combines one library's
 * record, its group and its duplicate figures into a LibraryCheckup. The state, text and space
 * methods work from those fields alone, and the extra backup methods rely on checkup having sorted
 * the backups newest first. recommended and toWorkOnOrder rank the items by spaceToFree, while
 * StepActions describes the sheets that would do the work.
 */
#include "engines/checkup/Checkup.h"

#include <algorithm>
#include <utility>

#include "model/Formatting.h"
#include "model/Localization.h"

namespace moravela {

namespace {

// Generated files below this size are not worth a step of their own.
constexpr qint64 kCleanThreshold = 99'999'999;

}  // namespace

// nextStep takes the first step to do in this list, so its order is the order of the advice.
const QList<CheckupStep>& allCheckupSteps() {
    static const QList<CheckupStep> steps = {CheckupStep::clean, CheckupStep::gather,
                                             CheckupStep::lighten, CheckupStep::duplicates};
    return steps;
}

// The bounds must follow the enum: a number cast from outside them would match no case in the
// switches below.
std::optional<CheckupStep> checkupStepFromRaw(int raw) {
    if (raw < 1 || raw > 4) {
        return std::nullopt;
    }
    return static_cast<CheckupStep>(raw);
}

QString checkupStepTitle(CheckupStep step) {
    switch (step) {
        case CheckupStep::clean:
            return QStringLiteral("Clean");
        case CheckupStep::gather:
            return QStringLiteral("Find & Gather");
        case CheckupStep::lighten:
            return QStringLiteral("Lighten");
        case CheckupStep::duplicates:
            return QStringLiteral("Duplicates");
    }
    return {};
}

// Index 0 is the newest backup and is held back: three backups give the last two, one or none
// gives an empty list.
QList<LibraryRecord> LibraryCheckup::extraBackups() const {
    return backups.size() < 2 ? QList<LibraryRecord>{} : backups.mid(1);
}

int LibraryCheckup::extraBackupCount() const {
    // The sizes are signed, so an empty list gives -1 before the clamp brings it to 0.
    return static_cast<int>(std::max<qsizetype>(0, backups.size() - 1));
}

qint64 LibraryCheckup::extraBackupBytes() const {
    // Summed in place: the home list asks it of every library at every drawing, and a copy of
    // the backup records each time shows with thousands of libraries.
    qint64 sum = 0;
    // Starts at 1 to leave out the newest backup, as extraBackups does.
    for (qsizetype i = 1; i < backups.size(); ++i) {
        sum += backups[i].totalSize;
    }
    return sum;
}

// Generated files count here even when they are too small to make the clean step one to do.
// Duplicates not searched yet add nothing, so the sum can grow once a search has finished.
qint64 LibraryCheckup::spaceToFree() const {
    return reclaimable + insideBytes + extraBackupBytes() +
           (duplicates ? duplicates->extraBytes : qint64{0});
}

StepState LibraryCheckup::state(CheckupStep step) const {
    switch (step) {
        case CheckupStep::clean:
            // 100,000,000 bytes is the first size to do; 99,999,999 is still done.
            return reclaimable > kCleanThreshold ? StepState::todo : StepState::done;
        case CheckupStep::gather:
            // Missing media make the step to do even before the archive links are counted.
            if (missing > 0 || (elsewhere && *elsewhere > 0)) {
                return StepState::todo;
            }
            // Reached with nothing missing and no rush known to be elsewhere. Without a count the
            // step stays unknown rather than done.
            return elsewhere ? StepState::done : StepState::unknown;
        case CheckupStep::lighten:
            // Two backups are needed because the newest is kept; this is the same limit as in
            // extraBackups.
            return inside > 0 || backups.size() >= 2 ? StepState::todo : StepState::done;
        case CheckupStep::duplicates:
            if (!duplicates) {
                return StepState::unknown;
            }
            // Groups without extra copies leave the step done, although buttons still offers to
            // compare them.
            return duplicates->extraCount > 0 ? StepState::todo : StepState::done;
    }
    return StepState::unknown;
}

// Unknown steps are passed over: with clean done, gather unknown and lighten to do, the answer is
// lighten.
std::optional<CheckupStep> LibraryCheckup::nextStep() const {
    for (CheckupStep step : allCheckupSteps()) {
        if (state(step) == StepState::todo) {
            return step;
        }
    }
    return std::nullopt;
}

// Unknown steps are not counted, so 4 means that every step was judged and found done.
int LibraryCheckup::doneCount() const {
    return static_cast<int>(
        std::count_if(allCheckupSteps().begin(), allCheckupSteps().end(),
                      [this](CheckupStep step) { return state(step) == StepState::done; }));
}

// The tests follow the order used in state, so that the line explains the state shown: missing
// files are named before the lack of an analysis.
QString LibraryCheckup::detail(CheckupStep step) const {
    switch (step) {
        case CheckupStep::clean:
            return trf("%@ of render files", byteCountText(reclaimable));
        case CheckupStep::gather:
            if (missing == 1) {
                return tr("1 missing file");
            }
            if (missing >= 2) {
                return trf("%d missing files", missing);
            }
            if (!elsewhere) {
                return tr("Not analysed yet");
            }
            if (*elsewhere < 1) {
                return tr("Everything is in place");
            }
            return trf("%d rushes outside the archive", *elsewhere);
        case CheckupStep::lighten: {
            QStringList parts;
            if (inside >= 1) {
                parts << trf("%d rushes in the library (%@)", inside, byteCountText(insideBytes));
            }
            // Counts all but the newest, so two backups read as one old backup.
            const int old = extraBackupCount();
            if (old == 1) {
                parts << tr("1 old backup");
            } else if (old > 1) {
                parts << trf("%d old backups", old);
            }
            // Both parts can apply at once and are then joined on one line.
            return parts.isEmpty() ? tr("Nothing to take out") : parts.join(QStringLiteral(" · "));
        }
        case CheckupStep::duplicates:
            if (!duplicates) {
                return tr("Searched when you open the library");
            }
            if (duplicates->extraCount == 0) {
                return tr("No duplicates");
            }
            return trf("%d duplicates (%@)", duplicates->extraCount,
                       byteCountText(duplicates->extraBytes));
    }
    return {};
}

namespace Checkup {

QDateTime backupDate(const LibraryRecord& backup) {
    // QDateTime::fromString reads in the C locale and local time, whatever the interface
    // language.
    const QDateTime named =
        QDateTime::fromString(backup.name.left(13), QStringLiteral("yyyyMMdd_HHmm"));
    if (named.isValid()) {
        return named;
    }
    return backup.modified ? *backup.modified : backup.lastScanned;
}

// Sorts pairs of date and index instead of the records, which spares parsing the names at every
// comparison and moving whole records about. The indexes then pick the records in the new order.
QList<LibraryRecord> newestFirst(const QList<LibraryRecord>& backups) {
    QList<std::pair<QDateTime, qsizetype>> dated;
    dated.reserve(backups.size());
    for (qsizetype i = 0; i < backups.size(); ++i) {
        dated.append({backupDate(backups[i]), i});
    }
    std::stable_sort(dated.begin(), dated.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    QList<LibraryRecord> sorted;
    sorted.reserve(backups.size());
    for (const auto& entry : dated) {
        sorted.append(backups[entry.second]);
    }
    return sorted;
}

QHash<QString, QList<LibraryRecord>> backupsByOwner(const QList<LibraryRecord>& backups) {
    QHash<QString, QList<LibraryRecord>> groups;
    for (const LibraryRecord& backup : backups) {
        if (!backup.inBackupFolder()) {
            continue;
        }
        // The last component is the backup itself and the one before it the folder holding it:
        // "Final Cut Backups/Film/b" is grouped under "Film". A path of a single component has no
        // such folder and goes under an empty key.
        QStringList components = backup.relativePath.split(QLatin1Char('/'));
        if (!components.isEmpty()) {
            components.removeLast();
        }
        groups[components.isEmpty() ? QString() : components.last()].append(backup);
    }
    return groups;
}

LibraryCheckup checkup(const LibraryRecord& lib, bool online, const QSet<GeneratedKind>& kinds,
                       const QHash<QString, QList<LibraryRecord>>& backupsByOwner,
                       const std::optional<DuplicateFigures>& duplicates) {
    LibraryCheckup item;
    item.lib = lib;
    item.online = online;
    item.reclaimable = lib.generated.total(kinds);
    // Five missing files of which three are verified leave 2. The clamp keeps the result at 0 if
    // more are verified than are now missing.
    item.missing = std::max(0, lib.media.missingCount - lib.verifiedMissingCount());
    // Without a link count elsewhere stays unset, which state reports as unknown unless media are
    // missing. With 10 external files, 7 archived links and 2 offline files it is 3 + 2 = 5. Only
    // the difference is clamped, so offline files count in full.
    if (lib.archivedLinkCount) {
        item.elsewhere =
            std::max(0, lib.media.externalCount - *lib.archivedLinkCount) + lib.media.offlineCount;
    }
    item.inside = lib.media.internalCount;
    item.insideBytes = item.inside >= 1 ? lib.originalMediaSize : 0;
    // Most catalogs hold far fewer backups than libraries: the display name is only worked
    // out when some backup could belong to the library.
    if (!backupsByOwner.isEmpty()) {
        // The folder name used as key must equal the display name; a library without a group gets
        // an empty list.
        item.backups = newestFirst(backupsByOwner.value(lib.displayName()));
    }
    item.duplicates = duplicates;
    return item;
}

// Holds a value even when the search found nothing: zero figures make the step done, whereas none
// would leave it unknown.
std::optional<DuplicateFigures> figuresOf(const DuplicateReport& report) {
    return DuplicateFigures{report.extraCount(), report.extraBytes(), !report.groups.isEmpty()};
}

std::optional<LibraryCheckup> recommended(const QList<LibraryCheckup>& items,
                                          const std::optional<QString>& excluding) {
    // The best space is kept rather than worked out again at each comparison.
    const LibraryCheckup* best = nullptr;
    qint64 bestSpace = 0;
    for (const LibraryCheckup& item : items) {
        if (!item.online || !item.nextStep() || (excluding && item.lib.id() == *excluding)) {
            continue;
        }
        const qint64 space = item.spaceToFree();
        // The first candidate is taken even with no space to free, as when its only trouble is
        // missing files. The strict comparison then keeps the earlier of two equals.
        if (!best || bestSpace < space) {
            best = &item;
            bestSpace = space;
        }
    }
    return best ? std::optional<LibraryCheckup>(*best) : std::nullopt;
}

// The list is taken by value so that its records can be moved out. All the keys are worked out
// before the first move, and each index occurs once, so no item is read after it was emptied.
QList<LibraryCheckup> toWorkOnOrder(QList<LibraryCheckup> items) {
    QList<std::pair<qint64, qsizetype>> keyed;
    keyed.reserve(items.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        keyed.append({items[i].spaceToFree(), i});
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return b.first < a.first; });
    QList<LibraryCheckup> sorted;
    sorted.reserve(items.size());
    for (const auto& entry : keyed) {
        sorted.append(std::move(items[entry.second]));
    }
    return sorted;
}

}  // namespace Checkup

namespace StepActions {

// The sheet builders capture the identifiers by value, so an action stays usable after the item it
// was made from is gone.
QList<Action> buttons(CheckupStep step, const LibraryCheckup& item) {
    const QString id = item.lib.id();
    QList<Action> actions;
    switch (step) {
        case CheckupStep::clean:
            actions.append({tr("Clean…"), true, [id] {
                                CleanRequest request;
                                request.libraryIDs = {id};
                                return ActiveSheet(request);
                            }});
            break;
        case CheckupStep::gather:
            // Offered while any missing file remains, also when the user checked them all.
            if (item.missing > 0 || item.lib.media.missingCount > 0) {
                // Primary only while unverified files are missing; otherwise gathering is primary,
                // so one of the two is. With three missing files, all verified, this button is
                // still shown but gathering leads.
                actions.append({tr("Find Missing Files…"), item.missing > 0, [id] {
                                    RelinkRequest request;
                                    request.libraryIDs = {id};
                                    request.searchPhotos = true;
                                    return ActiveSheet(request);
                                }});
            }
            actions.append({tr("Gather into the Archive…"), item.missing == 0, [id] {
                                RushesRequest request;
                                request.libraryIDs = {id};
                                request.mode = RushMode::moveOut;
                                // Limits the request to rushes outside the archive; the lighten
                                // step opens the same kind of sheet without this limit.
                                request.onlyElsewhere = true;
                                return ActiveSheet(request);
                            }});
            break;
        case CheckupStep::lighten: {
            actions.append({tr("Take the Rushes Out…"), item.inside > 0, [id] {
                                RushesRequest request;
                                request.libraryIDs = {id};
                                request.mode = RushMode::moveOut;
                                request.onlyElsewhere = false;
                                return ActiveSheet(request);
                            }});
            // The newest backup is not among these, so its id never enters the selection. Deleting
            // becomes primary only once no rushes are left inside the library.
            const QList<LibraryRecord> extra = item.extraBackups();
            if (!extra.isEmpty()) {
                QSet<QString> ids;
                for (const LibraryRecord& backup : extra) {
                    ids.insert(backup.id());
                }
                actions.append({tr("Delete Old Backups…"), item.inside == 0, [ids] {
                                    BackupCleanupRequest request;
                                    request.selection = ids;
                                    return ActiveSheet(request);
                                }});
            }
            break;
        }
        case CheckupStep::duplicates:
            // Tests for groups, not extra copies, so groups can be compared even when the step
            // counts as done.
            if (item.duplicates && item.duplicates->hasGroups) {
                actions.append({tr("Compare…"), true, [id] {
                                    DuplicatesRequest request;
                                    request.libraryID = id;
                                    return ActiveSheet(request);
                                }});
            }
            break;
    }
    return actions;
}

// The fallback matters for a lighten step with nothing inside and no old backups: its only button
// is not primary, yet it is returned.
std::optional<Action> primary(CheckupStep step, const LibraryCheckup& item) {
    const QList<Action> actions = buttons(step, item);
    for (const Action& action : actions) {
        if (action.primary) {
            return action;
        }
    }
    return actions.isEmpty() ? std::nullopt : std::optional<Action>(actions.first());
}

}  // namespace StepActions

}  // namespace moravela
