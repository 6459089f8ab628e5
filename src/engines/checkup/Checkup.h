#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

#include "model/Models.h"
#include "model/StoreTypes.h"

namespace moravela {

// The four steps of the guided check-up, in the order they are advised. The values are the
// numbers the user sees.
enum class CheckupStep { clean = 1, gather = 2, lighten = 3, duplicates = 4 };

const QList<CheckupStep>& allCheckupSteps();
// Only 1 to 4 name a step.
std::optional<CheckupStep> checkupStepFromRaw(int raw);
// The English title; views pass it through tr().
QString checkupStepTitle(CheckupStep step);

enum class StepState { done, todo, unknown };

// What the check-up needs of a copies-elsewhere result. None means no search finished yet.
struct DuplicateFigures {
    int extraCount = 0;
    qint64 extraBytes = 0;
    bool hasGroups = false;  // the search found groups, extra copies or not

    bool operator==(const DuplicateFigures&) const = default;
};

// One main library as the check-up judges it. Built afresh for every drawing, never stored,
// so that a scan, a verification or a new search shows at once.
struct LibraryCheckup {
    LibraryRecord lib;
    bool online = false;
    qint64 reclaimable = 0;        // generated files of the kinds to clean
    int missing = 0;               // missing media not verified as missing
    std::optional<int> elsewhere;  // none while the archive links were never counted
    int inside = 0;                // media stored inside the package
    qint64 insideBytes = 0;        // 0 when nothing is inside
    QList<LibraryRecord> backups;  // newest first
    std::optional<DuplicateFigures> duplicates;

    // Every backup but the newest, which the check-up never offers to delete.
    QList<LibraryRecord> extraBackups() const;
    int extraBackupCount() const;
    qint64 extraBackupBytes() const;
    qint64 spaceToFree() const;

    StepState state(CheckupStep step) const;
    // The first step to do; a step that cannot be judged yet is never advised.
    std::optional<CheckupStep> nextStep() const;
    int doneCount() const;
    // One line in the interface language.
    QString detail(CheckupStep step) const;
};

namespace Checkup {

// The date a backup is ordered by: its name's leading "yyyyMMdd_HHmm" in local time, else
// its modification date, else the date it was last scanned.
QDateTime backupDate(const LibraryRecord& backup);
// Newest first; equal dates keep their order. Each date is worked out once.
QList<LibraryRecord> newestFirst(const QList<LibraryRecord>& backups);

// Backups inside a "Final Cut Backups" folder, grouped by the name of the folder holding
// them (Final Cut Pro keeps them in "Final Cut Backups/<library name>"), in the given order.
// A record recognised as a backup by its name alone is left out.
QHash<QString, QList<LibraryRecord>> backupsByOwner(const QList<LibraryRecord>& backups);

LibraryCheckup checkup(const LibraryRecord& lib, bool online, const QSet<GeneratedKind>& kinds,
                       const QHash<QString, QList<LibraryRecord>>& backupsByOwner,
                       const std::optional<DuplicateFigures>& duplicates);

// The copies-elsewhere figures of a finished search.
std::optional<DuplicateFigures> figuresOf(const DuplicateReport& report);

// The library to advise: online, with a step to do, not the excluded one, freeing the most
// space; on equal space the earlier library.
std::optional<LibraryCheckup> recommended(const QList<LibraryCheckup>& items,
                                          const std::optional<QString>& excluding = {});

// Decreasing space to free; equal space keeps the given order.
QList<LibraryCheckup> toWorkOnOrder(QList<LibraryCheckup> items);

}  // namespace Checkup

// The buttons a step offers for one library, in display order. Each only opens a sheet.
namespace StepActions {

struct Action {
    QString title;  // translated
    bool primary = false;
    // Builds the sheet to open; called when the button is pressed, so every press gets a
    // fresh request id.
    std::function<ActiveSheet()> sheet;
};

QList<Action> buttons(CheckupStep step, const LibraryCheckup& item);
// The first primary action, else the first action; none when the step offers nothing.
std::optional<Action> primary(CheckupStep step, const LibraryCheckup& item);

}  // namespace StepActions

}  // namespace moravela
