#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

namespace moravela {

// The system's search of files by name, which answers from a database of file names built
// beforehand (plocate or locate). Disks its database does not list are "not indexed": the
// callers then fall back on the per-disk file index.
//
// Both operations block the calling thread and may run on any thread; an implementation must
// not keep a caller waiting forever.
class FileLocator {
  public:
    virtual ~FileLocator() = default;

    // Whether the database lists files of the disk mounted at mountPath; false when it cannot
    // tell (no database, no program, no answer in time).
    virtual bool covers(const QString& mountPath) = 0;

    // Existing files and folders whose name equals one of names, ignoring case, in the order
    // the database gives them. Names are plain text: no character acts as a pattern.
    virtual QStringList find(const QStringList& names) = 0;

    // The locator in use: the installed one, else the system's (plocate or locate when one is
    // installed, else one that knows nothing).
    static FileLocator& current();
    // Installs an implementation (tests); null restores the system's one.
    static void install(FileLocator* implementation);
};

// Knows no disk and finds nothing: the stand-in when no locate program is installed.
class NoFileLocator final : public FileLocator {
  public:
    bool covers(const QString&) override { return false; }
    QStringList find(const QStringList&) override { return {}; }
};

// Runs plocate or locate (findutils or mlocate, which take the same options) as a child process
// with an argument list, never through a shell. A child that outlives its time limit is killed
// with everything it started, and counts as no answer.
class LocateFileLocator final : public FileLocator {
  public:
    struct Options {
        QString program;   // absolute path of the locate program
        QString database;  // empty: the program's own default database
        std::chrono::milliseconds timeLimit{20000};
    };

    explicit LocateFileLocator(Options options) : options_(std::move(options)) {}

    // plocate, else locate, in the system's program folders; nullopt when neither is there.
    static std::optional<QString> installedProgram();

    bool covers(const QString& mountPath) override;
    QStringList find(const QStringList& names) override;

    // The child's standard output, or nullopt when it could not start or ran out of time.
    std::optional<QByteArray> run(const QStringList& arguments) const;

    // An extended regular expression that matches exactly text.
    static QString escapeRegex(const QString& text);

    const Options& options() const { return options_; }

  private:
    QStringList baseArguments() const;

    Options options_;
};

}  // namespace moravela
