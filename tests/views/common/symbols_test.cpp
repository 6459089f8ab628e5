// Every symbol the interface names is drawn (no empty slot where a symbol goes), and no text
// starts with a glyph that no font of this computer has (no missing-glyph box).

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QFontMetrics>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>

#include "views/common/Brand.h"
#include "views/common/SheetParts.h"
#include "views/common/StyleTestSupport.h"
#include "views/inspector/InspectorParts.h"
#include "views/relink/FindMediaSheet.h"
#include "views/relink/RelinkParts.h"
#include "views/rushes/RushesParts.h"

namespace moravela {
namespace {

// How many pixels of a symbol drawn at size are not transparent.
int inkedPixels(Symbol symbol, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintSymbol(painter, symbol, QRectF(0, 0, size, size), Qt::black);
    painter.end();
    int inked = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            inked += qAlpha(image.pixel(x, y)) > 40 ? 1 : 0;
        }
    }
    return inked;
}

struct SourceLine {
    QString file;
    int line = 0;
    QString text;
};

// The source lines of src/views and src/store, comments removed.
QList<SourceLine> sourceLines() {
    static const QRegularExpression comment(QStringLiteral(R"(^\s*//.*$|\s//\s.*$)"));
    QList<SourceLine> out;
    for (const char* folder : {"/src/views", "/src/store"}) {
        QDirIterator it(QStringLiteral(MORAVELA_SOURCE_DIR) + QLatin1String(folder),
                        {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
            const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
            for (qsizetype i = 0; i < lines.size(); ++i) {
                QString text = lines[i];
                text.remove(comment);
                out.append({path.mid(QStringLiteral(MORAVELA_SOURCE_DIR).size() + 1),
                            static_cast<int>(i + 1), text});
            }
        }
    }
    return out;
}

// The symbol names the sources pass around: every dotted lower-case literal ("info.circle")
// but file names and D-Bus names, and the one-word literals of a line or a function that is
// about symbols ("film" in kindSymbol, "trash" in symbolLabel(…)).
QMap<QString, QString> namesInSources(const QList<SourceLine>& lines) {
    static const QRegularExpression literal(
        QStringLiteral(R"re("([a-z][a-z0-9]*(?:\.[a-z0-9]+)*)")re"));
    static const QRegularExpression function(
        QStringLiteral(R"(^[A-Za-z].*\(.*\)\s*(const\s*)?\{\s*$)"));
    static const QRegularExpression symbolContext(
        QStringLiteral(R"([sS]ymbol|iconLine|ModeCard|Icon\()"));
    static const QSet<QString> notSymbols = {QStringLiteral("check")};  // CleanSheet's own mark
    QMap<QString, QString> names;
    QString currentFunction;
    QString previous;
    // A widget's object name is no symbol, even beside one.
    static const QRegularExpression objectName(
        QStringLiteral(R"re(setObjectName\(\s*QStringLiteral\("[^"]*"\)\s*\))re"));
    for (SourceLine line : lines) {
        line.text.remove(objectName);
        if (function.match(line.text).hasMatch()) {
            currentFunction = line.text;
        }
        const bool aboutSymbols = symbolContext.match(line.text).hasMatch() ||
                                  symbolContext.match(previous).hasMatch() ||
                                  symbolContext.match(currentFunction).hasMatch();
        for (const QRegularExpressionMatch& m : literal.globalMatch(line.text)) {
            const QString name = m.captured(1);
            const QString where = line.file + QLatin1Char(':') + QString::number(line.line);
            if (name.contains(QLatin1Char('.'))) {
                const QString last = name.section(QLatin1Char('.'), -1);
                if (last == QLatin1String("json") || last == QLatin1String("png") ||
                    name.startsWith(QLatin1String("org."))) {
                    continue;
                }
                names.insert(name, where);
            } else if (aboutSymbols && !notSymbols.contains(name)) {
                names.insert(name, where);
            }
        }
        previous = line.text;
    }
    return names;
}

TEST(Symbols, EveryNameOfTheSetIsDrawnAtEverySize) {
    ASSERT_GE(symbolNames().size(), 50);
    QSet<Symbol> seen;
    for (const QString& name : symbolNames()) {
        SCOPED_TRACE(name.toStdString());
        const std::optional<Symbol> symbol = symbolNamed(name);
        ASSERT_TRUE(symbol);
        EXPECT_FALSE(seen.contains(*symbol)) << "two names for one drawing";
        seen.insert(*symbol);
        EXPECT_TRUE(RelinkParts::hasSymbol(name));
        for (const int size : {12, 16, 34}) {
            EXPECT_GE(inkedPixels(*symbol, size), size / 2) << "size " << size;
        }
        const QIcon icon = symbolIcon(*symbol, Qt::black);
        EXPECT_FALSE(icon.isNull());
        EXPECT_FALSE(icon.pixmap(16, 16).toImage().isNull());
        // The widget the rushes and relink sheets put in a symbol's slot is the drawn one.
        QWidget parent;
        QWidget* slot = RushesParts::symbolIcon(&parent, name, 16, {});
        EXPECT_NE(dynamic_cast<SheetParts::SymbolIcon*>(slot), nullptr) << "a blank slot";
        EXPECT_EQ(slot->objectName(), name);
    }
    EXPECT_FALSE(symbolNamed(QStringLiteral("no.such.symbol")));
}

TEST(Symbols, EveryNameTheInterfaceUsesIsOneOfTheSet) {
    const QList<SourceLine> lines = sourceLines();
    ASSERT_GT(lines.size(), 10000) << "the sources were not found";
    const QMap<QString, QString> used = namesInSources(lines);
    // The scan sees the names met in this issue's faults.
    for (const char* name : {"arrow.up.forward.square", "arrow.down.backward.square", "film",
                             "waveform", "doc", "lock.circle", "info.circle", "trash"}) {
        EXPECT_TRUE(used.contains(QString::fromUtf8(name))) << name;
    }
    QStringList undrawn;
    for (auto it = used.cbegin(); it != used.cend(); ++it) {
        if (!symbolNamed(it.key())) {
            undrawn << it.key() + QStringLiteral(" (") + it.value() + QLatin1Char(')');
        }
    }
    EXPECT_TRUE(undrawn.isEmpty()) << undrawn.join(QLatin1Char('\n')).toStdString();
}

// A glyph at the start of a text ("⚠ Not enough room…") must be one a font of this computer
// draws, in the interface's text fonts; one no font has shows as a box.
TEST(Symbols, NoTextStartsWithAGlyphNoFontHas) {
    test::useBuildResources();
    static const QRegularExpression opening(
        QStringLiteral(R"re("([^\x00-\x7F])|QChar\(0x([0-9A-Fa-f]{4})\))re"));
    // Quotation marks, dashes and dots of the texts themselves: every text font has them.
    static const QString punctuation = QStringLiteral("“”‘’«»„—–…·");
    const QList<QFont> fonts = {Brand::bodyFont(), Brand::calloutFont(),
                                Brand::calloutFont(QFont::DemiBold), Brand::captionFont(),
                                Brand::titleFont(30)};
    const auto drawable = [&fonts](char32_t glyph) {
        for (const QFont& font : fonts) {
            if (!QFontMetrics(font).inFontUcs4(glyph)) {
                return false;
            }
        }
        return true;
    };
    // The check itself: a letter is drawn; the circled i that made the box is not.
    EXPECT_TRUE(drawable(U'A'));
    ASSERT_FALSE(drawable(U'\u24D8')) << "this computer has a font with ⓘ: the check tells nothing";

    QStringList boxes;
    for (const SourceLine& line : sourceLines()) {
        for (const QRegularExpressionMatch& m : opening.globalMatch(line.text)) {
            const QString found = m.captured(1).isEmpty()
                                      ? QString(QChar(m.captured(2).toUShort(nullptr, 16)))
                                      : m.captured(1);
            const char32_t glyph = found.toUcs4().value(0);
            if (punctuation.contains(found) || QChar::isLetterOrNumber(glyph)) {
                continue;
            }
            if (!drawable(glyph)) {
                boxes << line.file + QLatin1Char(':') + QString::number(line.line) +
                             QStringLiteral(": ") + found;
            }
        }
    }
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('\n')).toStdString();
}

// The search banner's title starts with its words; its symbol is drawn beside it.
TEST(Symbols, TheSearchBannerDrawsItsSymbolBesideTheTitle) {
    const struct {
        int found;
        int notFound;
        Symbol symbol;
    } cases[] = {{3, 0, Symbol::checkmarkCircleFill}, {1, 2, Symbol::infoCircle}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notFound);
        SearchSummaryBanner banner(c.found, c.notFound);
        EXPECT_EQ(banner.title()->text(), SearchSummaryBanner::titleText(c.found, c.notFound));
        EXPECT_TRUE(banner.title()->text().at(0).isLetterOrNumber());
        auto* symbol = banner.findChild<SheetParts::SymbolIcon*>(QStringLiteral("bannerSymbol"));
        ASSERT_NE(symbol, nullptr);
        EXPECT_EQ(symbol->symbol(), c.symbol);
    }
}

}  // namespace
}  // namespace moravela
