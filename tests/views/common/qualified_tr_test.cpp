#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

namespace moravela {
namespace {

// Inside a class with Q_OBJECT an unqualified tr( is Qt's own, which never reads our table:
// the text stays English whatever the language. Every call in the views is written
// moravela::tr( (or trf, which Qt has no twin of), so none can slip in by mistake.
QStringList unqualifiedCalls(const QString& folder) {
    // Comments and string literals may say tr( freely.
    static const QRegularExpression comments(QStringLiteral(R"(//[^\n]*|/\*.*?\*/)"),
                                             QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression literals(QStringLiteral(R"("(?:[^"\\\n]|\\.)*")"));
    static const QRegularExpression call(QStringLiteral(R"((?<![\w:])tr\s*\(|\b\w+::tr\s*\()"));
    QStringList out;
    QDirIterator it(folder, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            out << path + QStringLiteral(": unreadable");
            continue;
        }
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        QString text = lines.join(QLatin1Char('\n'));
        // Keep the line breaks so that a hit still names its line.
        text.replace(comments, QStringLiteral(" "));
        const QStringList stripped = text.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < stripped.size(); ++i) {
            QString line = stripped[i];
            line.replace(literals, QStringLiteral("\"\""));
            for (const QRegularExpressionMatch& m : call.globalMatch(line)) {
                if (m.captured(0).startsWith(QLatin1String("moravela::"))) {
                    continue;
                }
                out << QStringLiteral("%1:%2: %3").arg(path).arg(i + 1).arg(line.trimmed());
            }
        }
    }
    return out;
}

TEST(QualifiedTr, EveryTranslatedTextInTheViewsGoesThroughOurTable) {
    const QStringList hits = unqualifiedCalls(QStringLiteral(MORAVELA_SOURCE_DIR "/src/views"));
    EXPECT_TRUE(hits.isEmpty()) << hits.join(QLatin1Char('\n')).toStdString();
}

TEST(QualifiedTr, TheCheckFindsWhatItIsMeantToFind) {
    struct Case {
        const char* source;
        bool flagged;
    };
    const Case cases[] = {
        {"label->setText(tr(\"Same disk\"));", true},
        {"return QObject::tr(\"Archiving\");", true},
        {"box->setText(QWidget::tr (\"x\"));", true},
        {"label->setText(moravela::tr(\"Same disk\"));", false},
        {"label->setText(trf(\"%d files\", n));", false},
        {"// tr(\"in a comment\")", false},
        {"/* tr(\"in a block\") */ int a = 0;", false},
        {"label->setText(QStringLiteral(\"tr(\"));", false},
        {"const QString str(\"x\");", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        QTemporaryDir dir;
        QFile file(dir.path() + QStringLiteral("/a.cpp"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.source);
        file.close();
        EXPECT_EQ(!unqualifiedCalls(dir.path()).isEmpty(), c.flagged);
    }
}

}  // namespace
}  // namespace moravela
