#include "engines/scanning/VolumeIndex.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringBuilder>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "engines/scanning/TreeWalk.h"
#include "model/RecordFile.h"
#include "platform/FileLocator.h"
#include "platform/Paths.h"

namespace moravela {

namespace {

const QString kFolderName = QStringLiteral("Volume Index");

// Foundation's rule: the text after the last dot, unless the dot opens the name.
QString extensionOf(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot + 1) : QString();
}

bool walkableName(const QString& name) {
    if (VolumeIndex::skipped().contains(name)) {
        return false;
    }
    const QString extension = extensionOf(name).toLower();
    return extension != QLatin1String("fcpbundle") && extension != QLatin1String("photoslibrary") &&
           extension != QLatin1String("fcpcache");
}

bool isListedName(const char* name) {
    return !(name[0] == '.' && name[1] == '_') && std::strcmp(name, ".DS_Store") != 0;
}

QString decoded(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

using Table = QHash<QString, QList<VolumeIndex::Entry>>;

// Puts listed files into the table on a thread of its own, in batches, while the walk goes on:
// the table's inserts cost about as much as the walk's system calls, and the two then overlap.
// A single inserter keeps the order in which the walk met the files. Where no thread can be
// started, files go into the table at once.
class Inserter {
  public:
    explicit Inserter(Table& table) : table_(table) {
        batch_.reserve(kBatch);
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            // Stays without a thread.
        }
    }
    ~Inserter() { finish(); }
    Inserter(const Inserter&) = delete;
    Inserter& operator=(const Inserter&) = delete;

    void add(QString key, VolumeIndex::Entry entry) {
        if (!thread_.joinable()) {
            table_[std::move(key)].append(std::move(entry));
            return;
        }
        batch_.push_back({std::move(key), std::move(entry)});
        if (batch_.size() == kBatch) {
            flush();
        }
    }

    // Returns once every file added is in the table.
    void finish() {
        if (!thread_.joinable()) {
            return;
        }
        flush();
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ready_.notify_one();
        thread_.join();
    }

  private:
    static constexpr size_t kBatch = 4096;
    struct Listed {
        QString key;
        VolumeIndex::Entry entry;
    };

    void flush() {
        if (batch_.empty()) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(batch_));
        }
        ready_.notify_one();
        batch_ = {};
        batch_.reserve(kBatch);
    }

    void run() {
        for (;;) {
            std::vector<std::vector<Listed>> taken;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return done_ || !queue_.empty(); });
                if (queue_.empty()) {
                    return;
                }
                taken.swap(queue_);
            }
            for (std::vector<Listed>& batch : taken) {
                for (Listed& listed : batch) {
                    table_[std::move(listed.key)].append(std::move(listed.entry));
                }
            }
        }
    }

    Table& table_;
    std::vector<Listed> batch_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<std::vector<Listed>> queue_;
    bool done_ = false;
    std::thread thread_;
};

// Lists the regular files of a walk over the shared tree walker, which takes the entry types
// from the folder listing: a file costs one stat (for its size), a folder one open and one
// stat (to stay on the disk). Paths are built as text from their folder's path, decoded once.
class Lister {
  public:
    Lister(Inserter& inserter, RushProgress* progress, const CancelToken& token, dev_t device,
           const QString& root)
        : inserter_(inserter), progress_(progress), token_(token), device_(device) {
        folders_.push_back(root);
    }

    qint64 listed() const { return listed_; }

    walk::Step entry(const walk::Entry& e) {
        if (token_.isCancelled()) {
            return walk::Step::stop;
        }
        const unsigned char type = e.resolvedType();
        if (type == DT_DIR) {
            return walkableName(decoded(e.name)) ? walk::Step::descend : walk::Step::skip;
        }
        if (type != DT_REG || !isListedName(e.name.data())) {
            return walk::Step::skip;  // links, sockets, pipes, devices and the excluded names
        }
        struct stat st;
        const int status = e.folderFd >= 0
                               ? ::fstatat(e.folderFd, e.name.data(), &st, AT_SYMLINK_NOFOLLOW)
                               : ::lstat(e.path().c_str(), &st);
        if (status != 0 || !S_ISREG(st.st_mode)) {
            return walk::Step::skip;  // gone or replaced since the folder was listed
        }
        // One allocation for the path (the builder decodes the UTF-8 name straight into it)
        // and one for the key, lower-cased in place.
        const QString& folder = folders_.constLast();
        QString path = folder % QLatin1Char('/') % e.name.data();
        QString key = QStringView(path).sliced(folder.size() + 1).toString().toLower();
        inserter_.add(std::move(key), VolumeIndex::Entry{std::move(path), qint64(st.st_size)});
        ++listed_;
        return walk::Step::skip;
    }

    bool enter(int fd, const walk::Entry& folder, const std::string&) {
        struct stat st;
        if (::fstat(fd, &st) != 0 || st.st_dev != device_) {
            return false;  // another file system mounted inside the disk is not part of it
        }
        // The folder's own path: its parent is the innermost folder entered and not left.
        QString path = folders_.at(folder.depth - 1) % QLatin1Char('/') % decoded(folder.name);
        if (progress_ && listed_ % 500 == 0) {
            progress_->setCurrent(path);
        }
        folders_.resize(folder.depth);
        folders_.push_back(std::move(path));
        return true;
    }

    void leave() { folders_.pop_back(); }

  private:
    Inserter& inserter_;
    RushProgress* progress_;
    const CancelToken& token_;
    dev_t device_;
    QStringList folders_;  // the root and the folders entered below it, by depth
    qint64 listed_ = 0;
};

}  // namespace

// ---- VolumeIndex ---------------------------------------------------------------------------

const QStringList& VolumeIndex::skipped() {
    static const QStringList names = {
        QStringLiteral(".Trashes"),
        QStringLiteral(".Spotlight-V100"),
        QStringLiteral(".fseventsd"),
        QStringLiteral(".Moravela Trash"),
        QStringLiteral(".TemporaryItems"),
        QStringLiteral(".DocumentRevisions-V100"),
        QStringLiteral("System Volume Information"),
        QStringLiteral("$RECYCLE.BIN"),
    };
    return names;
}

bool VolumeIndex::walkable(const QString& folderPath) {
    QString path = folderPath;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    return walkableName(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
}

VolumeIndex VolumeIndex::build(const QString& volumeID, const QString& root, RushProgress* progress,
                               const CancelToken& token) {
    // Paths are the root's path and the names below it; a root given with a trailing slash
    // (or "/" itself) must not double the separator.
    QString prefix = root;
    while (prefix.endsWith(QLatin1Char('/'))) {
        prefix.chop(1);
    }
    VolumeIndex index;
    index.volumeID = volumeID;
    index.volumePath = prefix.isEmpty() ? root : prefix;
    index.built = QDateTime::currentDateTimeUtc();

    const QByteArray rootBytes = QFile::encodeName(root);
    struct stat st;
    if (::stat(rootBytes.constData(), &st) != 0) {
        return index;
    }
    Inserter inserter(index.byName);
    Lister lister(inserter, progress, token, st.st_dev, prefix);
    walk::Walker<Lister> walker(lister);
    walker.run(rootBytes.toStdString());
    inserter.finish();
    index.files = lister.listed();
    return index;
}

bool VolumeIndex::spotlightAnswers(const QString& mountPath) {
    return FileLocator::current().covers(mountPath);
}

QString VolumeIndex::folder() {
    return Paths::supportFolder() + QLatin1Char('/') + kFolderName;
}

QString VolumeIndex::fileName(const QString& volumeID) {
    QString name = volumeID;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return name + QStringLiteral(".json");
}

QString VolumeIndex::filePath(const QString& volumeID) {
    return folder() + QLatin1Char('/') + fileName(volumeID);
}

QJsonDocument VolumeIndex::toJson() const {
    // A JSON object keeps its keys sorted: inserting them in order makes each insertion an
    // append, where random order would move the whole object every time.
    QStringList names = byName.keys();
    std::sort(names.begin(), names.end());
    QJsonObject files;
    for (const QString& name : std::as_const(names)) {
        QJsonArray list;
        for (const Entry& entry : byName.value(name)) {
            list.append(QJsonObject{{QStringLiteral("path"), entry.path},
                                    {QStringLiteral("size"), QJsonValue(entry.size)}});
        }
        files.insert(name, list);
    }
    return QJsonDocument(QJsonObject{
        {QStringLiteral("volumeID"), volumeID},
        {QStringLiteral("volumePath"), volumePath},
        {QStringLiteral("built"), RecordFile::isoDate(built)},
        {QStringLiteral("files"), QJsonValue(this->files)},
        {QStringLiteral("byName"), files},
    });
}

std::optional<VolumeIndex> VolumeIndex::fromJson(const QJsonDocument& document) {
    if (!document.isObject()) {
        return std::nullopt;
    }
    RecordFile::ObjectReader reader(document.object());
    VolumeIndex index;
    index.volumeID = reader.text("volumeID");
    index.volumePath = reader.text("volumePath");
    index.built = reader.date("built");
    index.files = reader.int64("files");
    const QJsonObject names = reader.object("byName");
    if (!reader.ok()) {
        return std::nullopt;
    }
    index.byName.reserve(names.size());
    for (auto it = names.constBegin(); it != names.constEnd(); ++it) {
        if (!it->isArray()) {
            return std::nullopt;
        }
        const QJsonArray array = it->toArray();
        QList<Entry> entries;
        entries.reserve(array.size());
        for (const QJsonValue& value : array) {
            RecordFile::ObjectReader entry(value);
            QString path = entry.text("path");
            const qint64 size = entry.int64("size");
            if (!entry.ok()) {
                return std::nullopt;
            }
            entries.append(Entry{std::move(path), size});
        }
        index.byName.insert(it.key(), std::move(entries));
    }
    return index;
}

bool VolumeIndex::save() const {
    QDir().mkpath(folder());
    return RecordFile::writeJson(filePath(volumeID), toJson(), RecordFile::Layout::Compact).ok();
}

std::optional<VolumeIndex> VolumeIndex::load(const QString& volumeID) {
    return RecordFile::readRecords<VolumeIndex>(filePath(volumeID), &VolumeIndex::fromJson);
}

// ---- VolumeIndexes -------------------------------------------------------------------------

VolumeIndexes& VolumeIndexes::shared() {
    static VolumeIndexes registry;
    return registry;
}

QList<VolumeIndex::Entry> VolumeIndexes::lookup(const QString& fileName) const {
    const QString key = fileName.toLower();
    QList<VolumeIndex::Entry> found;
    QMutexLocker locker(&lock_);
    for (const Loaded& loaded : byVolume_) {
        const auto list = loaded.index.byName.constFind(key);
        if (list == loaded.index.byName.constEnd()) {
            continue;
        }
        const QString& built = loaded.index.volumePath;
        for (const VolumeIndex::Entry& entry : *list) {
            if (entry.path.startsWith(built)) {
                found.append(VolumeIndex::Entry{
                    loaded.root % QStringView(entry.path).mid(built.size()), entry.size});
            } else {
                found.append(entry);
            }
        }
    }
    return found;
}

void VolumeIndexes::put(const VolumeIndex& index, const QString& root) {
    // A replaced index is released after the lock: freeing a large one takes a while.
    Loaded replaced{index, root};
    QMutexLocker locker(&lock_);
    std::swap(byVolume_[index.volumeID], replaced);
}

void VolumeIndexes::remove(const QString& volumeID) {
    Loaded dropped;
    {
        QMutexLocker locker(&lock_);
        auto it = byVolume_.find(volumeID);
        if (it == byVolume_.end()) {
            return;
        }
        dropped = std::move(*it);
        byVolume_.erase(it);
    }
}

bool VolumeIndexes::contains(const QString& volumeID) const {
    QMutexLocker locker(&lock_);
    return byVolume_.contains(volumeID);
}

std::optional<QDateTime> VolumeIndexes::built(const QString& volumeID) const {
    QMutexLocker locker(&lock_);
    auto it = byVolume_.constFind(volumeID);
    if (it == byVolume_.constEnd()) {
        return std::nullopt;
    }
    return it->index.built;
}

QSet<QString> VolumeIndexes::volumeIDs() const {
    QMutexLocker locker(&lock_);
    QSet<QString> ids;
    for (auto it = byVolume_.constBegin(); it != byVolume_.constEnd(); ++it) {
        ids.insert(it.key());
    }
    return ids;
}

void VolumeIndexes::clear() {
    QHash<QString, Loaded> dropped;
    QMutexLocker locker(&lock_);
    dropped.swap(byVolume_);
    locker.unlock();
}

}  // namespace moravela
