// The main thread's gaps in the two windows a person works in, offscreen, over large catalogs:
// the advanced window and the check-up's home, with 2,000 and 20,000 catalogued libraries
// (100,000 with --full), half of them with an archive folder on one of three archive disks.
// For each window and size, the gaps between the ticks of a 10 ms timer (p95 and worst):
//   - changes:  a catalog change arrives every 100 ms (a rescan of one library: its analysis
//               on a worker, its record replaced on the main thread), for 3 s;
//   - verify:   "Verify All Libraries" over 40 real libraries (the others verified within the
//               last 12 hours, so skipped), with its time against the same run with no window;
//   - typing:   a 10-letter search typed at one key per 100 ms;
//   - switch:   the mode picker switched to the other mode and back, each switch timed (the
//               first switch to a mode builds its view; the later ones show the kept view).
// With --photos=N (default 100,000 when given without a number) a generated Photos library of
// N items is chosen in the settings and the advanced window's inspector shows a library:
//   - inspect:  a library selected every 300 ms, 5 times, the first with the Photos library
//               never read yet; then "changes" and "verify" with the inspector shown.
//
//   window_bench [--libraries=2000,20000] [--full] [--photos[=N]] [--windows=advanced,checkup]
//                [--stacks]
//
// Targets: p95 <= 50 ms, worst <= 100 ms, verify <= 1.2x its time with no window. --stacks
// prints where the main thread stood during the longest gaps (bench/MainThreadStalls.h).

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "BenchTools.h"
#include "MainThreadStalls.h"
#include "engines/archive/ArchiveManifest.h"
#include "engines/scanning/LibraryAnalyzer.h"
#include "model/Localization.h"
#include "model/Settings.h"
#include "platform/PhotosLibrary.h"
#include "store/CatalogStore.h"
#include "store/HeavyTaskEstimate.h"
#include "support/LibraryFixture.h"
#include "support/PhotosLibraryFixture.h"
#include "support/TestEnvironment.h"
#include "views/advanced/ContentView.h"
#include "views/checkup/CheckupView.h"
#include "views/shell/AppRoot.h"
#include "views/shell/MainWindow.h"
#include "views/shell/ModePicker.h"
#include "views/shell/RootView.h"

namespace moravela {
namespace {

constexpr int kVerified = 40;
constexpr int kLibraryDisks = 3;
constexpr int kArchiveDisks = 3;

// The gaps between the ticks of a 10 ms timer on the main thread.
class Gaps {
  public:
    Gaps() {
        timer_.setInterval(10);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    }
    void start() {
        gaps_.clear();
        clock_.start();
        last_ = 0;
        timer_.start();
    }
    void stop() {
        tick();
        timer_.stop();
    }
    double p95() const { return quantile(0.95); }
    double worst() const {
        return gaps_.empty() ? 0 : *std::max_element(gaps_.begin(), gaps_.end());
    }

  private:
    void tick() {
        const qint64 now = clock_.nsecsElapsed();
        gaps_.push_back(double(now - last_) / 1e6);
        last_ = now;
    }
    double quantile(double q) const {
        if (gaps_.empty()) {
            return 0;
        }
        std::vector<double> sorted = gaps_;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, size_t(q * double(sorted.size())))];
    }
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    std::vector<double> gaps_;
};

void spin(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

QString load() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).section(' ', 0, 2)
                                          : QStringLiteral("?");
}

bool gStacks = false;

void report(int libraries, const char* window, const char* scenario, const Gaps& gaps,
            const QString& extra = {}) {
    const bool ok = gaps.p95() <= 50 && gaps.worst() <= 100;
    std::printf("%7d  %-9s %-9s p95 %6.1f ms  worst %7.1f ms  %s  %s  (load %s)\n", libraries,
                window, scenario, gaps.p95(), gaps.worst(), ok ? "ok  " : "OVER",
                extra.toUtf8().constData(), load().toUtf8().constData());
    std::fflush(stdout);
}

// The catalog: libraries on three disks (folders of one temporary folder, each reported as a
// mounted disk), every package present; half of them with an archive folder on one of three
// archive disks, registered in the archive index; 40 real generated libraries never verified.
bench::CatalogShape windowShape(int libraries) {
    bench::CatalogShape shape;
    shape.libraries = libraries;
    shape.libraryDisks = kLibraryDisks;
    shape.archiveDisks = kArchiveDisks;
    shape.libraryDiskName = QStringLiteral("Projects %1");
    shape.archiveDiskName = QStringLiteral("Archive %1");
    shape.when = QDateTime::currentDateTimeUtc().addSecs(-3600);
    shape.capacity = Q_INT64_C(4000787030016);
    shape.available = Q_INT64_C(1234567890123);
    const QDateTime verified = shape.when;
    shape.adjust = [verified](LibraryRecord& r, int i) {
        r.generated.render = Q_INT64_C(1000000) * (i % 500);
        r.eventCount = 1;
        r.media.internalCount = i % 5;
        r.media.externalCount = i % 3;
        r.media.missingCount = i % 11 == 0 ? 2 : 0;
        r.verifiedAt = verified;
        if (i % 2 == 0) {
            r.archiveCopyCount = i % 7;
            r.archiveMediaCount = 6;
            r.archivedLinkCount = i % 3;
        }
    };
    return shape;
}

struct WindowCatalog : bench::BenchCatalog {
    QStringList verifiedIDs;

    explicit WindowCatalog(int libraries) : bench::BenchCatalog(windowShape(libraries)) {
        for (int i = 0; i < kVerified; ++i) {
            const MountedVolume& disk = mounted[0];
            const QString package =
                disk.url + QStringLiteral("/Verify/Verify %1.fcpbundle").arg(i, 2, 10, QChar('0'));
            test::fcp::LibraryShape shape;
            shape.events = 1;
            shape.storedMedia = 2;
            shape.links = 1;
            shape.renderFiles = 1;
            shape.mediaSize = 4096;
            test::fcp::generateLibrary(package, shape, disk.url + QStringLiteral("/Footage"));
            Result<LibraryRecord> record = LibraryAnalyzer::analyze(package, disk, std::nullopt);
            if (record) {
                verifiedIDs << record.value().id();
                // Spread through the catalog, as libraries of one disk among the others.
                records.insert(qsizetype(i) * libraries / kVerified + i, record.value());
            }
        }
        writeArchivesIndex(ArchiveIndex::path());
    }
};
// Until the store's workers are idle: what a scenario or the catalog's first looks left
// running would otherwise be timed with the next one.
void settle(CatalogStore& store) {
    spin(300);
    while (store.pool(CatalogStore::Priority::userInitiated).activeThreadCount() > 0 ||
           store.pool(CatalogStore::Priority::utility).activeThreadCount() > 0) {
        spin(50);
    }
    spin(300);
}

std::unique_ptr<CatalogStore> makeStore(const WindowCatalog& catalog, std::shared_ptr<int> bump) {
    CatalogStore::Hooks hooks;
    // The disks are folders: no file index to build, no archive folder moved.
    hooks.refreshVolumeIndexes = [](CatalogStore&, const QSet<QString>&) {};
    hooks.detectMovedArchives = [](CatalogStore&) {};
    // The real analysis, with one figure that differs at every call: each rescan changes the
    // catalog, as a library edited meanwhile does.
    hooks.analyzeLibrary = [bump](const QString& path, const MountedVolume& volume,
                                  const std::optional<QString>& cache) {
        Result<LibraryRecord> record = LibraryAnalyzer::analyze(path, volume, cache);
        if (record) {
            LibraryRecord changed = record.value();
            changed.totalSize += ++*bump;
            return Result<LibraryRecord>(changed);
        }
        return record;
    };
    const QList<MountedVolume> mounted = catalog.mounted;
    auto store = std::make_unique<CatalogStore>([mounted] { return mounted; }, hooks);
    store->setVolumes(catalog.volumes);
    store->setLibraries(catalog.records);
    store->refreshPresence();
    // Whether Photos may be read is known by the time a person starts a verification (the
    // window asks it when it opens); asked at the start, the run would begin only once the
    // answer is in, and the run "alone" would be timed as over before it began.
    store->askPhotosAccess();
    if (!QTest::qWaitFor([&] { return store->photosAccess().has_value(); }, 60000)) {
        std::fprintf(stderr, "whether Photos may be read was not answered\n");
    }
    settle(*store);
    return store;
}

// The 40 real libraries marked never verified, so that a resumed run verifies them alone.
void unverify(CatalogStore& store, const QStringList& ids) {
    QList<std::pair<QString, LibraryRecord>> reset;
    for (const LibraryRecord& record : store.records(QSet<QString>(ids.begin(), ids.end()))) {
        LibraryRecord fresh = record;
        fresh.verifiedAt.reset();
        reset.push_back({record.id(), fresh});
    }
    store.replaceLibraries(reset);
}

// Seconds the verification of the 40 libraries takes, with the gaps meanwhile.
double verify(CatalogStore& store, const QStringList& ids, Gaps& gaps) {
    unverify(store, ids);
    spin(200);
    gaps.start();
    QElapsedTimer clock;
    clock.start();
    store.verifyAllLibraries(true);
    if (!store.isVerifyingAll()) {
        std::fprintf(stderr, "the verification did not start\n");
    }
    const bool ended = QTest::qWaitFor([&] { return !store.isVerifyingAll(); }, 600000);
    if (!ended) {
        std::fprintf(stderr, "the verification did not end\n");
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    gaps.stop();
    return seconds;
}

void changes(CatalogStore& store, const QStringList& ids, Gaps& gaps) {
    auto pending = std::make_shared<int>(0);
    gaps.start();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; clock.elapsed() < 3000; ++i) {
        ++*pending;
        store.rescan({ids[i % ids.size()]}, [pending] { --*pending; });
        spin(100);
    }
    spin(300);
    gaps.stop();
    // What the changes left running (rescans still queued, the look at every library's
    // presence after each) ends here: the next scenario would otherwise be timed with it.
    if (!QTest::qWaitFor([&] { return *pending == 0; }, 600000)) {
        std::fprintf(stderr, "the rescans did not end\n");
    }
    settle(store);
}

void typing(QLineEdit* field, Gaps& gaps) {
    field->setFocus();
    gaps.start();
    for (const QChar c : QStringLiteral("project 12")) {
        QTest::keyClick(field, c.toLatin1());
        spin(100);
    }
    spin(300);
    gaps.stop();
    field->clear();
    spin(200);
}

// One window of one mode over the catalog; the figures printed.
void measureWindow(CatalogStore& store, const WindowCatalog& catalog, AppMode mode, double alone,
                   int libraries) {
    const char* name = mode == AppMode::advanced ? "advanced" : "check-up";
    Settings::setValue(QStringLiteral("appMode"), mode == AppMode::advanced
                                                      ? QStringLiteral("advanced")
                                                      : QStringLiteral("checkup"));
    QElapsedTimer built;
    built.start();
    std::unique_ptr<MainWindow> window = AppRoot::buildWindow(store);
    window->resize(1400, 900);
    window->show();
    const qint64 buildMs = built.elapsed();
    spin(1500);
    std::printf("%7d  %-9s built in %lld ms\n", libraries, name, (long long)buildMs);
    std::unique_ptr<bench::MainThreadStalls> stalls;
    if (gStacks) {
        stalls = std::make_unique<bench::MainThreadStalls>(60);
        stalls->start();
    }
    Gaps gaps;
    changes(store, catalog.verifiedIDs, gaps);
    report(libraries, name, "changes", gaps);
    const double seconds = verify(store, catalog.verifiedIDs, gaps);
    report(
        libraries, name, "verify", gaps,
        QStringLiteral("%1 s, %2x alone").arg(seconds, 0, 'f', 2).arg(seconds / alone, 0, 'f', 2));
    QLineEdit* field = nullptr;
    if (auto* checkup = qobject_cast<CheckupView*>(window->rootView()->modeView())) {
        field = checkup->searchField();
    } else if (auto* content = qobject_cast<ContentView*>(window->rootView()->modeView())) {
        field = content->searchField();
    }
    if (field) {
        typing(field, gaps);
        report(libraries, name, "typing", gaps);
    }
    if (stalls) {
        // The window's own stalls, before the switches build the other mode's view.
        stalls->stop();
        stalls->print(stdout, 3);
    }
    if (gStacks) {
        stalls = std::make_unique<bench::MainThreadStalls>(60);
        stalls->start();
    }
    // Two round trips through the mode picker: the first builds the other mode's view.
    ModePicker& picker = *window->rootView()->modePicker();
    const AppMode other = mode == AppMode::advanced ? AppMode::checkup : AppMode::advanced;
    QStringList switches;
    QStringList tables;
    gaps.start();
    for (int round = 0; round < 2; ++round) {
        for (AppMode to : {other, mode}) {
            QElapsedTimer clock;
            clock.start();
            QTest::mouseClick(picker.button(to), Qt::LeftButton);
            while (window->rootView()->mode() != to) {
                QCoreApplication::processEvents();
            }
            QCoreApplication::processEvents();
            switches << QString::number(clock.elapsed());
            // A large catalog's table shows "Loading the catalog…" until its rows are made on
            // a worker: the time until they show, the main thread's gaps measured meanwhile.
            if (auto* content = qobject_cast<ContentView*>(window->rootView()->modeView());
                content && content->showsLoading()) {
                const bool shown =
                    QTest::qWaitFor([content] { return !content->showsLoading(); }, 600000);
                tables << (shown ? QString::number(clock.elapsed()) : QStringLiteral("never"));
            }
            spin(300);
        }
    }
    gaps.stop();
    report(libraries, name, "switch", gaps,
           QStringLiteral("switches %1 ms%2")
               .arg(switches.join(", "),
                    tables.isEmpty()
                        ? QString()
                        : QStringLiteral(" (table's rows in %1 ms)").arg(tables.join(", "))));
    if (stalls) {
        stalls->stop();
        stalls->print(stdout, 4);
    }
}

void measurePhotos(CatalogStore& store, const WindowCatalog& catalog, const QString& package,
                   double alone, int libraries) {
    Settings::setValue(QStringLiteral("appMode"), QStringLiteral("advanced"));
    // A library chosen now: its database has not been read by this process.
    Settings::setValue(QString::fromLatin1(LinuxPhotosLibrary::kSettingKey), package);
    std::unique_ptr<MainWindow> window = AppRoot::buildWindow(store);
    window->resize(1400, 900);
    window->show();
    spin(1500);
    auto* content = qobject_cast<ContentView*>(window->rootView()->modeView());
    if (!content) {
        return;
    }
    std::unique_ptr<bench::MainThreadStalls> stalls;
    if (gStacks) {
        stalls = std::make_unique<bench::MainThreadStalls>(60);
        stalls->start();
    }
    Gaps gaps;
    gaps.start();
    for (int i = 0; i < 5; ++i) {
        content->table()->selectRow(i * 7);
        spin(300);
    }
    spin(1500);
    gaps.stop();
    report(libraries, "photos", "inspect", gaps);
    if (stalls) {
        stalls->stop();
        stalls->print(stdout, 3);
    }
    changes(store, catalog.verifiedIDs, gaps);
    report(libraries, "photos", "changes", gaps);
    const double seconds = verify(store, catalog.verifiedIDs, gaps);
    report(
        libraries, "photos", "verify", gaps,
        QStringLiteral("%1 s, %2x alone").arg(seconds, 0, 'f', 2).arg(seconds / alone, 0, 'f', 2));
    Settings::remove(QString::fromLatin1(LinuxPhotosLibrary::kSettingKey));
}

}  // namespace
}  // namespace moravela

int main(int argc, char** argv) {
    using namespace moravela;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QList<int> sizes{2000, 20000};
    int photos = 0;
    QStringList windows{QStringLiteral("advanced"), QStringLiteral("checkup")};
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.startsWith(QLatin1String("--libraries="))) {
            sizes.clear();
            for (const QString& size : arg.mid(12).split(QLatin1Char(','))) {
                sizes << size.toInt();
            }
        } else if (arg == QLatin1String("--full")) {
            sizes << 100000;
        } else if (arg == QLatin1String("--photos")) {
            photos = 100000;
        } else if (arg.startsWith(QLatin1String("--photos="))) {
            photos = arg.mid(9).toInt();
        } else if (arg.startsWith(QLatin1String("--windows="))) {
            windows = arg.mid(10).split(QLatin1Char(','));
        } else if (arg == QLatin1String("--stacks")) {
            gStacks = true;
        } else {
            std::fprintf(stderr,
                         "usage: window_bench [--libraries=2000,20000] [--full] [--photos[=N]] "
                         "[--windows=advanced,checkup] [--stacks]\n");
            return 2;
        }
    }
    test::TempHome home;
    Lang::shared().setLanguage(AppLanguage::en);
    setHeavyTaskSilenced(HeavyTaskKind::verifyAll, true);
    QTemporaryDir photosRoot;
    QString package;
    if (photos > 0) {
        package = photosRoot.path() + QStringLiteral("/Photos Library.photoslibrary");
        QList<test::GeneratedPhoto> items;
        items.reserve(photos);
        for (int i = 0; i < photos; ++i) {
            test::GeneratedPhoto photo =
                test::generatedPhoto(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
            photo.originalName = QStringLiteral("IMG_%1.JPG").arg(i, 6, 10, QChar('0'));
            photo.size = 1000 + i;
            photo.kind = i % 10 == 0 ? 1 : 0;
            items << photo;
        }
        if (!test::writePhotosLibrary(package, items)) {
            std::fprintf(stderr, "could not write the Photos library\n");
            return 1;
        }
        std::printf("Photos library of %d items written\n", photos);
    }
    std::printf("   libs  window    scenario  gaps of a 10 ms timer on the main thread\n");
    for (const int size : sizes) {
        WindowCatalog catalog(size);
        auto bump = std::make_shared<int>(0);
        std::unique_ptr<CatalogStore> store = makeStore(catalog, bump);
        Gaps gaps;
        const double alone = verify(*store, catalog.verifiedIDs, gaps);
        std::printf("%7d  no window verify    %.2f s\n", size, alone);
        if (windows.contains(QLatin1String("advanced"))) {
            measureWindow(*store, catalog, AppMode::advanced, alone, size);
        }
        if (windows.contains(QLatin1String("checkup"))) {
            measureWindow(*store, catalog, AppMode::checkup, alone, size);
        }
        if (!package.isEmpty()) {
            measurePhotos(*store, catalog, package, alone, size);
        }
        store->shutdown(CatalogStore::kQuitWait);
        store.reset();
        CatalogStore::waitForSaves();
    }
    return 0;
}
