/*
 * Checks the translation tables and the Lang object that answers from them. A table row starts
 * with the English key; the main table follows it with four languages, while the display and
 * counted tables give five, English included, because their English text differs from the key. The
 * table tests walk the rows, and one of them also searches the sources under src for texts passed
 * to tr or trf. Tests of the answers first set a language on the shared Lang, then call tr, trf or
 * the date functions and compare what comes back.
 */
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>

#include "model/Localization.h"
#include "model/Models.h"
#include "model/Settings.h"
#include "model/Translations.h"

namespace moravela {
namespace {

// Puts the language back to English and the real system environment after each test.
class LangTest : public ::testing::Test {
  protected:
    // Lang is one object for the whole process, so a language left behind would change the answers
    // in later tests. The second call undoes setSystemEnvironment, which the date test uses.
    void TearDown() override {
        Lang::shared().setLanguage(AppLanguage::en);
        Lang::shared().resetSystemEnvironment();
    }
};

// The list keeps the order of the text, so "Analyzing %@ (%d of %d)" gives %@, %d, %d. Comparing
// two lists therefore checks the order as well as the number: trf fills in its arguments by
// position, and a translation that swapped two would show them in the wrong places.
QStringList placeholders(const QString& text) {
    QStringList found;
    static const QRegularExpression re(QStringLiteral("%[@d]"));
    for (auto it = re.globalMatch(text); it.hasNext();) {
        found << it.next().captured();
    }
    return found;
}

TEST(TranslationTable, HasEveryRowInEveryLanguage) {
    const auto rows = Translations::rows();
    // Rows are only ever added: fewer than this means some were lost.
    ASSERT_GE(rows.size(), 809u);
    QSet<QString> keys;
    int keysWithPlaceholders = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const QString key = QString::fromUtf8(rows[i][0]);
        keys.insert(key);
        if (!placeholders(key).isEmpty()) {
            ++keysWithPlaceholders;
        }
        for (int column = 1; column < 5; ++column) {
            const QString text = QString::fromUtf8(rows[i][column]);
            EXPECT_FALSE(text.trimmed().isEmpty()) << "row " << i + 1 << " column " << column;
            EXPECT_EQ(placeholders(text), placeholders(key))
                << "row " << i + 1 << " column " << column << ": " << text.toStdString();
        }
    }
    // With 809 rows there must be 807 different keys. A new key raises both sides by one, a
    // further repeat only the right side.
    EXPECT_EQ(keys.size(), static_cast<qsizetype>(rows.size()) - 2) << "two keys are listed twice";
    // Were the pattern in placeholders to match nothing, the comparison above would pass with two
    // empty lists for every row; this lower bound notices that.
    EXPECT_GE(keysWithPlaceholders, 230);
}

TEST(TranslationTable, RepeatedKeysAgree) {
    QHash<QString, std::array<const char*, 5>> seen;
    for (const auto& row : Translations::rows()) {
        const QString key = QString::fromUtf8(row[0]);
        if (seen.contains(key)) {
            for (int column = 1; column < 5; ++column) {
                // Compares the characters, not the pointers. When repeated rows are equal, it does
                // not matter which of them a lookup finds.
                EXPECT_STREQ(seen[key][column], row[column]) << key.toStdString();
            }
        }
        seen.insert(key, row);
    }
}

// The text of C++ string literals written one after the other, escapes resolved.
QString literalText(const QString& literals) {
    // A backslash is taken together with the character after it, so an escaped quote does not end
    // the literal. Neighbouring literals are joined as in C++: "a\"b" "c" gives a"bc.
    static const QRegularExpression literal(QStringLiteral(R"re("((?:[^"\\]|\\.)*)")re"));
    QString text;
    for (auto it = literal.globalMatch(literals); it.hasNext();) {
        const QString body = it.next().captured(1);
        for (qsizetype i = 0; i < body.size(); ++i) {
            if (body[i] != QLatin1Char('\\') || i + 1 == body.size()) {
                text += body[i];
                continue;
            }
            const QChar escaped = body[++i];
            if (escaped == QLatin1Char('u')) {  // "\u2026", as some texts are written
                text += QChar(char16_t(body.mid(i + 1, 4).toUShort(nullptr, 16)));
                i += 4;
                continue;
            }
            text += escaped == QLatin1Char('n')   ? QChar(u'\n')
                    : escaped == QLatin1Char('t') ? QChar(u'\t')
                                                  : escaped;
        }
    }
    return text;
}

// A text written straight into a call of tr or trf without a row shows in English whatever
// the language; a row added in one place only is easily forgotten in another.
TEST(TranslationTable, HasARowForEveryTextTheCodePassesToTr) {
    // The look-behind drops names that merely end in tr, members called through . or -> and calls
    // qualified by another scope, such as QObject::tr. Only a first argument made wholly of
    // literals counts, ended by a comma or a parenthesis; a variable is passed over. Comments are
    // not removed first, so a call quoted in one needs a row too.
    static const QRegularExpression call(QStringLiteral(
        R"re((?<![\w.>:])(?:moravela::)?trf?\(\s*((?:"(?:[^"\\\n]|\\.)*"\s*)+)[,)])re"));
    const auto& table = Translations::table();
    int calls = 0;
    QStringList missing;
    QDirIterator files(QStringLiteral(MORAVELA_SOURCE_DIR "/src"), {"*.cpp", "*.h"}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        const QString source = QString::fromUtf8(file.readAll());
        for (auto it = call.globalMatch(source); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            ++calls;
            const QString key = literalText(match.captured(1));
            if (!table.contains(key)) {
                missing << key + QStringLiteral("  (") + file.fileName() + QLatin1Char(':') +
                               QString::number(source.left(match.capturedStart()).count(u'\n') +
                                               1) +
                               QLatin1Char(')');
            }
        }
    }
    EXPECT_GT(calls, 500) << "the calls are no longer found: the search needs mending";
    EXPECT_TRUE(missing.isEmpty()) << "no row for:\n"
                                   << missing.join(QLatin1Char('\n')).toStdString();
}

TEST_F(LangTest, EnglishAnswersTheKeyWithoutBuildingTheTable) {
    Lang::shared().setLanguage(AppLanguage::en);
    EXPECT_EQ(tr("Catalog"), QStringLiteral("Catalog"));
    // The table is built the first time another language needs it, which may already have
    // happened in this process; English must answer the key either way.
    EXPECT_EQ(tr("Not a row of the table"), QStringLiteral("Not a row of the table"));
}

// A text that has no row comes back as it was written, as in the German case "A name that is no
// row", so a forgotten translation shows English rather than nothing.
TEST_F(LangTest, TranslatesIntoEachLanguage) {
    struct Case {
        AppLanguage language;
        const char* key;
        const char* expected;
    } cases[] = {
        {AppLanguage::de, "Catalog", "Katalog"},
        {AppLanguage::fr, "Catalog", "Catalogue"},
        {AppLanguage::es, "Catalog", "Catálogo"},
        {AppLanguage::it, "Catalog", "Catalogo"},
        {AppLanguage::fr, "Connected", "Connecté"},
        {AppLanguage::it, "Also in Photos", "Anche in Foto"},
        {AppLanguage::de, "OK", "OK"},
        {AppLanguage::fr, "OK", "OK"},
        {AppLanguage::de, "Clean…", "Bereinigen …"},
        {AppLanguage::de, "A name that is no row", "A name that is no row"},
        {AppLanguage::fr, "Made by the Moravela team.", "Made by the Moravela team."},
    };
    for (const Case& c : cases) {
        Lang::shared().setLanguage(c.language);
        EXPECT_EQ(tr(c.key), QString::fromUtf8(c.expected)) << rawValue(c.language).toStdString();
    }
    EXPECT_TRUE(Translations::tableBuilt());
}

// The words of the original platform's desktop that must not reach a Linux user, in the five
// languages' own spellings where the table uses them.
const QRegularExpression& platformWords() {
    // The first raw literal ends in the middle of a name: the two join to "Ajustes del Sistema",
    // and the space before the break is part of it. The word boundaries let Mac match in "Mac's"
    // but not in "Machine"; case counts.
    static const QRegularExpression words(QStringLiteral(
        R"(\b(Finder|Mac|macOS|Spotlight|System Settings|Réglages Système|Ajustes del )"
        R"(Sistema|Systemeinstellungen|Impostazioni di Sistema)\b)"));
    return words;
}

// The check runs both ways: a display row must belong to a key of the main table, and a key that
// names the platform must have a display row. So a new key with one of these words fails here
// until its display row is added.
TEST(DisplayTable, NamesOnlyKeysOfTheTranslationTableAndNoneOfTheOriginalPlatform) {
    const auto& table = Translations::table();
    QSet<QString> keys;
    for (const auto& row : Translations::displayRows()) {
        const QString key = QString::fromUtf8(row[0]);
        SCOPED_TRACE(key.toStdString());
        EXPECT_TRUE(table.contains(key)) << "no row of the translation table has this key";
        EXPECT_FALSE(keys.contains(key)) << "listed twice";
        keys.insert(key);
        for (int column = 1; column < 6; ++column) {
            const QString text = QString::fromUtf8(row[column]);
            EXPECT_FALSE(text.trimmed().isEmpty()) << "column " << column;
            EXPECT_FALSE(platformWords().match(text).hasMatch()) << text.toStdString();
            EXPECT_EQ(placeholders(text), placeholders(key)) << text.toStdString();
        }
    }
    // And every key that names the original platform has its display texts.
    for (const auto& row : Translations::rows()) {
        const QString key = QString::fromUtf8(row[0]);
        if (platformWords().match(key).hasMatch()) {
            EXPECT_TRUE(keys.contains(key)) << key.toStdString();
        }
    }
}

TEST_F(LangTest, TextsNamingTheOriginalPlatformReadAsThisDesktopInEveryLanguage) {
    struct Case {
        AppLanguage language;
        const char* key;
        const char* expected;
    } cases[] = {
        {AppLanguage::en, "Show in Finder", "Show in File Manager"},
        {AppLanguage::fr, "Show in Finder", "Afficher dans le gestionnaire de fichiers"},
        {AppLanguage::en, "Final Cut Pro isn't installed on this Mac.",
         "Final Cut Pro isn't installed on this computer."},
        {AppLanguage::es, "Final Cut Pro isn't installed on this Mac.",
         "Final Cut Pro no está instalado en este ordenador."},
        {AppLanguage::en, "Automatic follows the macOS setting.",
         "Automatic follows the desktop's setting."},
        {AppLanguage::de, "Move to the Mac's Trash", "In den Papierkorb legen"},
        {AppLanguage::it,
         "Space is only freed when you empty the Finder's Trash, or with “Erase "
         "Permanently”.",
         "Lo spazio si libera solo quando svuoti il Cestino, oppure con «Cancella "
         "definitivamente»."},
        {AppLanguage::en,
         "Moravela can't read Photos. Allow it in System Settings ▸ Privacy & Security ▸ Photos.",
         "Moravela can't read Photos. Choose a Photos library in Moravela's settings."},
    };
    for (const Case& c : cases) {
        Lang::shared().setLanguage(c.language);
        EXPECT_EQ(tr(c.key), QString::fromUtf8(c.expected)) << rawValue(c.language).toStdString();
    }
    Lang::shared().setLanguage(AppLanguage::it);
    EXPECT_EQ(trf("%@ moved to the Mac's Trash (still recoverable there).", QStringLiteral("2 GB")),
              QStringLiteral("2 GB spostati nel Cestino (ancora recuperabili da lì)."));
}

// The German text puts the verb after the name, yet keeps the placeholders in the key's order, so
// N, 2 and 5 land where they belong.
TEST_F(LangTest, FormattingKeepsTheArgumentOrderOfTheKey) {
    Lang::shared().setLanguage(AppLanguage::de);
    EXPECT_EQ(trf("Analyzing %@ (%d of %d)", QStringLiteral("N"), 2, 5),
              QStringLiteral("N wird analysiert (2 von 5)"));
    Lang::shared().setLanguage(AppLanguage::en);
    EXPECT_EQ(trf("%d libraries", 0), QStringLiteral("0 libraries"));
}

// The stored text must equal a language's code letter for letter: "FR" is not fr. The other values
// tried, a boolean included, fall back to system rather than to English.
TEST_F(LangTest, StoredLanguageIsReadExactly) {
    struct Case {
        QVariant stored;
        AppLanguage expected;
    } cases[] = {
        {QStringLiteral("pt"), AppLanguage::system},
        {QStringLiteral("FR"), AppLanguage::system},
        {QString(), AppLanguage::system},
        {QVariant(), AppLanguage::system},
        {QStringLiteral("it"), AppLanguage::it},
        {QVariant(true), AppLanguage::system},
    };
    for (const Case& c : cases) {
        // An invalid QVariant stands for a setting that is absent. A QVariant holding a null
        // QString is valid, so that case is stored and tries an empty value instead.
        if (c.stored.isValid()) {
            Settings::setValue(QStringLiteral("appLanguage"), c.stored);
        } else {
            Settings::remove(QStringLiteral("appLanguage"));
        }
        Lang::shared().reloadFromSettings();
        EXPECT_EQ(Lang::shared().language(), c.expected) << c.stored.toString().toStdString();
    }
}

TEST_F(LangTest, SettingWritesEveryTimeAndAnnouncesOnlyChanges) {
    Lang::shared().setLanguage(AppLanguage::en);
    QSignalSpy spy(&Lang::shared(), &Lang::languageChanged);
    Lang::shared().setLanguage(AppLanguage::de);
    EXPECT_EQ(Settings::value(QStringLiteral("appLanguage")).toString(), QStringLiteral("de"));
    // Removing the value shows that the second setLanguage writes again although the language is
    // the same; the single signal counted below shows that it announces nothing.
    Settings::remove(QStringLiteral("appLanguage"));
    Lang::shared().setLanguage(AppLanguage::de);
    EXPECT_EQ(Settings::value(QStringLiteral("appLanguage")).toString(), QStringLiteral("de"));
    EXPECT_EQ(spy.count(), 1);
}

// The first preferred language that the application has wins: pt-BR is passed over and fr-CA gives
// French by its language part. A list without a match, or an empty one, ends in English, and a
// fixed choice is not changed by the list.
TEST(LanguageResolution, WalksThePreferredLanguages) {
    struct Case {
        QStringList preferred;
        AppLanguage expected;
    } cases[] = {
        {{"pt-BR", "fr-CA", "en-US"}, AppLanguage::fr},
        {{"zh-Hans"}, AppLanguage::en},
        {{"EN-GB"}, AppLanguage::en},
        {{"de-DE", "fr"}, AppLanguage::de},
        {{}, AppLanguage::en},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resolve(AppLanguage::system, c.preferred), c.expected)
            << c.preferred.join(',').toStdString();
    }
    EXPECT_EQ(resolve(AppLanguage::it, {"de-DE"}), AppLanguage::it);
}

// The system locale is kept whole when the choice is system and its language is the one resolved.
// A fixed choice of French drops the Swiss formats, and de-DE on a United States locale gives
// plain German, not English formats.
TEST(LanguageResolution, LocaleKeepsRegionalFormatsOnlyForTheSystemChoice) {
    const QLocale swiss(QLocale::French, QLocale::Switzerland);
    EXPECT_EQ(localeFor(AppLanguage::system, {"fr-CH"}, swiss), swiss);
    EXPECT_EQ(localeFor(AppLanguage::fr, {"fr-CH"}, swiss).name(), QLocale("fr").name());
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    EXPECT_EQ(localeFor(AppLanguage::system, {"de-DE"}, us).name(), QLocale("de").name());
}

TEST_F(LangTest, DatesUseTheInterfaceLanguage) {
    Lang::shared().setSystemEnvironment({"en-US"},
                                        QLocale(QLocale::English, QLocale::UnitedStates));
    Lang::shared().setLanguage(AppLanguage::fr);
    const QDateTime d(QDate(2026, 2, 10), QTime(12, 0), Qt::UTC);
    const QString text = formatDate(d, false);
    // Only the start of the month's short name is compared, which leaves the order and punctuation
    // of the date open. The tenth at noon stays in February in whatever zone it is written.
    EXPECT_TRUE(text.contains(QStringLiteral("févr"))) << text.toStdString();
    EXPECT_TRUE(formatDate(d, true).size() > text.size());
    Lang::shared().setLanguage(AppLanguage::en);
    EXPECT_TRUE(formatDate(d, false).contains(QStringLiteral("Feb")));
}

TEST_F(LangTest, RelativeDatesInEachLanguage) {
    // A fixed now keeps the clock out of the answers. Larger units take over as the distance
    // grows: -400 days is a little over one year and gives "anno scorso", -10 days is a week and
    // three days and gives "letzte Woche". One day has a word of its own, while the cases of 2 and
    // 3 days are counted.
    const QDateTime now(QDate(2026, 6, 15), QTime(12, 0), Qt::UTC);
    struct Case {
        AppLanguage language;
        qint64 seconds;
        const char* expected;
    } cases[] = {
        {AppLanguage::en, -86400, "yesterday"},
        {AppLanguage::en, 2 * 86400, "in 2 days"},
        {AppLanguage::en, -3 * 3600, "3 hours ago"},
        {AppLanguage::en, 0, "now"},
        {AppLanguage::fr, -86400, "hier"},
        {AppLanguage::fr, 2 * 86400, "dans 2 jours"},
        {AppLanguage::es, -86400, "ayer"},
        {AppLanguage::de, -3 * 86400, "vor 3 Tagen"},
        {AppLanguage::it, 86400, "domani"},
        {AppLanguage::it, -400 * 86400, "anno scorso"},
        {AppLanguage::de, -10 * 86400, "letzte Woche"},
    };
    for (const Case& c : cases) {
        Lang::shared().setLanguage(c.language);
        EXPECT_EQ(formatRelative(now.addSecs(c.seconds), now), QString::fromUtf8(c.expected))
            << rawValue(c.language).toStdString() << " " << c.seconds;
    }
}

TEST(LanguageNames, OnlySystemIsTranslated) {
    EXPECT_EQ(displayName(AppLanguage::de), QStringLiteral("Deutsch"));
    EXPECT_EQ(displayName(AppLanguage::fr), QStringLiteral("Français"));
    EXPECT_EQ(allAppLanguages().first(), AppLanguage::system);
    // That is system plus the five languages. A further language changes this number and adds a
    // column to the tables.
    EXPECT_EQ(allAppLanguages().size(), 6);
}

// The counted rows hold the singular, so the English column cannot just repeat the key. A new key
// of the main table that counts something fails here until it has a counted row.
TEST(CountedTable, EveryCountedTextHasItsSingularInTheFiveLanguages) {
    const auto& table = Translations::table();
    const auto& counted = Translations::countedTable();
    QSet<QString> keys;
    for (const auto& row : Translations::countedRows()) {
        const QString key = QString::fromUtf8(row[0]);
        SCOPED_TRACE(key.toStdString());
        EXPECT_TRUE(table.contains(key)) << "no row of the translation table has this key";
        EXPECT_FALSE(keys.contains(key)) << "listed twice";
        EXPECT_GE(detail::countPlaceholder(key), 0) << "names no count";
        keys.insert(key);
        for (int column = 1; column < 6; ++column) {
            const QString text = QString::fromUtf8(row[column]);
            EXPECT_FALSE(text.trimmed().isEmpty()) << "column " << column;
            EXPECT_FALSE(platformWords().match(text).hasMatch()) << text.toStdString();
            EXPECT_EQ(placeholders(text), placeholders(key)) << text.toStdString();
        }
    }
    // And every text of the table that counts something has its singular.
    for (const auto& row : Translations::rows()) {
        const QString key = QString::fromUtf8(row[0]);
        if (detail::countPlaceholder(key) >= 0) {
            EXPECT_TRUE(counted.contains(key)) << "no singular for: " << key.toStdString();
        }
    }
}

// The index counts placeholders of both kinds from 0, and the one meant is the %d with a noun
// after it. "%d of %d files" gives 1, as the total stands before the noun; "Missing: %d" has no
// noun after its number and gives -1. In "%d%% done, %d files" the %% is no placeholder, so the
// number of files is at 1.
TEST(CountedTable, FindsTheCountATextIsAbout) {
    struct Case {
        const char* key;
        qsizetype index;
    };
    const Case cases[] = {
        {"%d files", 0},
        {"%d of %d files are damaged or missing.", 1},
        {"%@: %d backups · %@", 1},
        {"Analyzing %@ (%d of %d)", -1},
        {"Missing: %d", -1},
        {"Relink All Moved Archives (%d)", -1},
        {"%d%% done, %d files", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(detail::countPlaceholder(QString::fromUtf8(c.key)), c.index);
    }
}

// The key is the plural text; the singular replaces it when the counted argument is exactly 1.
// Zero stays plural, in French too.
TEST_F(LangTest, CountedTextsTakeTheSingularForOneAndThePluralOtherwise) {
    struct Case {
        AppLanguage language;
        int count;
        const char* expected;
    };
    const Case cases[] = {
        {AppLanguage::en, 1, "Delete 1 item from Photos?"},
        {AppLanguage::en, 0, "Delete 0 items from Photos?"},
        {AppLanguage::en, 2, "Delete 2 items from Photos?"},
        {AppLanguage::fr, 1, "Supprimer 1 élément de Photos ?"},
        {AppLanguage::fr, 0, "Supprimer 0 éléments de Photos ?"},
        {AppLanguage::fr, 2, "Supprimer 2 éléments de Photos ?"},
        {AppLanguage::es, 1, "¿Eliminar 1 elemento de Fotos?"},
        {AppLanguage::es, 0, "¿Eliminar 0 elementos de Fotos?"},
        {AppLanguage::de, 1, "1 Objekt aus Fotos löschen?"},
        {AppLanguage::it, 1, "Eliminare 1 elemento da Foto?"},
        {AppLanguage::it, 3, "Eliminare 3 elementi da Foto?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        Lang::shared().setLanguage(c.language);
        EXPECT_EQ(trf("Delete %d items from Photos?", c.count), QString::fromUtf8(c.expected));
    }
    Lang::shared().setLanguage(AppLanguage::en);
    EXPECT_EQ(trf("%d links put back.", 1), QStringLiteral("1 link put back."));
    EXPECT_EQ(trf("%d files · %@", 1, "3 MB"), QStringLiteral("1 file · 3 MB"));
    // The count is the number before the noun, not the total after "of".
    EXPECT_EQ(trf("%d of %d files are damaged or missing.", 3, 1),
              QStringLiteral("3 of 1 file is damaged or missing."));
    // The argument at index 1 decides, here 4, so the text stays plural although the first
    // argument is 1.
    EXPECT_EQ(trf("%d of %d files are damaged or missing.", 1, 4),
              QStringLiteral("1 of 4 files are damaged or missing."));
    // A singular worded for this desktop, like the display texts.
    EXPECT_EQ(trf("%d items (%@) are in the Moravela trash. Move them to the Mac's Trash, or "
                  "keep them for later?",
                  1, "2 GB"),
              QStringLiteral("1 item (2 GB) is in the Moravela trash. Move it to the Trash, or "
                             "keep it for later?"));
    Lang::shared().setLanguage(AppLanguage::fr);
    EXPECT_EQ(trf("%d items · %@", 1, "2 Go"), QStringLiteral("1 élément · 2 Go"));
}

}  // namespace
}  // namespace moravela
