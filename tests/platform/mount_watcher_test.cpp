/*
 * Tests mount change detection at two levels. A table test feeds hand-built before and after lists
 * to diffMounts and compares the changes as text. The other tests run a real MountWatcher while a
 * loop volume is mounted, unmounted and relabelled, and record its signals with spies. The spies
 * must exist before the action under test, since they record only what is emitted after they
 * attach. Signals are counted per mount point, so other mounts changing on the machine do not
 * disturb the result.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QSignalSpy>

#include "platform/MountWatcher.h"
#include "support/LoopVolume.h"

using namespace moravela;
using moravela::test::LoopFs;

namespace {

// Capacity is fixed and free space defaults to 100, so two calls with the same arguments differ in
// nothing. The free space case overrides that default with 5.
WatchedMount mount(int mountId, quint64 device, const QString& id, const QString& name,
                   const QString& url, qint64 available = 100) {
    WatchedMount m;
    m.mountId = mountId;
    m.device = device;
    m.volume.id = id;
    m.volume.name = name;
    m.volume.url = url;
    m.volume.capacity = 1000;
    m.volume.available = available;
    return m;
}

// Keeps the order of the changes, so comparing the text also checks their order. A mounted entry
// is read from its after side and an unmounted one from its before side; an empty list gives an
// empty string.
QString describe(const QList<MountChange>& changes) {
    QStringList parts;
    for (const MountChange& c : changes) {
        switch (c.kind) {
            case MountChange::Kind::mounted:
                parts << "mounted " + c.after.url;
                break;
            case MountChange::Kind::unmounted:
                parts << "unmounted " + c.before.url;
                break;
            case MountChange::Kind::renamed:
                parts << QStringLiteral("renamed %1 %2 -> %3 %4")
                             .arg(c.before.name, c.before.url, c.after.name, c.after.url);
                break;
        }
    }
    return parts.join(" | ");
}

// Runs the event loop until pred holds; false when it never does.
template <typename Pred>
bool waitFor(Pred pred) {
    // Bounds the wait at 20 seconds, so a missing notification fails the test instead of hanging
    // it.
    QDeadlineTimer deadline(20000);
    while (!pred() && !deadline.hasExpired()) {
        // The 50 ms caps one turn of the loop, so that pred and the deadline are looked at again
        // even when events keep coming.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    // Asked once more after the loop, so a condition met by the last batch of events still counts
    // when the deadline has passed meanwhile.
    return pred();
}

// Accepts signals whose first argument is a MountedVolume as well as those where it reads as a
// string, which is then taken as the mount point. For renamed the first argument is the volume
// before the change, so renames are counted under the old mount point.
int countFor(const QSignalSpy& spy, const QString& mountPoint) {
    int count = 0;
    for (const QList<QVariant>& args : spy) {
        const QVariant& first = args.at(0);
        const QString url =
            first.canConvert<MountedVolume>() ? first.value<MountedVolume>().url : first.toString();
        count += url == mountPoint ? 1 : 0;
    }
    return count;
}

}  // namespace

TEST(MountDiffTest, ChangesBetweenTwoLooks) {
    const WatchedMount root = mount(1, 1, "root", "/", "/");
    const WatchedMount rushes = mount(40, 7, "uuid-r", "Rushes", "/media/a/Rushes");
    const WatchedMount card = mount(41, 8, "name:Card", "Card", "/media/a/Card");
    struct Case {
        const char* what;
        QList<WatchedMount> before;
        QList<WatchedMount> after;
        QString expected;
    };
    // The cases pin down when two entries are the same disk. A UUID is enough even on another
    // device (7 to 9), while a name-based id also needs the same non-zero device. The device alone
    // is not enough: 7 with uuid-other is another disk. A known disk under a new mount id (40 to
    // 52) with the same name and place counts as gone and come back, not as renamed. Departures
    // are expected before arrivals.
    const Case cases[] = {
        {"nothing", {root, rushes}, {root, rushes}, ""},
        {"free space is no change",
         {root, rushes},
         {root, mount(40, 7, "uuid-r", "Rushes", "/media/a/Rushes", 5)},
         ""},
        {"a disk comes",
         {root},
         {root, rushes, card},
         "mounted /media/a/Rushes | mounted /media/a/Card"},
        {"a disk goes", {root, rushes, card}, {root, card}, "unmounted /media/a/Rushes"},
        {"relabelled in place",
         {root, rushes},
         {root, mount(40, 7, "uuid-r", "Rushes 2", "/media/a/Rushes")},
         "renamed Rushes /media/a/Rushes -> Rushes 2 /media/a/Rushes"},
        {"remounted elsewhere with a new label",
         {root, rushes},
         {root, mount(52, 7, "uuid-r", "Rushes 2", "/media/a/Rushes 2")},
         "renamed Rushes /media/a/Rushes -> Rushes 2 /media/a/Rushes 2"},
        {"same UUID on another device (the disk moved to another port)",
         {root, rushes},
         {root, mount(52, 9, "uuid-r", "Rushes", "/media/a/Rushes1")},
         "renamed Rushes /media/a/Rushes -> Rushes /media/a/Rushes1"},
        {"unplugged and plugged in again unchanged",
         {root, rushes},
         {root, mount(52, 7, "uuid-r", "Rushes", "/media/a/Rushes")},
         "unmounted /media/a/Rushes | mounted /media/a/Rushes"},
        {"two disks without UUID and without device are not one",
         {root, mount(41, 0, "name:Card", "Card", "/media/a/Card")},
         {root, mount(45, 0, "name:Card", "Card", "/media/b/Card")},
         "unmounted /media/a/Card | mounted /media/b/Card"},
        {"another disk gets the device node of one that went",
         {root, rushes},
         {root, mount(52, 7, "uuid-other", "Other", "/media/a/Other")},
         "unmounted /media/a/Rushes | mounted /media/a/Other"},
        {"a disk without UUID remounted elsewhere on its device",
         {root, mount(41, 8, "name:Card", "Card", "/media/a/Card")},
         {root, mount(45, 8, "name:Card", "Card", "/media/a/Card1")},
         "renamed Card /media/a/Card -> Card /media/a/Card1"},
        {"one goes while another comes",
         {root, rushes},
         {root, card},
         "unmounted /media/a/Rushes | mounted /media/a/Card"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describe(diffMounts(c.before, c.after)), c.expected) << c.what;
    }
}

TEST(MountWatcherTest, MountingAndUnmountingNotifyOnceEach) {
    MountWatcher watcher;
    // The waits below never call check() themselves, so they can succeed only if the watcher gets
    // its notifications through the event loop.
    ASSERT_TRUE(watcher.isWatching());
    QSignalSpy mounted(&watcher, &MountWatcher::mounted);
    QSignalSpy unmounted(&watcher, &MountWatcher::unmounted);
    QSignalSpy renamed(&watcher, &MountWatcher::renamed);

    // Mounted only after the watcher and the spies exist, so the disk is new to the watcher and
    // its signal is recorded.
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 16, test::uniqueLabel("Watch"));
    ASSERT_TRUE(waitFor([&] { return countFor(mounted, disk->mountPoint()) > 0; }))
        << "no notification for " << disk->mountPoint().toStdString();
    watcher.check();  // another look finds nothing new
    // Delivers anything still queued, so that a duplicate notification would show up in the count
    // below.
    QCoreApplication::processEvents();
    EXPECT_EQ(countFor(mounted, disk->mountPoint()), 1);
    // Other mounts may have been recorded too, so the entry is searched by mount point instead of
    // taking the first.
    const auto it =
        std::find_if(mounted.cbegin(), mounted.cend(), [&](const QList<QVariant>& args) {
            return args.at(0).value<MountedVolume>().url == disk->mountPoint();
        });
    // Stops the test here when nothing was found, because the next line dereferences the iterator.
    ASSERT_NE(it, mounted.cend());
    EXPECT_EQ(it->at(0).value<MountedVolume>().name, disk->label());

    ASSERT_TRUE(disk->unmount());
    ASSERT_TRUE(waitFor([&] { return countFor(unmounted, disk->mountPoint()) > 0; }));
    watcher.check();
    QCoreApplication::processEvents();
    EXPECT_EQ(countFor(unmounted, disk->mountPoint()), 1);
    // Still 1 from the mounting above: unmounting must not announce the disk again.
    EXPECT_EQ(countFor(mounted, disk->mountPoint()), 1);
    EXPECT_EQ(countFor(renamed, disk->mountPoint()), 0);
}

TEST(MountWatcherTest, DiskRelabelledBetweenTwoLooksIsARename) {
    const QString label = test::uniqueLabel("Old");
    const QString newLabel = test::uniqueLabel("New");
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 16, label);
    // Created after the disk is mounted, unlike in the test above, so the disk under its old label
    // belongs to the state the next look is compared with.
    MountWatcher watcher;
    QSignalSpy renamed(&watcher, &MountWatcher::renamed);
    QSignalSpy mounted(&watcher, &MountWatcher::mounted);
    QSignalSpy unmounted(&watcher, &MountWatcher::unmounted);
    // Relabelled while unplugged: the same file system comes back under its new name.
    ASSERT_TRUE(disk->unmount());
    // Changes only the label in the file system and leaves its UUID alone, which is what lets the
    // disk be recognised afterwards.
    ASSERT_EQ(QProcess::execute("e2label", {disk->device(), newLabel}), 0);
    ASSERT_TRUE(disk->remount());
    // The test runs no event loop between unmounting and this call. Doing so could let the watcher
    // see the gap and report an unmount and a mount instead of one rename.
    watcher.check();

    int renames = 0;
    for (const QList<QVariant>& args : renamed) {
        const auto before = args.at(0).value<MountedVolume>();
        const auto after = args.at(1).value<MountedVolume>();
        if (before.url != disk->mountPoint()) {
            continue;
        }
        ++renames;
        EXPECT_EQ(before.name, label);
        EXPECT_EQ(after.name, newLabel);
        EXPECT_EQ(after.url, disk->mountPoint());
        EXPECT_EQ(after.id, before.id);
    }
    EXPECT_EQ(renames, 1);
    // The rename replaces the unmounted and mounted pair; it does not come in addition to it.
    EXPECT_EQ(countFor(mounted, disk->mountPoint()), 0);
    EXPECT_EQ(countFor(unmounted, disk->mountPoint()), 0);
}
