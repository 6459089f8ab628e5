// The store's operations on libraries: cleaning generated files, relinking and its undo,
// opening libraries in Final Cut Pro and the open log.

#include <fcntl.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <memory>

#include "engines/archive/Relinker.h"
#include "engines/cleanup/Cleaner.h"
#include "model/Localization.h"
#include "platform/FileDescriptor.h"
#include "platform/FileViewer.h"
#include "platform/LibraryVersion.h"
#include "platform/RunningApplications.h"
#include "platform/SafeFs.h"
#include "platform/Volumes.h"
#include "platform/Workspace.h"
#include "store/CatalogStore.h"
#include "store/StepRun.h"

namespace moravela {

namespace {

const QString kOpenLog = QStringLiteral("open-log.txt");
// The editor is brought to the front a moment after it was handed the library, once it had
// time to open it.
constexpr int kActivateDelayMs = 1500;

QString cleaningRefusal() {
    return moravela::tr(
        "Final Cut Pro is open. Quit it before cleaning so no open library is modified.");
}

QString relinkingRefusal() {
    return moravela::tr(
        "Final Cut Pro is open. Quit it before relinking so no open library is modified.");
}

RelinkReport refusedRelink() {
    RelinkReport report;
    report.errors.push_back(relinkingRefusal());
    return report;
}

// Whether the link at linkPath leads to newPath now, however either is written.
bool leadsTo(const QString& linkPath, const QString& newPath) {
    const std::optional<QByteArray> target =
        Relinker::isLink(linkPath) ? SafeFs::readLink(linkPath) : std::nullopt;
    if (!target) {
        return false;
    }
    const std::optional<QString> now = DiskPaths::toLocal(QFile::decodeName(*target));
    const std::optional<QString> wanted = DiskPaths::toLocal(newPath);
    return now && wanted && QDir::cleanPath(*now) == QDir::cleanPath(*wanted);
}

// What the background part of a relinking found.
struct RelinkOutcome {
    bool refused = false;
    RelinkReport report;
    QList<MediaFix> fixed;  // the fixes whose link leads to the new file now
};

struct UndoOutcome {
    bool refused = false;
    Relinker::UndoResult result;
};

// ---- Cleaning ----------------------------------------------------------------------------

// One cleaning: the report so far, and its own stop flag, set when Final Cut Pro was found
// running.
struct CleanRun {
    QSet<GeneratedKind> kinds;
    CleanReport report;
    std::function<void(const CleanReport&)> done;
    CancelTokenPtr stop = std::make_shared<CancelToken>();
};

// What the background part of one library's cleaning found.
struct CleanOutcome {
    bool refused = false;
    qsizetype targets = 0;
    QStringList errors;
};

CleanOutcome cleanPackages(const QString& package, const QString& cache,
                           const QSet<GeneratedKind>& kinds) {
    CleanOutcome outcome;
    // The last word before the library is touched: Final Cut Pro may have been started
    // since the caller checked.
    if (RunningApplications::finalCutRunning()) {
        outcome.refused = true;
        return outcome;
    }
    QList<CleanTarget> targets = Cleaner::targets(package, kinds);
    if (!cache.isEmpty() && QFileInfo::exists(cache)) {
        targets += Cleaner::targets(cache, kinds);
    }
    outcome.targets = targets.size();
    outcome.errors = Cleaner::moveToTrash(targets);
    return outcome;
}

// Cleans the libraries one at a time; each is rescanned before the next one starts, so that
// its drop of generated sizes can be measured.
void startClean(CatalogStore& store, const std::shared_ptr<CleanRun>& run,
                const QList<LibraryRecord>& records) {
    StepRun::Steps<LibraryRecord, CleanOutcome> steps;
    steps.work = [&store, run](const LibraryRecord& record) -> std::function<CleanOutcome()> {
        if (store.status(record) != LibraryStatus::online) {
            return {};
        }
        const QString package = store.path(record);
        const QString cache = record.cachePath.value_or(QString());
        return
            [package, cache, kinds = run->kinds] { return cleanPackages(package, cache, kinds); };
    };
    steps.applyThen = [&store, run](const LibraryRecord& record, const CleanOutcome& outcome,
                                    std::function<void()> next) {
        if (outcome.refused) {
            run->report.refusal = cleaningRefusal();
            run->stop->cancel();
            next();
            return;
        }
        run->report.errors += outcome.errors;
        const QString id = record.id();
        const qint64 before = record.generated.total(run->kinds);
        store.rescan({id}, [&store, run, id, before, outcome, next] {
            const QList<LibraryRecord> now = store.records({id});
            const qint64 after = now.isEmpty() ? 0 : now.first().generated.total(run->kinds);
            run->report.freed += std::max<qint64>(0, before - after);
            // A library where every move failed was not cleaned at all.
            const bool allFailed = outcome.targets > 0 && outcome.errors.size() >= outcome.targets;
            if (!allFailed) {
                run->report.cleanedLibraries += 1;
            }
            next();
        });
    };
    // Stopped by the editor or by the application quitting: what was done so far is the report.
    steps.finished = [run](bool) {
        if (run->done) {
            run->done(run->report);
        }
    };
    StepRun::start(store, CatalogStore::Priority::userInitiated, records, std::move(steps),
                   run->stop);
}

// ---- Open log ----------------------------------------------------------------------------

QMutex& openLogLock() {
    static QMutex lock;
    return lock;
}

}  // namespace

// ---- Clean -------------------------------------------------------------------------------

void CatalogStore::clean(const QSet<QString>& ids, const QSet<GeneratedKind>& kinds,
                         std::function<void(const CleanReport&)> done) {
    auto run = std::make_shared<CleanRun>();
    QList<LibraryRecord> chosen = records(ids);  // as the catalog holds them now
    run->kinds = kinds;
    run->done = std::move(done);
    if (RunningApplications::finalCutRunning()) {
        run->report.refusal = cleaningRefusal();
        chosen.clear();
    }
    // The report always arrives after the call returned, as for a run that does work.
    QMetaObject::invokeMethod(
        this, [this, run, chosen] { startClean(*this, run, chosen); }, Qt::QueuedConnection);
}

// ---- Relink ------------------------------------------------------------------------------

void CatalogStore::relink(const QList<MediaFix>& fixes,
                          std::function<void(const RelinkReport&)> done) {
    const auto finish = [this, done](const RelinkReport& report) {
        QMetaObject::invokeMethod(
            this, [done, report] { done(report); }, Qt::QueuedConnection);
    };
    if (RunningApplications::finalCutRunning()) {
        finish(refusedRelink());
        return;
    }
    const bool started = runInBackground(
        Priority::userInitiated,
        [fixes] {
            RelinkOutcome outcome;
            // Final Cut Pro may have been started since the caller checked.
            if (RunningApplications::finalCutRunning()) {
                outcome.refused = true;
                outcome.report = refusedRelink();
                return outcome;
            }
            outcome.report = Relinker::apply(fixes);
            for (const MediaFix& fix : fixes) {
                if (leadsTo(fix.linkPath, fix.newPath)) {
                    outcome.fixed.push_back(fix);
                }
            }
            return outcome;
        },
        [this, fixes, done](const RelinkOutcome& outcome) {
            if (outcome.refused) {
                done(outcome.report);
                return;
            }
            QSet<QString> ids;
            for (const MediaFix& fix : fixes) {
                ids.insert(fix.library);
            }
            rescan(ids, [this, outcome, done] {
                // A failed fix keeps its candidates: the user may pick another one.
                if (outcome.report.relinked > 0 && !outcome.fixed.isEmpty()) {
                    QHash<QString, QHash<QString, MediaMatch>> kept = matches();
                    for (const MediaFix& fix : outcome.fixed) {
                        auto library = kept.find(fix.library);
                        if (library != kept.end()) {
                            library->remove(fix.linkPath);
                        }
                    }
                    setMatches(kept);
                }
                done(outcome.report);
            });
        });
    if (!started) {
        finish(RelinkReport{});
    }
}

void CatalogStore::undoLastRelink(std::function<void(const RelinkReport&)> done) {
    const auto finish = [this, done](const RelinkReport& report) {
        QMetaObject::invokeMethod(
            this, [done, report] { done(report); }, Qt::QueuedConnection);
    };
    if (RunningApplications::finalCutRunning()) {
        finish(refusedRelink());
        return;
    }
    // A library a background job works on is not changed under it, by an undo no more than by
    // any other operation.
    if (const std::optional<RelinkBatch> last = Relinker::lastUndoableBatch()) {
        const QSet<QString> busy = busyLibraries();
        for (const RelinkEntry& entry : last->entries) {
            if (busy.contains(entry.library)) {
                RelinkReport report;
                report.errors.push_back(busyLibraryText());
                finish(report);
                return;
            }
        }
    }
    const bool started = runInBackground(
        Priority::userInitiated,
        [] {
            UndoOutcome outcome;
            if (RunningApplications::finalCutRunning()) {
                outcome.refused = true;
                outcome.result.report = refusedRelink();
                return outcome;
            }
            outcome.result = Relinker::undoLast();
            return outcome;
        },
        [this, done](const UndoOutcome& outcome) {
            if (outcome.refused) {
                done(outcome.result.report);
                return;
            }
            const QSet<QString> libraries = outcome.result.libraries;
            rescan(libraries, [this, outcome, libraries, done] {
                forgetMatches(libraries);
                done(outcome.result.report);
            });
        });
    if (!started) {
        finish(RelinkReport{});
    }
}

// ---- Locations ---------------------------------------------------------------------------

QStringList CatalogStore::onlineURLs(const QSet<QString>& ids) const {
    QStringList out;
    for (const LibraryRecord& record : records(ids)) {
        if (status(record) == LibraryStatus::online) {
            out.push_back(path(record));
        }
    }
    return out;
}

// ---- Alerts ------------------------------------------------------------------------------

int CatalogStore::showAlert(const StoreAlert& alert) {
    if (alertPresenter_) {
        return alertPresenter_(alert);
    }
    return alert.buttons.isEmpty() ? 0 : static_cast<int>(alert.buttons.size() - 1);
}

WarningAnswer CatalogStore::showWarning(const StoreAlert& alert, const QString& checkboxText) {
    if (warningPresenter_) {
        return warningPresenter_(alert, checkboxText);
    }
    return {alert.buttons.isEmpty() ? 0 : static_cast<int>(alert.buttons.size() - 1), false};
}

// ---- Open in Final Cut Pro ---------------------------------------------------------------

void CatalogStore::openInFinalCut(const QSet<QString>& ids) {
    const QString bundleID = QString::fromLatin1(kFinalCutBundleID);
    const QString title = moravela::tr("Open in Final Cut Pro");
    const QStringList urls = onlineURLs(ids);
    if (urls.isEmpty()) {
        QStringList names;
        for (const LibraryRecord& record : records(ids)) {
            names.push_back(record.displayName());
        }
        const QString joined = names.join(QStringLiteral(", "));
        logOpen(QStringLiteral("not opened (disk not connected or library not found): ") + joined);
        showAlert({title,
                   trf("“%@” can't be opened: its disk isn't connected or the library was moved. "
                       "Rescan the disk.",
                       joined),
                   {}});
        return;
    }

    Workspace& workspace = Workspace::current();
    const std::optional<QString> app = workspace.applicationPath(bundleID);
    if (!app) {
        logOpen(QStringLiteral("Final Cut Pro not found"));
        showAlert({title, moravela::tr("Final Cut Pro isn't installed on this Mac."), {}});
        return;
    }
    const bool running = RunningApplications::current().isRunning(bundleID);

    const std::optional<QList<int>> editor = LibraryVersion::finalCut();
    QStringList outdated;
    for (const QString& url : urls) {
        if (LibraryVersion::needsUpdate(LibraryVersion::marketing(url), editor)) {
            outdated.push_back(url);
        }
    }
    if (!outdated.isEmpty()) {
        StoreAlert alert;
        alert.message = outdated.size() == 1 ? trf("“%@” must be updated by Final Cut",
                                                   QFileInfo(outdated.first()).completeBaseName())
                                             : trf("%d libraries must be updated by Final Cut",
                                                   static_cast<int>(outdated.size()));
        alert.informativeText =
            moravela::tr("Open it from Final Cut (File ▸ Open Library) to see the update request.");
        alert.buttons = {moravela::tr("Open Anyway"), moravela::tr("Show in Finder"),
                         moravela::tr("Cancel")};
        const int choice = showAlert(alert);
        if (choice == 1) {
            // Asked off the main thread; a desktop where nothing could show the libraries is
            // told so, as every other "show" of the views does, instead of the click doing
            // nothing.
            run(Priority::userInitiated, [this, outdated] {
                if (FileViewer::current().reveal(outdated)) {
                    return;
                }
                QMetaObject::invokeMethod(
                    this,
                    [this, outdated] {
                        showAlert(
                            {FileViewer::failureText(outdated), FileViewer::failureAdvice(), {}});
                    },
                    Qt::QueuedConnection);
            });
            return;
        }
        if (choice != 0) {
            return;
        }
    }

    for (const QString& url : urls) {
        logOpen(QStringLiteral("open ") + url + QStringLiteral(" with ") + *app +
                QStringLiteral(" (Final Cut running: ") +
                (running ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(")"));
    }
    // The requests go out in order off the main thread; a failed one's fallback waits for
    // its opener in a task of its own, and only the alert and the activation come back to
    // the main thread.
    run(Priority::userInitiated, [this, urls, appPath = *app, bundleID] {
        for (const QString& url : urls) {
            const std::optional<WorkspaceError> error = Workspace::current().open(url, appPath);
            if (!error) {
                logOpen(QStringLiteral("  → sent to Final Cut Pro"));
                QMetaObject::invokeMethod(
                    this,
                    [this, bundleID] {
                        QTimer::singleShot(kActivateDelayMs, this, [bundleID] {
                            if (RunningApplications::current().isRunning(bundleID)) {
                                Workspace::current().activate(bundleID);
                            }
                        });
                    },
                    Qt::QueuedConnection);
                continue;
            }
            logOpen(QStringLiteral("  → error: ") + error->description + QStringLiteral(" [") +
                    error->domain + QLatin1Char(' ') + QString::number(error->code) +
                    QLatin1Char(']'));
            QMetaObject::invokeMethod(
                this,
                [this, url, bundleID, description = error->description] {
                    run(Priority::userInitiated, [this, url, bundleID, description] {
                        openFallback(url, bundleID, description);
                    });
                },
                Qt::QueuedConnection);
        }
    });
}

void CatalogStore::openFallback(const QString& url, const QString& bundleID,
                                const QString& description) {
    const bool opened = Workspace::current().openByBundleID(url, bundleID);
    logOpen(QStringLiteral("  → fallback open -b: ") +
            (opened ? QStringLiteral("ok") : QStringLiteral("failed")));
    if (opened) {
        return;
    }
    const QString name = QFileInfo(url).fileName();
    QMetaObject::invokeMethod(
        this,
        [this, name, description] {
            showAlert({moravela::tr("Open in Final Cut Pro"),
                       trf("Final Cut Pro couldn't open “%@”: %@", name, description),
                       {}});
        },
        Qt::QueuedConnection);
}

// ---- Open log ----------------------------------------------------------------------------

QString CatalogStore::openLogPath() {
    return supportFolder() + QLatin1Char('/') + kOpenLog;
}

void CatalogStore::logOpen(const QString& text) {
    const QByteArray line = (QDateTime::currentDateTimeUtc().toString(Qt::ISODate) +
                             QLatin1Char(' ') + text + QLatin1Char('\n'))
                                .toUtf8();
    QMutexLocker locker(&openLogLock());
    // Appending only: whatever the file already holds stays, readable or not, and a file
    // that cannot be opened for appending is left alone rather than replaced.
    const FileDescriptor fd =
        FileDescriptor::open(openLogPath(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd.valid()) {
        fd.writeAll(line.constData(), static_cast<size_t>(line.size()));
    }
}

}  // namespace moravela
