/*
 * Makes a name index of a disk's files, keeps it as JSON and answers from it where files of a
 * given name lie. A build walks the tree on the calling thread while a second thread files each
 * path under its folded name; the index can then be saved. For queries the JSON is parsed straight
 * into one byte arena with a hash table of offsets, and the general JSON reader steps in where
 * that parse gives up. A registry guarded by a mutex holds these packed indexes by volume and
 * moves found paths onto the root where the disk is mounted now. Writer and reader of the arena
 * must agree byte for byte, and a build's table may be read only after its inserter has finished.
 */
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
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engines/scanning/TreeWalk.h"
#include "model/JsonScan.h"
#include "model/NameForm.h"
#include "model/RecordFile.h"
#include "platform/FileLocator.h"
#include "platform/Paths.h"

namespace moravela {

namespace {

const QString kFolderName = QStringLiteral("Volume Index");

// Foundation's rule: the text after the last dot, unless the dot opens the name.
QString extensionOf(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Position 0 is a name that starts with its only dot and -1 is no dot, so both give an empty
    // extension; "clip.old.mov" gives "mov".
    return dot > 0 ? name.mid(dot + 1) : QString();
}

// Skipped names must match exactly, case included, while the package extensions match in any case:
// "Show.FCPBUNDLE" is refused as well. The walk and walkable() both decide here, so they cannot
// disagree.
bool walkableName(const QString& name) {
    if (VolumeIndex::skipped().contains(name)) {
        return false;
    }
    const QString extension = extensionOf(name).toLower();
    return extension != QLatin1String("fcpbundle") && extension != QLatin1String("photoslibrary") &&
           extension != QLatin1String("fcpcache");
}

// Needs a terminated string. The second character is looked at only after a leading dot, so for a
// name of one character it is at worst the terminator. Other names with a leading dot are listed.
bool isListedName(const char* name) {
    return !(name[0] == '.' && name[1] == '_') && std::strcmp(name, ".DS_Store") != 0;
}

// Merges the bytes with OR: a single byte with its top bit set lifts the result to 0x80 or more.
// An empty name counts as ASCII.
bool isAscii(std::string_view bytes) {
    unsigned char any = 0;
    for (const char c : bytes) {
        any |= static_cast<unsigned char>(c);
    }
    return any < 0x80;
}

// An ASCII name lower-cased as NameForm::folded lower-cases it, straight into its one copy.
QString asciiLowered(std::string_view bytes) {
    // One byte becomes one UTF-16 unit, which holds for ASCII only, so the caller tests isAscii
    // first. The loop writes every unit of the uninitialised text.
    QString lowered(qsizetype(bytes.size()), Qt::Uninitialized);
    QChar* out = lowered.data();
    for (const char c : bytes) {
        *out++ = QLatin1Char(c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c);
    }
    return lowered;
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
            // Started in the body, when the mutex, the condition and the queue that run() uses are
            // already constructed.
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            // Stays without a thread.
        }
    }
    // Destroying a thread that is still joinable ends the program, so the destructor joins it on
    // early exits too. After an explicit finish() this call does nothing.
    ~Inserter() { finish(); }
    Inserter(const Inserter&) = delete;
    Inserter& operator=(const Inserter&) = delete;

    // To be called from one thread only: batch_ is filled without the lock.
    void add(QString key, VolumeIndex::Entry entry) {
        // Without a running thread, whether none started or finish() has joined it, nobody else
        // touches the table and it can be written from here.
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
        // The last batch is rarely full and has to be queued before done_ is set, or its files
        // would be missing from the table.
        flush();
        {
            std::lock_guard lock(mutex_);
            // Set under the mutex, so the change cannot fall between the thread's test of the
            // condition and its going to sleep, where the notification would be lost.
            done_ = true;
        }
        ready_.notify_one();
        thread_.join();
    }

  private:
    // The lock is taken once per batch, not once per file: 10,000 files go over as two full
    // batches and a last one of 1,808.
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
        // The old buffer went away with the queued batch, so the next one needs its own
        // reservation. That allocation happens outside the lock.
        batch_ = {};
        batch_.reserve(kBatch);
    }

    void run() {
        for (;;) {
            std::vector<std::vector<Listed>> taken;
            {
                std::unique_lock lock(mutex_);
                // Tests the state and not the wake-up itself, so a spurious wake-up, or a batch
                // queued before the wait began, is handled correctly.
                ready_.wait(lock, [this] { return done_ || !queue_.empty(); });
                // An empty queue after the wait means that done_ is set. If batches are still
                // waiting when done_ arrives, they are taken first and the thread ends on a later
                // turn.
                if (queue_.empty()) {
                    return;
                }
                // Takes all waiting batches in one swap, so the inserts below run without the lock
                // and the walk can go on queuing.
                taken.swap(queue_);
            }
            for (std::vector<Listed>& batch : taken) {
                for (Listed& listed : batch) {
                    table_[std::move(listed.key)].append(std::move(listed.entry));
                }
            }
        }
    }

    // Belongs to the thread as long as it runs; the owner must not read or change the table before
    // finish() returns.
    Table& table_;
    // Used by the adding thread alone; only queue_ and done_ are shared and need the mutex.
    std::vector<Listed> batch_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<std::vector<Listed>> queue_;
    bool done_ = false;
    // Being joinable doubles as the mark that files go through the queue.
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
        // The root takes position 0, so a folder at depth d finds its parent's path at d - 1.
        folders_.push_back(root);
    }

    // Counts files, not names: two files of the same name in different folders count as two.
    qint64 listed() const { return listed_; }

    walk::Step entry(const walk::Entry& e) {
        // Asked for every entry, so a cancel takes effect within a large folder as well.
        if (token_.isCancelled()) {
            return walk::Step::stop;
        }
        const unsigned char type = e.resolvedType();
        if (type == DT_DIR) {
            // Only the name is judged here; whether the folder lies on the same disk is decided in
            // enter(), once it is open.
            return walkableName(decoded(e.name)) ? walk::Step::descend : walk::Step::skip;
        }
        // The name's data is used as a C string here and in the stat below, so the walker has to
        // supply it with a terminator.
        if (type != DT_REG || !isListedName(e.name.data())) {
            return walk::Step::skip;  // links, sockets, pipes, devices and the excluded names
        }
        struct stat st;
        // With the folder's descriptor the system looks up one name instead of the whole path;
        // without one the full path is used. Neither call follows links, so a file replaced by a
        // link in the meantime shows up as a link and fails the test below.
        const int status = e.folderFd >= 0
                               ? ::fstatat(e.folderFd, e.name.data(), &st, AT_SYMLINK_NOFOLLOW)
                               : ::lstat(e.path().c_str(), &st);
        if (status != 0 || !S_ISREG(st.st_mode)) {
            return walk::Step::skip;  // gone or replaced since the folder was listed
        }
        // One allocation for the path and one for the key: the name's composed form,
        // lower-cased, whatever form the disk keeps.
        const QString& folder = folders_.constLast();
        QString path;
        QString key;
        if (isAscii(e.name)) {
            // Most names on a camera card or an editor's disk: composing changes nothing and
            // lower-casing is the ASCII rule, so the normalisation's passes and copies are saved.
            path = folder % QLatin1Char('/') % QLatin1StringView(e.name.data(), e.name.size());
            key = asciiLowered(e.name);
        } else {
            // Here the bytes are decoded as UTF-8 while the path is put together, and the path
            // keeps the form the disk uses; only the key is normalised.
            path = folder % QLatin1Char('/') % e.name.data();
            // The name is cut out of the finished path, behind the folder and its slash: for the
            // folder "/mnt/card", 9 characters long, it starts at 10.
            key = NameForm::folded(QStringView(path).sliced(folder.size() + 1).toString());
        }
        inserter_.add(std::move(key), VolumeIndex::Entry{std::move(path), qint64(st.st_size)});
        ++listed_;
        return walk::Step::skip;
    }

    // Runs when a folder has been opened, before its entries. On true its path is on the stack for
    // entry() to use; on false the stack stays as it was.
    bool enter(int fd, const walk::Entry& folder, const std::string&) {
        struct stat st;
        if (::fstat(fd, &st) != 0 || st.st_dev != device_) {
            return false;  // another file system mounted inside the disk is not part of it
        }
        // The folder's own path: its parent is the innermost folder entered and not left.
        QString path = folders_.at(folder.depth - 1) % QLatin1Char('/') % decoded(folder.name);
        // Reports only while the file count stands at a multiple of 500: at 1,500 files each
        // folder entered reports, at 1,501 none does. A null progress is allowed.
        if (progress_ && listed_ % 500 == 0) {
            progress_->setCurrent(path);
        }
        // Cuts the stack to the ancestors, so the new path lands at the position equal to its
        // depth: at depth 2 the root and one folder stay, and the path goes to position 2.
        folders_.resize(folder.depth);
        folders_.push_back(std::move(path));
        return true;
    }

    // Makes the parent the last folder again, which entry() relies on for the entries that follow
    // in it.
    void leave() { folders_.pop_back(); }

  private:
    // The inserter, the token and the progress are only borrowed and must outlive the walk.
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
    // Built on the first call and shared by all later ones, so the returned reference stays valid.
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

// Judges the last name of a path, so "/Volumes/Card/Show.fcpbundle/" is refused. The folders above
// it are not looked at.
bool VolumeIndex::walkable(const QString& folderPath) {
    QString path = folderPath;
    // A lone "/" is kept; its last name is then empty, which passes as walkable. A text without a
    // slash is taken whole, as -1 + 1 is 0.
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
    // "/Volumes/Card/" becomes "/Volumes/Card", and "/" becomes empty, from which the paths below
    // come out as "/name". volumePath keeps "/" in that case.
    while (prefix.endsWith(QLatin1Char('/'))) {
        prefix.chop(1);
    }
    VolumeIndex index;
    index.volumeID = volumeID;
    index.volumePath = prefix.isEmpty() ? root : prefix;
    // Taken before the walk and not after it: a folder that changes while the walk is under way
    // then has a later change time, and changedSinceBuilt() sees it.
    index.built = QDateTime::currentDateTimeUtc();

    const QByteArray rootBytes = QFile::encodeName(root);
    struct stat st;
    // For a root that cannot be read the result is an index without files, its ID, path and time
    // set. The call follows links, so the device compared in enter() is that of the link's target.
    if (::stat(rootBytes.constData(), &st) != 0) {
        return index;
    }
    // Declared ahead of the lister, which keeps a reference to it.
    Inserter inserter(index.byName);
    Lister lister(inserter, progress, token, st.st_dev, prefix);
    walk::Walker<Lister> walker(lister);
    // A cancelled walk stops where it is and leaves the files met so far in the index; the caller
    // can tell from its token.
    walker.run(rootBytes.toStdString());
    // Joins the thread before index is returned, as the thread writes into the table inside it.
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

// A slash in the ID would point into a subfolder, so "a/b" is stored as "a_b.json". The ID itself
// is kept unchanged inside the JSON.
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
    // This local object hides the member of the same name, hence this->files for the count further
    // down.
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

// Accepts all or nothing: one malformed list or entry makes the whole document fail, so a caller
// is not handed a partly filled index.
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
    // The reader remembers a failed read, so one test after the five reads covers them together.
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
    // The outcome is not tested here; what save() returns is the result of the write.
    QDir().mkpath(folder());
    return RecordFile::writeJson(filePath(volumeID), toJson(), RecordFile::Layout::Compact).ok();
}

std::optional<VolumeIndex> VolumeIndex::load(const QString& volumeID) {
    return RecordFile::readRecords<VolumeIndex>(filePath(volumeID), &VolumeIndex::fromJson);
}

// ---- PackedIndex ---------------------------------------------------------------------------

namespace {

// Mixes in one byte at a time with 64-bit wraparound. PackedBuilder and find() must share this
// function, since it gives the slot where the search for a name starts. Hashes live in memory
// only, so changing it does not affect index files already saved.
std::uint64_t hashOf(std::string_view bytes) {
    std::uint64_t h = 1469598103934665603ULL;
    for (const char c : bytes) {
        // The cast gives bytes above 0x7f the same value whether or not the platform's char is
        // signed.
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    return h;
}

// Writes seven bits per byte, the lowest first, with the top bit set while more follow. 300
// becomes 0xac 0x02, and values below 128, 0 included, take one byte.
void putVarint(std::vector<char>& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

// Undoes putVarint and leaves p behind the number: 0xac 0x02 gives 44 + (2 << 7) = 300. It has no
// end to check against, so p must stand at a number that putVarint wrote.
std::uint64_t getVarint(const char*& p) {
    std::uint64_t value = 0;
    int shift = 0;
    for (;;) {
        const auto byte = static_cast<unsigned char>(*p++);
        value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) {
            return value;
        }
        shift += 7;
    }
}

}  // namespace

// Fills a packed index one name at a time: beginName, the name's entries, endName; finish.
class PackedBuilder {
  public:
    explicit PackedBuilder(PackedIndex& out) : out_(out) {
        // Number 0 stands for a path without any folder.
        out_.folders_.append(QString());
    }

    // Opens a name's block in the arena: the key's length, the key, a count of four bytes, then
    // for each entry its size, folder number, name length and name. find() reads the same order,
    // so a change here needs one there.
    void beginName(std::string_view key) {
        start_ = out_.arena_.size();
        putVarint(out_.arena_, key.size());
        out_.arena_.insert(out_.arena_.end(), key.begin(), key.end());
        // Kept as an offset because the arena may move as it grows.
        countAt_ = out_.arena_.size();
        // The count is known only in endName(); its fixed width lets it be filled in later without
        // shifting the entries behind it.
        out_.arena_.resize(countAt_ + 4);
        count_ = 0;
        hash_ = hashOf(key);
    }

    // Stores the folder as a number and only the last name as text, so a folder's path is held
    // once however many files lie in it.
    void entry(std::string_view path, qint64 size) {
        const size_t slash = path.rfind('/');
        std::uint64_t folder = 0;
        std::string_view name = path;
        if (slash != std::string_view::npos) {
            // Also called for "/a.mov", whose folder is the empty text. It gets a number of its
            // own and not 0, so find() puts the slash back.
            folder = folderNumber(path.substr(0, slash));
            name = path.substr(slash + 1);
        }
        // A negative size would take ten bytes, and the cast in find() turns it back into the same
        // value.
        putVarint(out_.arena_, static_cast<std::uint64_t>(size));
        putVarint(out_.arena_, folder);
        putVarint(out_.arena_, name.size());
        out_.arena_.insert(out_.arena_.end(), name.begin(), name.end());
        ++count_;
    }

    void endName() {
        // Copied bytewise, as the count can lie at any address and need not be aligned.
        std::memcpy(out_.arena_.data() + countAt_, &count_, 4);
        blocks_.push_back({hash_, start_});
    }

    // Builds the hash table over the finished blocks. It runs once, after the last endName().
    void finish() {
        size_t capacity = 16;
        // Doubles until at least half the slots stay free: 100 names need 200 and get 256. A free
        // slot is thus always found, which ends each probe here and in find(), and a power of two
        // lets a mask replace the division.
        while (capacity < 2 * blocks_.size()) {
            capacity *= 2;
        }
        out_.slots_.assign(capacity, 0);
        out_.names_ = 0;
        for (const Block& block : blocks_) {
            size_t i = block.hash & (capacity - 1);
            // On a collision the next slot is tried, going from the last one round to the first.
            // find() walks the same way.
            for (;; i = (i + 1) & (capacity - 1)) {
                std::uint64_t& slot = out_.slots_[i];
                if (slot == 0) {
                    // Zero marks a free slot, so offsets are stored one higher; the first block,
                    // at offset 0, is stored as 1.
                    slot = block.offset + 1;
                    ++out_.names_;
                    break;
                }
                // A name given twice: the later list stands, as in a JSON object.
                if (keyAt(slot - 1) == keyAt(block.offset)) {
                    // The earlier block stays in the arena with no slot pointing to it, and names_
                    // still counts the name once.
                    slot = block.offset + 1;
                    break;
                }
            }
        }
        out_.arena_.shrink_to_fit();
        // Both serve the building only, so their memory is given back here and not when the
        // builder goes.
        blocks_ = {};
        folderNumbers_ = {};
    }

  private:
    struct Block {
        std::uint64_t hash;
        size_t offset;
    };

    // The view points into the arena and holds only until that changes. finish() compares keys
    // before it shrinks the arena.
    std::string_view keyAt(size_t offset) const {
        const char* p = out_.arena_.data() + offset;
        const std::uint64_t length = getVarint(p);
        return {p, static_cast<size_t>(length)};
    }

    std::uint64_t folderNumber(std::string_view folder) {
        // Files of one folder mostly come one after the other.
        if (lastNumber_ != 0 && folder == lastFolder_) {
            return lastNumber_;
        }
        lastFolder_.assign(folder);
        // The candidate number is the list's length before the append, so a number is also the
        // folder's position in folders_: the first real folder gets 1. For a known folder the
        // stored number stands and nothing is appended.
        auto [it, added] = folderNumbers_.try_emplace(
            lastFolder_, static_cast<std::uint64_t>(out_.folders_.size()));
        if (added) {
            out_.folders_.append(QString::fromUtf8(folder.data(), qsizetype(folder.size())));
        }
        lastNumber_ = it->second;
        return lastNumber_;
    }

    PackedIndex& out_;
    std::vector<Block> blocks_;
    std::unordered_map<std::string, std::uint64_t> folderNumbers_;
    std::string lastFolder_;
    std::uint64_t lastNumber_ = 0;
    size_t start_ = 0;
    size_t countAt_ = 0;
    std::uint32_t count_ = 0;
    std::uint64_t hash_ = 0;
};

namespace {

// A reader of the index file's JSON that puts the lists of byName straight into the packed
// form. It takes any JSON text; it gives up (for the general reader to decide) on anything an
// index file does not hold: other types for the known keys, numbers with fractions, lone
// surrogates.
class IndexParser {
  public:
    // Reads the range in place without copying it, so the bytes must stay alive until parse() has
    // returned.
    IndexParser(const char* begin, const char* end) : p_(begin), end_(end) {}

    // Takes the members in any order and passes over unknown ones. On failure the half-filled
    // index is dropped with the local variables, so no step has to undo its work.
    std::optional<PackedIndex> parse() {
        PackedIndex index;
        PackedBuilder builder(index);
        QJsonObject scalars;
        bool sawNames = false;
        std::string key;
        std::string text;
        space();
        if (!take('{')) {
            return std::nullopt;
        }
        space();
        if (!take('}')) {
            for (;;) {
                if (!memberName(key)) {
                    return std::nullopt;
                }
                if (key == "byName") {
                    if (!names(builder)) {
                        return std::nullopt;
                    }
                    sawNames = true;
                } else if (key == "volumeID" || key == "volumePath" || key == "built") {
                    if (!string(text)) {
                        return std::nullopt;
                    }
                    // A repeated member overwrites the earlier value.
                    scalars.insert(QString::fromStdString(key), QString::fromStdString(text));
                } else if (key == "files") {
                    qint64 files = 0;
                    if (!integer(files)) {
                        return std::nullopt;
                    }
                    scalars.insert(QStringLiteral("files"), QJsonValue(files));
                } else if (!skip()) {
                    return std::nullopt;
                }
                space();
                // After a comma a member name has to follow, so a comma before the closing brace
                // makes the parse fail.
                if (take(',')) {
                    continue;
                }
                if (take('}')) {
                    break;
                }
                return std::nullopt;
            }
        }
        space();
        // Only space may follow the closing brace, and the lists must have been there, even if
        // empty.
        if (p_ != end_ || !sawNames) {
            return std::nullopt;
        }
        // The single values go through the same reader as in VolumeIndex::fromJson, so both ways
        // of loading apply the same rules to them.
        RecordFile::ObjectReader reader(scalars);
        index.volumeID = reader.text("volumeID");
        index.volumePath = reader.text("volumePath");
        index.built = reader.date("built");
        index.files = reader.int64("files");
        if (!reader.ok()) {
            return std::nullopt;
        }
        // Left until everything else has been accepted, so no table is built for a text that is
        // refused.
        builder.finish();
        return index;
    }

  private:
    // Feeds the builder while reading. A false return may leave a name without its endName(),
    // which does no harm because parse() then gives up the index.
    bool names(PackedBuilder& builder) {
        if (!take('{')) {
            return false;
        }
        space();
        if (take('}')) {
            return true;
        }
        // Kept outside the loops so their buffers serve again for each name and entry.
        std::string key;
        std::string path;
        for (;;) {
            if (!memberName(key)) {
                return false;
            }
            if (!take('[')) {
                return false;
            }
            builder.beginName(key);
            space();
            // An empty list still makes a block, with a count of 0.
            if (!take(']')) {
                for (;;) {
                    space();
                    qint64 size = 0;
                    if (!entry(path, size)) {
                        return false;
                    }
                    builder.entry(path, size);
                    space();
                    if (take(',')) {
                        continue;
                    }
                    if (take(']')) {
                        break;
                    }
                    return false;
                }
            }
            builder.endName();
            space();
            if (take(',')) {
                continue;
            }
            return take('}');
        }
    }

    // Wants both path and size, in either order. On false the two outputs may already have been
    // changed.
    bool entry(std::string& path, qint64& size) {
        if (!take('{')) {
            return false;
        }
        // Flags are needed because path still holds the previous entry's text; an entry without a
        // path would otherwise pass with that one.
        bool havePath = false;
        bool haveSize = false;
        std::string key;
        space();
        if (!take('}')) {
            for (;;) {
                if (!memberName(key)) {
                    return false;
                }
                if (key == "path") {
                    if (!string(path)) {
                        return false;
                    }
                    havePath = true;
                } else if (key == "size") {
                    if (!integer(size)) {
                        return false;
                    }
                    haveSize = true;
                } else if (!skip()) {
                    return false;
                }
                space();
                if (take(',')) {
                    continue;
                }
                if (take('}')) {
                    break;
                }
                return false;
            }
        }
        return havePath && haveSize;
    }

    // An object's member name and its colon, with the spaces around them.
    bool memberName(std::string& key) {
        space();
        if (!string(key)) {
            return false;
        }
        space();
        if (!take(':')) {
            return false;
        }
        space();
        return true;
    }

    void space() { JsonScan::skipSpace(p_, end_); }

    bool take(char c) { return JsonScan::take(p_, end_, c); }

    // Takes exactly four digits, the highest first: "00e9" runs through 0, 0 and 14 to 233.
    bool hex4(unsigned& value) {
        if (end_ - p_ < 4) {
            return false;
        }
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = JsonScan::hexDigit(*p_++);
            if (d < 0) {
                return false;
            }
            value = value * 16 + static_cast<unsigned>(d);
        }
        return true;
    }

    // Spreads the code point over one to four bytes, six bits in each byte after the first: 0xe9
    // gives 0xc3 0xa9. string() lets no surrogate halves through to here.
    static void appendUtf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        } else {
            out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        }
    }

    // A string's text as UTF-8, escapes resolved.
    bool string(std::string& out) {
        out.clear();
        if (!take('"')) {
            return false;
        }
        for (;;) {
            const char* run = p_;
            // Plain text is copied in whole runs, bytes above 0x7f included. The unsigned cast
            // keeps those from counting as control characters where char is signed.
            while (p_ < end_ && *p_ != '"' && *p_ != '\\' &&
                   static_cast<unsigned char>(*p_) >= 0x20) {
                ++p_;
            }
            out.append(run, static_cast<size_t>(p_ - run));
            // The text ended before its closing quote, or holds a control character that JSON
            // wants escaped.
            if (p_ >= end_ || static_cast<unsigned char>(*p_) < 0x20) {
                return false;
            }
            // Only a quote or a backslash can stand here: the quote closes the string, the
            // backslash starts an escape.
            if (*p_++ == '"') {
                return true;
            }
            if (p_ >= end_) {
                return false;
            }
            const char escape = *p_++;
            switch (escape) {
                case '"':
                case '\\':
                case '/':
                    out.push_back(escape);
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u': {
                    unsigned cp = 0;
                    if (!hex4(cp)) {
                        return false;
                    }
                    // The first half of a pair has to be followed at once by an escaped second
                    // half. For d83d and de00 the sum is 0x10000 + 0xf400 + 0x200 = 0x1f600.
                    if (cp >= 0xd800 && cp < 0xdc00) {
                        unsigned low = 0;
                        if (!take('\\') || !take('u') || !hex4(low) || low < 0xdc00 ||
                            low >= 0xe000) {
                            return false;
                        }
                        cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
                    } else if (cp >= 0xdc00 && cp < 0xe000) {
                        return false;
                    }
                    appendUtf8(out, cp);
                    break;
                }
                default:
                    return false;
            }
        }
    }

    // A whole number without fraction or exponent.
    bool integer(qint64& value) {
        const bool negative = take('-');
        if (p_ >= end_ || *p_ < '0' || *p_ > '9') {
            return false;
        }
        std::uint64_t v = 0;
        int digits = 0;
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
            v = v * 10 + static_cast<std::uint64_t>(*p_++ - '0');
            // Eighteen digits fit a qint64 with either sign, so neither v nor the negation can
            // overflow. Longer numbers are left to the general reader.
            if (++digits > 18) {
                return false;
            }
        }
        // Stopping in front of ".5" or "e3" would read 1.5 or 1e3 as 1, so such numbers are
        // refused.
        if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) {
            return false;
        }
        value = negative ? -static_cast<qint64>(v) : static_cast<qint64>(v);
        return true;
    }

    // Any value, passed over.
    bool skip() {
        if (p_ >= end_) {
            return false;
        }
        // Skipped strings are decoded all the same, so an escaped quote does not end one early and
        // a bad escape is still noticed.
        std::string ignored;
        switch (*p_) {
            case '"':
                return string(ignored);
            case '{':
            case '[': {
                const char close = *p_ == '{' ? '}' : ']';
                const bool object = close == '}';
                ++p_;
                space();
                if (take(close)) {
                    return true;
                }
                for (;;) {
                    space();
                    if (object) {
                        if (!string(ignored)) {
                            return false;
                        }
                        space();
                        if (!take(':')) {
                            return false;
                        }
                        space();
                    }
                    // Calls itself for nested values, one level of the stack per level of nesting.
                    if (!skip()) {
                        return false;
                    }
                    space();
                    if (take(',')) {
                        continue;
                    }
                    return take(close);
                }
            }
            // Passes over numbers, true, false and null as one run of characters without checking
            // their spelling. An empty run fails, so the parser cannot stay in place on an
            // unexpected character.
            default: {
                const char* start = p_;
                while (p_ < end_ && (std::isalnum(static_cast<unsigned char>(*p_)) || *p_ == '-' ||
                                     *p_ == '+' || *p_ == '.')) {
                    ++p_;
                }
                return p_ > start;
            }
        }
    }

    const char* p_;
    const char* end_;
};

}  // namespace

// Gives an index from build() or the general reader the same packed form that the parser makes
// directly, so find() does not depend on where the index came from.
PackedIndex PackedIndex::pack(const VolumeIndex& index) {
    PackedIndex packed;
    packed.volumeID = index.volumeID;
    packed.volumePath = index.volumePath;
    packed.built = index.built;
    packed.files = index.files;
    PackedBuilder builder(packed);
    for (auto it = index.byName.constBegin(); it != index.byName.constEnd(); ++it) {
        // The byte array has to live until beginName() has copied the key; the same goes for each
        // path below.
        const QByteArray key = it.key().toUtf8();
        builder.beginName(std::string_view(key.constData(), size_t(key.size())));
        for (const VolumeIndex::Entry& entry : it.value()) {
            const QByteArray path = entry.path.toUtf8();
            builder.entry(std::string_view(path.constData(), size_t(path.size())), entry.size);
        }
        builder.endName();
    }
    builder.finish();
    return packed;
}

// The result holds copies only, so json may go once this returns. No value means that the text is
// not in the form this parser takes, not that the file is broken.
std::optional<PackedIndex> PackedIndex::decode(const QByteArray& json) {
    return IndexParser(json.constData(), json.constData() + json.size()).parse();
}

std::optional<PackedIndex> PackedIndex::load(const QString& volumeID) {
    QFile file(VolumeIndex::filePath(volumeID));
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray text = file.readAll();
        // Closed before the general reader gets its turn at the same path.
        file.close();
        if (std::optional<PackedIndex> packed = decode(text)) {
            return packed;
        }
    }
    // Missing, unreadable or unusual: the general reader decides, and sets aside what it
    // cannot decode.
    if (std::optional<VolumeIndex> index = VolumeIndex::load(volumeID)) {
        return pack(*index);
    }
    return std::nullopt;
}

// Compares bytes exactly, so the key must come folded as the index files it; lookup() sees to
// that. Entries come back in the order they were packed.
QList<VolumeIndex::Entry> PackedIndex::find(const QString& key) const {
    QList<VolumeIndex::Entry> found;
    // An index that was not built has no slots, and the mask would then come out as the largest
    // size_t.
    if (slots_.empty()) {
        return found;
    }
    const QByteArray bytes = key.toUtf8();
    const std::string_view wanted(bytes.constData(), size_t(bytes.size()));
    const size_t mask = slots_.size() - 1;
    // A free slot ends the search: the builder would have put the name there at the latest.
    for (size_t i = hashOf(wanted) & mask; slots_[i] != 0; i = (i + 1) & mask) {
        // Takes back the one added when the slot was filled.
        const char* p = arena_.data() + (slots_[i] - 1);
        const std::uint64_t keyLength = getVarint(p);
        // Different names can share a run of slots, so the key itself decides. The read of the
        // length has already moved p to the key's first byte.
        if (std::string_view(p, size_t(keyLength)) != wanted) {
            continue;
        }
        p += keyLength;
        std::uint32_t count = 0;
        // The count may be unaligned in the arena, so it is copied out and not read through a
        // pointer.
        std::memcpy(&count, p, 4);
        p += 4;
        found.reserve(count);
        for (std::uint32_t n = 0; n < count; ++n) {
            // These three reads must stay separate statements in this order, since each one moves
            // p on to the next field.
            const auto size = static_cast<qint64>(getVarint(p));
            const std::uint64_t folder = getVarint(p);
            const std::uint64_t nameLength = getVarint(p);
            const QString name = QString::fromUtf8(p, qsizetype(nameLength));
            p += nameLength;
            found.append(VolumeIndex::Entry{
                folder == 0 ? name
                            : QString(folders_.at(qsizetype(folder)) % QLatin1Char('/') % name),
                size});
        }
        // The builder keeps one slot per name, so there is nothing further to find.
        break;
    }
    return found;
}

QStringList PackedIndex::folders() const {
    // Number 0 stands for no folder.
    return folders_.mid(1);
}

// An estimate: the reserved bytes of the arena and the slots, and for each folder two bytes per
// UTF-16 unit plus a flat 32. The ID, path and date are left out.
qint64 PackedIndex::memory() const {
    qint64 total = qint64(arena_.capacity()) + qint64(slots_.capacity() * sizeof(std::uint64_t));
    for (const QString& folder : folders_) {
        total += folder.size() * 2 + 32;
    }
    return total;
}

// ---- VolumeIndexes -------------------------------------------------------------------------

VolumeIndexes& VolumeIndexes::shared() {
    // Made on the first call; the language guarantees that this happens once, even with several
    // threads calling.
    static VolumeIndexes registry;
    return registry;
}

QList<VolumeIndex::Entry> VolumeIndexes::lookup(const QString& fileName) const {
    // Indexes file a name under its composed form; one written before that rule holds the
    // name as the disk kept it, decomposed accents included, so that form is asked too.
    const QString key = NameForm::folded(fileName);
    const QString decomposed = key.normalized(QString::NormalizationForm_D);
    QList<VolumeIndex::Entry> found;
    // Held over the whole search, as the loop works on references into byVolume_. The key is
    // folded before it, to keep the locked part short.
    QMutexLocker locker(&lock_);
    for (const Loaded& loaded : byVolume_) {
        QList<VolumeIndex::Entry> listed = loaded.index->find(key);
        // For a name without accents both forms are equal and the second search is saved. "é", one
        // character composed, is "e" plus an accent mark in the other form.
        if (decomposed != key) {
            for (const VolumeIndex::Entry& entry : loaded.index->find(decomposed)) {
                if (!listed.contains(entry)) {
                    listed.append(entry);
                }
            }
        }
        const QString& built = loaded.index->volumePath;
        for (const VolumeIndex::Entry& entry : listed) {
            // Swaps the path the disk had when indexed for its present root: with volumePath
            // "/Volumes/Card" and root "/media/Card", "/Volumes/Card/a.mov" becomes
            // "/media/Card/a.mov". Paths that do not start that way are passed on unchanged.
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

// Packs before the lock is taken, so lookups go on meanwhile. The root is joined to the paths as
// given and should end like volumePath, without a trailing slash.
void VolumeIndexes::put(const VolumeIndex& index, const QString& root) {
    put(std::make_shared<const PackedIndex>(PackedIndex::pack(index)), root);
}

void VolumeIndexes::put(std::shared_ptr<const PackedIndex> index, const QString& root) {
    // A replaced index is released after the lock.
    const QString id = index->volumeID;
    Loaded replaced{std::move(index), root};
    // Declared after replaced and so destroyed before it, which is what puts the release behind
    // the unlocking.
    QMutexLocker locker(&lock_);
    // For a volume not held before, the subscript makes an empty place, and the empty value is
    // what ends up in replaced.
    std::swap(byVolume_[id], replaced);
}

void VolumeIndexes::remove(const QString& volumeID) {
    Loaded dropped;
    {
        QMutexLocker locker(&lock_);
        auto it = byVolume_.find(volumeID);
        if (it == byVolume_.end()) {
            return;
        }
        // Moved out so that the index is released at the end of the method, after the inner block
        // has given up the lock.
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
    return it->index->built;
}

// Answers true in every doubtful case: no index held, a cancel, or a folder whose time cannot be
// read. Only folders are looked at, so a file rewritten in place, which leaves its folder's time
// alone, does not count as a change.
bool VolumeIndexes::changedSinceBuilt(const QString& volumeID, const CancelToken& token) const {
    Loaded loaded;
    {
        QMutexLocker locker(&lock_);
        auto it = byVolume_.constFind(volumeID);
        if (it == byVolume_.constEnd()) {
            return true;
        }
        // The copy shares the index and keeps it alive, so the slow disk calls below run without
        // the lock even if the volume is replaced or removed meanwhile.
        loaded = *it;
    }
    const QString& built = loaded.index->volumePath;
    const qint64 builtMs = loaded.index->built.toMSecsSinceEpoch();
    // The folders of the listed files and every folder above them up to the disk's root, each
    // once: a file moved into a new folder changes the folder the new one was made in.
    QSet<QString> folders{loaded.root};
    for (const QString& folder : loaded.index->folders()) {
        QString path = folder.startsWith(built) ? loaded.root + folder.mid(built.size()) : folder;
        // Climbs until a folder already in the set, whose parents were added with it, or until the
        // path is no longer than the root. With root "/media/Card", "/media/Card/DCIM/100" adds
        // itself and "/media/Card/DCIM".
        while (path.size() > loaded.root.size() && !folders.contains(path)) {
            folders.insert(path);
            // A path without any slash is cut to nothing, which ends the loop.
            path.truncate(std::max<qsizetype>(path.lastIndexOf(QLatin1Char('/')), 0));
        }
    }
    for (const QString& folder : std::as_const(folders)) {
        if (token.isCancelled()) {
            return true;
        }
        // The status change time moves with every change of the folder's entries, and no
        // tool can set it back (a copy that keeps dates resets the modification time only).
        struct statx stx;
        // A failing call includes a folder that has been deleted or renamed. The mask is tested
        // too, because a file system may succeed without supplying this time.
        if (::statx(AT_FDCWD, QFile::encodeName(folder).constData(), 0, STATX_CTIME, &stx) != 0 ||
            !(stx.stx_mask & STATX_CTIME)) {
            return true;
        }
        // Both times are compared in whole milliseconds: 5 s and 250,000,000 ns give 5,250.
        const qint64 changedMs =
            qint64(stx.stx_ctime.tv_sec) * 1000 + qint64(stx.stx_ctime.tv_nsec) / 1000000;
        if (changedMs > builtMs) {
            return true;
        }
    }
    return false;
}

// Returns a set of its own, which stays usable after the lock is released but does not follow
// later changes.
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
    // The swap empties the registry at once; the indexes themselves are released with dropped
    // after the unlock, so lookups do not wait for that.
    dropped.swap(byVolume_);
    locker.unlock();
}

}  // namespace moravela
