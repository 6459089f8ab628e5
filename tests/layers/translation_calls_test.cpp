#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

namespace {

// Inside a QObject class (the store, its sheets) a plain `tr(` is QObject::tr, which knows
// nothing of our translation table and leaves the text in English. The store's sources call
// ours by its full name everywhere, so such a call cannot slip in unnoticed.
QStringList plainTranslationCalls(const QString& folder) {
    static const QRegularExpression plain(QStringLiteral("(^|[^:A-Za-z0-9_.>])tr\\("));
    QStringList found;
    QDirIterator it(folder, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            found << path + QStringLiteral(": cannot be read");
            continue;
        }
        int number = 0;
        for (const QByteArray& raw : file.readAll().split('\n')) {
            ++number;
            const QString line = QString::fromUtf8(raw).trimmed();
            if (line.startsWith(QLatin1String("//"))) {
                continue;
            }
            if (plain.match(line).hasMatch()) {
                found << QStringLiteral("%1:%2: %3").arg(path).arg(number).arg(line);
            }
        }
    }
    return found;
}

TEST(TranslationCalls, TheStoreCallsOurTranslationByItsFullName) {
    const QStringList found =
        plainTranslationCalls(QStringLiteral(MORAVELA_SOURCE_DIR "/src/store"));
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
