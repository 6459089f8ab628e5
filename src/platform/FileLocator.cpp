#include "platform/FileLocator.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QStandardPaths>
#include <algorithm>
#include <atomic>
#include <memory>

#include "model/NameForm.h"

namespace moravela {

namespace {

std::atomic<FileLocator*>& installed() {
    static std::atomic<FileLocator*> implementation{nullptr};
    return implementation;
}

// Looked for once, at the first question.
FileLocator& systemLocator() {
    static const std::unique_ptr<FileLocator> standard = []() -> std::unique_ptr<FileLocator> {
        if (std::optional<QString> program = LocateFileLocator::installedProgram()) {
            return std::make_unique<LocateFileLocator>(LocateFileLocator::Options{*program, {}});
        }
        return std::make_unique<NoFileLocator>();
    }();
    return *standard;
}

// lstat: a database can list files deleted since it was built, and a link to nowhere is still
// a file of that name.
bool exists(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

QString lastComponent(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QStringList splitNul(const QByteArray& output) {
    QStringList paths;
    for (const QByteArray& line : output.split('\0')) {
        if (!line.isEmpty()) {
            paths << QString::fromUtf8(line);
        }
    }
    return paths;
}

}  // namespace

FileLocator& FileLocator::current() {
    FileLocator* implementation = installed().load();
    return implementation ? *implementation : systemLocator();
}

void FileLocator::install(FileLocator* implementation) {
    installed().store(implementation);
}

std::optional<QString> LocateFileLocator::installedProgram() {
    const QStringList folders = {QStringLiteral("/usr/bin"), QStringLiteral("/bin"),
                                 QStringLiteral("/usr/local/bin")};
    for (const char* name : {"plocate", "locate"}) {
        const QString found = QStandardPaths::findExecutable(QLatin1String(name), folders);
        if (!found.isEmpty()) {
            return found;
        }
    }
    return std::nullopt;
}

QStringList LocateFileLocator::baseArguments() const {
    QStringList arguments;
    if (!options_.database.isEmpty()) {
        arguments << QStringLiteral("--database") << options_.database;
    }
    // NUL-separated, so a name with a line feed stays one path.
    arguments << QStringLiteral("--null");
    return arguments;
}

std::optional<QByteArray> LocateFileLocator::run(const QStringList& arguments) const {
    QProcess process;
    process.setProgram(options_.program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // Regular expressions fold the case of UTF-8 names only in a UTF-8 locale.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(environment);
    // A group of its own, so that a stuck child is killed together with whatever it started.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });

    QDeadlineTimer deadline(options_.timeLimit);
    process.start(QIODevice::ReadOnly);
    const auto remaining = [&] {
        return static_cast<int>(std::max<qint64>(0, deadline.remainingTime()));
    };
    if (!process.waitForStarted(remaining())) {
        return std::nullopt;
    }
    if (!process.waitForFinished(remaining())) {
        const qint64 pid = process.processId();
        if (pid > 0) {
            ::kill(static_cast<pid_t>(-pid), SIGKILL);
        }
        process.kill();
        process.waitForFinished(5000);
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

QString LocateFileLocator::escapeRegex(const QString& text) {
    static const QString special = QStringLiteral("\\.[]()*+?{}|^$");
    QString escaped;
    escaped.reserve(text.size() * 2);
    for (const QChar c : text) {
        if (special.contains(c)) {
            escaped += QLatin1Char('\\');
        }
        escaped += c;
    }
    return escaped;
}

bool LocateFileLocator::covers(const QString& mountPath) {
    QString mount = mountPath;
    while (mount.size() > 1 && mount.endsWith(QLatin1Char('/'))) {
        mount.chop(1);
    }
    const QString prefix = mount == QLatin1String("/") ? mount : mount + QLatin1Char('/');

    // A plain pattern is a substring search through the database's own index, fast; a path
    // with wildcard characters would be read as a pattern, so it goes as an anchored regular
    // expression instead (a slower full read of the database).
    QStringList arguments = baseArguments();
    arguments << QStringLiteral("--limit") << QStringLiteral("64");
    static const QString wildcards = QStringLiteral("*?[\\");
    const bool hasWildcards =
        std::any_of(prefix.cbegin(), prefix.cend(), [](QChar c) { return wildcards.contains(c); });
    if (hasWildcards) {
        arguments << QStringLiteral("--regex") << QLatin1Char('^') + escapeRegex(prefix);
    } else {
        arguments << QStringLiteral("--") << prefix;
    }
    const std::optional<QByteArray> output = run(arguments);
    if (!output) {
        return false;
    }
    for (const QString& path : splitNul(*output)) {
        if (path.startsWith(prefix) && exists(path)) {
            return true;
        }
    }
    return false;
}

QStringList LocateFileLocator::find(const QStringList& names) {
    QSet<QString> wanted;
    QStringList alternatives;
    for (const QString& name : names) {
        const QString key = NameForm::folded(name);
        if (key.isEmpty() || wanted.contains(key)) {
            continue;
        }
        wanted.insert(key);
        // The database holds names as the disk wrote them: composed or decomposed accents.
        const QString composed = NameForm::canonical(name);
        const QString decomposed = name.normalized(QString::NormalizationForm_D);
        alternatives << escapeRegex(composed);
        if (decomposed != composed) {
            alternatives << escapeRegex(decomposed);
        }
    }
    if (wanted.isEmpty()) {
        return {};
    }

    QStringList arguments = baseArguments();
    arguments << QStringLiteral("--ignore-case") << QStringLiteral("--basename")
              << QStringLiteral("--regex")
              << QStringLiteral("^(") + alternatives.join(QLatin1Char('|')) + QStringLiteral(")$");
    const std::optional<QByteArray> output = run(arguments);
    if (!output) {
        return {};
    }
    // The expression's own case folding depends on the C library; the names are checked again
    // here, as the callers compare them.
    QStringList found;
    for (const QString& path : splitNul(*output)) {
        if (wanted.contains(NameForm::folded(lastComponent(path))) && exists(path)) {
            found << path;
        }
    }
    return found;
}

}  // namespace moravela
