/*
 * Settles which language the interface uses and produces its translated texts, counted texts and
 * dates. The choice is held by one shared Lang and may be "system", which is resolved against the
 * preferred languages whenever a text or locale is asked for. A translation goes from the English
 * key to the display table, then to the general table, and falls back to the key itself. Counted
 * texts first look for a singular form, while relative dates use word tables of their own below.
 * Preferred languages and system locale can be overridden together, and those overrides are read
 * and written under environmentLock_.
 */
#include "model/Localization.h"

#include <QMutexLocker>

#include "model/Models.h"
#include "model/Settings.h"
#include "model/Translations.h"

namespace moravela {

namespace {
// Both reading and writing the choice go through this name; under another name an existing choice
// would no longer be found and would read as system.
const QString kLanguageKey = QStringLiteral("appLanguage");
}

// appLanguageFromRaw searches this list, so a language left out of it couldn't be read back from
// the settings or matched to a preferred language.
const QList<AppLanguage>& allAppLanguages() {
    static const QList<AppLanguage> all = {AppLanguage::system, AppLanguage::en, AppLanguage::fr,
                                           AppLanguage::es,     AppLanguage::de, AppLanguage::it};
    return all;
}

// These codes are stored in the settings, compared with the user's preferred languages, used as
// the language keys of the translation tables and passed to QLocale. Changing one affects all four
// uses.
QString rawValue(AppLanguage language) {
    switch (language) {
        case AppLanguage::system:
            return QStringLiteral("system");
        case AppLanguage::en:
            return QStringLiteral("en");
        case AppLanguage::fr:
            return QStringLiteral("fr");
        case AppLanguage::es:
            return QStringLiteral("es");
        case AppLanguage::de:
            return QStringLiteral("de");
        case AppLanguage::it:
            return QStringLiteral("it");
    }
    // Reached only for a number that is no enumerator. Without a default case, compilers can warn
    // when a new language isn't handled in the switch.
    return QString();
}

// The comparison is exact, so "FR" or "fr-CA" finds nothing; resolve() shortens and lower-cases an
// identifier before asking.
std::optional<AppLanguage> appLanguageFromRaw(const QString& text) {
    for (AppLanguage l : allAppLanguages()) {
        if (rawValue(l) == text) {
            return l;
        }
    }
    return std::nullopt;
}

// Languages are named in their own tongue so that users recognise theirs whatever language is
// active. Only the system entry is translated.
QString displayName(AppLanguage language) {
    switch (language) {
        case AppLanguage::system:
            return tr("System");
        case AppLanguage::en:
            return QStringLiteral("English");
        case AppLanguage::fr:
            return QStringLiteral("Français");
        case AppLanguage::es:
            return QStringLiteral("Español");
        case AppLanguage::de:
            return QStringLiteral("Deutsch");
        case AppLanguage::it:
            return QStringLiteral("Italiano");
    }
    return QString();
}

// Takes the first preferred language that the interface offers, and English if there is none. With
// "pt-BR", "fr-CA", "en-US", the code "pt" matches nothing and "fr" is returned. The result is
// never system, which the callers rely on when they choose texts.
AppLanguage resolve(AppLanguage language, const QStringList& preferredLanguages) {
    if (language != AppLanguage::system) {
        return language;
    }
    for (const QString& identifier : preferredLanguages) {
        const QString code = identifier.left(2).toLower();
        // An identifier such as "C" is too short to hold a language code.
        if (code.size() != 2) {
            continue;
        }
        if (auto l = appLanguageFromRaw(code); l && *l != AppLanguage::system) {
            return *l;
        }
    }
    return AppLanguage::en;
}

// With the system choice, the system's own locale is kept if it has the resolved language, which
// preserves regional formats: fr_CA stays fr_CA when French is resolved. If the system locale is
// pt_BR and English is resolved, the plain "en" locale is used, so that month names agree with the
// texts. A language chosen explicitly gets its plain locale too, even when the system's has the
// same language.
QLocale localeFor(AppLanguage language, const QStringList& preferredLanguages,
                  const QLocale& systemLocale) {
    const AppLanguage resolved = resolve(language, preferredLanguages);
    if (language == AppLanguage::system && systemLocale.language() != QLocale::C &&
        systemLocale.language() != QLocale::AnyLanguage) {
        // name() has the form "fr_CA", so its first two letters compare with the raw code.
        const QString systemCode = systemLocale.name().left(2).toLower();
        if (systemCode == rawValue(resolved)) {
            return systemLocale;
        }
    }
    return QLocale(rawValue(resolved));
}

// ---- Lang ------------------------------------------------------------------------------

Lang& Lang::shared() {
    // Not deleting the instance keeps it usable by code that still runs while static objects are
    // destroyed.
    static Lang* instance = new Lang();  // lives until the process ends
    return *instance;
}

Lang::Lang() {
    reloadFromSettings();
}

// A missing value, a value that isn't a string and an unknown code all read as system. No signal
// is emitted here, so a caller that reloads while windows are open has to refresh them itself.
void Lang::reloadFromSettings() {
    const QVariant stored = Settings::value(kLanguageKey);
    AppLanguage l = AppLanguage::system;
    if (stored.typeId() == QMetaType::QString) {
        l = appLanguageFromRaw(stored.toString()).value_or(AppLanguage::system);
    }
    language_ = static_cast<int>(l);
}

// The field and the setting are both updated before the signal, so a listener that asks for texts
// gets the new language. The comparison is between choices, not resolved languages: going from
// system to French emits the signal even if system already resolved to French.
void Lang::setLanguage(AppLanguage language) {
    const AppLanguage before = this->language();
    language_ = static_cast<int>(language);
    Settings::setValue(kLanguageKey, rawValue(language));
    if (before != language) {
        Q_EMIT languageChanged();
    }
}

// An override is looked at on every call and wins over the cached system list. A change of the
// system's languages while the process runs isn't noticed, because that list is read only once.
QStringList Lang::preferredLanguages() const {
    QMutexLocker locker(&environmentLock_);
    if (preferredOverride_) {
        return *preferredOverride_;
    }
    // The system's languages are asked once: QLocale builds the list anew on every call, and
    // tr asks for it for every text it translates.
    static const QStringList system = QLocale::system().uiLanguages();
    return system;
}

// Unlike the language list, the system locale is asked for anew on each call.
QLocale Lang::systemLocale() const {
    QMutexLocker locker(&environmentLock_);
    if (localeOverride_) {
        return *localeOverride_;
    }
    return QLocale::system();
}

// An explicit choice returns early and avoids the lock and the copy of the list.
AppLanguage Lang::resolved() const {
    const AppLanguage chosen = language();
    if (chosen != AppLanguage::system) {
        return chosen;
    }
    return resolve(chosen, preferredLanguages());
}

// The choice is passed on unresolved, because localeFor() must know whether it was system to
// decide if the region is kept.
QLocale Lang::locale() const {
    return localeFor(language(), preferredLanguages(), systemLocale());
}

// Both overrides are set under a single lock and stay until resetSystemEnvironment(). No signal is
// emitted, so texts already shown stay as they are.
void Lang::setSystemEnvironment(const QStringList& preferredLanguages,
                                const QLocale& systemLocale) {
    QMutexLocker locker(&environmentLock_);
    preferredOverride_ = preferredLanguages;
    localeOverride_ = systemLocale;
}

void Lang::resetSystemEnvironment() {
    QMutexLocker locker(&environmentLock_);
    preferredOverride_.reset();
    localeOverride_.reset();
}

// ---- tr --------------------------------------------------------------------------------

QString tr(const QString& key) {
    // Resolved once, so that both table lookups below use the same language.
    const AppLanguage language = Lang::shared().resolved();
    // A text that names the original platform reads as this desktop's, English included.
    const auto& display = Translations::displayTable();
    // This lookup must come before the early return for English, since these rows also replace the
    // English wording.
    if (auto row = display.constFind(key); row != display.constEnd()) {
        return row->value(rawValue(language), key);
    }
    // Keys are the English texts themselves, so English needs no table.
    if (language == AppLanguage::en) {
        return key;
    }
    const auto& table = Translations::table();
    auto row = table.constFind(key);
    if (row == table.constEnd()) {
        return key;
    }
    auto text = row->constFind(rawValue(language));
    // A row without this language shows the English key rather than an empty text.
    return text == row->constEnd() ? key : *text;
}

QString tr(const char* key) {
    return tr(QString::fromUtf8(key));
}

// The whole sentence is the lookup key; a rewording that no table row matches would appear in
// English in every language.
QString busyLibraryText() {
    return tr(
        "Another operation is running on this library: wait until it ends (see the bottom of "
        "the main window).");
}

namespace detail {

// Fills "%@" and "%d" alike, strictly in order, so a translation must keep its arguments in the
// order of the English text. "%d items (%@)" with "3" and "2 GB" gives "3 items (2 GB)". "%%"
// becomes one percent sign, and any other use of "%" is copied as it stands.
QString formatPlaceholders(const QString& pattern, const QStringList& arguments) {
    QString out;
    out.reserve(pattern.size() + 16 * arguments.size());
    qsizetype next = 0;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == QLatin1Char('%') && i + 1 < pattern.size()) {
            const QChar c = pattern[i + 1];
            if (c == QLatin1Char('@') || c == QLatin1Char('d')) {
                // A placeholder without an argument disappears, and surplus arguments are ignored.
                // Inserted text isn't scanned again, so a "%d" inside a file name stays untouched.
                if (next < arguments.size()) {
                    out += arguments[next];
                }
                ++next;
                ++i;
                continue;
            }
            if (c == QLatin1Char('%')) {
                out += QLatin1Char('%');
                ++i;
                continue;
            }
        }
        out += pattern[i];
    }
    return out;
}

// Finds which argument decides between singular and plural: the first "%d" followed by a space and
// a word other than "of". In "%d of %d files" the first number is passed over and the result is 1,
// the place of the second. "%@" counts towards the position because it uses up an argument as
// well.
qsizetype countPlaceholder(const QString& key) {
    qsizetype index = 0;
    for (qsizetype i = 0; i + 1 < key.size(); ++i) {
        if (key[i] != QLatin1Char('%')) {
            continue;
        }
        const QChar c = key[i + 1];
        // Skips both characters, so that the "d" of "%%d" isn't taken for a placeholder.
        if (c == QLatin1Char('%')) {
            ++i;
            continue;
        }
        if (c != QLatin1Char('@') && c != QLatin1Char('d')) {
            continue;
        }
        // The bound i + 3 makes sure a letter can exist after the space; a "%d" at the end of the
        // text only advances the index.
        if (c == QLatin1Char('d') && i + 3 < key.size() && key[i + 2] == QLatin1Char(' ') &&
            key[i + 3].isLetter()) {
            qsizetype end = i + 3;
            while (end < key.size() && key[end].isLetter()) {
                ++end;
            }
            if (QStringView(key).mid(i + 3, end - i - 3) != QLatin1String("of")) {
                return index;
            }
        }
        ++index;
        ++i;
    }
    return -1;
}

// Returns a pattern, not the finished text: the arguments are read only to choose between singular
// and plural, and filling them in is left to the caller.
QString countedText(const char* key, const QStringList& arguments) {
    const QString text = QString::fromUtf8(key);
    const auto& counted = Translations::countedTable();
    const auto row = counted.constFind(text);
    if (row == counted.constEnd()) {
        return tr(text);
    }
    bool isNumber = false;
    // If no counting placeholder was found the position is -1, for which value() gives an empty
    // string. That fails to convert, and the ordinary translation is used.
    const qlonglong n = arguments.value(countPlaceholder(text)).toLongLong(&isNumber);
    // One takes the singular in every language, as librariesCount does; zero reads as a
    // plural ("0 fichiers"), which French also accepts.
    if (!isNumber || n != 1) {
        return tr(text);
    }
    // A singular row that lacks the language falls back to the ordinary translation.
    return row->value(rawValue(Lang::shared().resolved()), tr(text));
}

}  // namespace detail

// ---- Dates -----------------------------------------------------------------------------

namespace {

// A count of one unit of time, "1 second" and "%d seconds".
struct UnitWords {
    // Used for exactly 1 and written without a placeholder, so the number passed along with it is
    // ignored.
    const char* one;
    const char* many;
};

// The tables below fill these fields by position, so a field that is added or moved here has to be
// added or moved in all five of them.
struct RelativeWords {
    // Where a counted unit stands in a sentence of the past and of the future: "%@ ago" and
    // "in %@" around "3 days".
    const char* past;
    const char* future;
    const char* now;
    const char* yesterday;
    const char* tomorrow;
    const char* lastWeek;
    const char* nextWeek;
    const char* lastMonth;
    const char* nextMonth;
    const char* lastYear;
    const char* nextYear;
    UnitWords seconds, minutes, hours, days, weeks, months, years;
};

// Expects a resolved language; system would get the English words through the default case.
const RelativeWords& relativeWords(AppLanguage language) {
    static const RelativeWords en = {"%@ ago",
                                     "in %@",
                                     "now",
                                     "yesterday",
                                     "tomorrow",
                                     "last week",
                                     "next week",
                                     "last month",
                                     "next month",
                                     "last year",
                                     "next year",
                                     {"1 second", "%d seconds"},
                                     {"1 minute", "%d minutes"},
                                     {"1 hour", "%d hours"},
                                     {"1 day", "%d days"},
                                     {"1 week", "%d weeks"},
                                     {"1 month", "%d months"},
                                     {"1 year", "%d years"}};
    static const RelativeWords fr = {"il y a %@",
                                     "dans %@",
                                     "maintenant",
                                     "hier",
                                     "demain",
                                     "la semaine dernière",
                                     "la semaine prochaine",
                                     "le mois dernier",
                                     "le mois prochain",
                                     "l’année dernière",
                                     "l’année prochaine",
                                     {"1 seconde", "%d secondes"},
                                     {"1 minute", "%d minutes"},
                                     {"1 heure", "%d heures"},
                                     {"1 jour", "%d jours"},
                                     {"1 semaine", "%d semaines"},
                                     {"1 mois", "%d mois"},
                                     {"1 an", "%d ans"}};
    static const RelativeWords es = {"hace %@",
                                     "dentro de %@",
                                     "ahora",
                                     "ayer",
                                     "mañana",
                                     "la semana pasada",
                                     "la próxima semana",
                                     "el mes pasado",
                                     "el próximo mes",
                                     "el año pasado",
                                     "el próximo año",
                                     {"1 segundo", "%d segundos"},
                                     {"1 minuto", "%d minutos"},
                                     {"1 hora", "%d horas"},
                                     {"1 día", "%d días"},
                                     {"1 semana", "%d semanas"},
                                     {"1 mes", "%d meses"},
                                     {"1 año", "%d años"}};
    // The plurals are in the dative ("Tagen", "Monaten", "Jahren") because they are only used
    // after "vor" and "in".
    static const RelativeWords de = {"vor %@",
                                     "in %@",
                                     "jetzt",
                                     "gestern",
                                     "morgen",
                                     "letzte Woche",
                                     "nächste Woche",
                                     "letzten Monat",
                                     "nächsten Monat",
                                     "letztes Jahr",
                                     "nächstes Jahr",
                                     {"1 Sekunde", "%d Sekunden"},
                                     {"1 Minute", "%d Minuten"},
                                     {"1 Stunde", "%d Stunden"},
                                     {"1 Tag", "%d Tagen"},
                                     {"1 Woche", "%d Wochen"},
                                     {"1 Monat", "%d Monaten"},
                                     {"1 Jahr", "%d Jahren"}};
    static const RelativeWords it = {"%@ fa",
                                     "tra %@",
                                     "ora",
                                     "ieri",
                                     "domani",
                                     "settimana scorsa",
                                     "settimana prossima",
                                     "mese scorso",
                                     "mese prossimo",
                                     "anno scorso",
                                     "anno prossimo",
                                     {"1 secondo", "%d secondi"},
                                     {"1 minuto", "%d minuti"},
                                     {"1 ora", "%d ore"},
                                     {"1 giorno", "%d giorni"},
                                     {"1 settimana", "%d settimane"},
                                     {"1 mese", "%d mesi"},
                                     {"1 anno", "%d anni"}};
    switch (language) {
        case AppLanguage::fr:
            return fr;
        case AppLanguage::es:
            return es;
        case AppLanguage::de:
            return de;
        case AppLanguage::it:
            return it;
        default:
            return en;
    }
}

// Fills two patterns in turn, first the amount and then the sentence around it. Three days in the
// past in French go from "%d jours" to "3 jours" and then to "il y a 3 jours".
QString counted(const RelativeWords& words, const UnitWords& unit, qint64 n, bool past) {
    const QString amount = detail::formatPlaceholders(
        QString::fromUtf8(n == 1 ? unit.one : unit.many), {QString::number(n)});
    return detail::formatPlaceholders(QString::fromUtf8(past ? words.past : words.future),
                                      {amount});
}

}  // namespace

// The order of day, month and year follows the interface language, while month names and the form
// of the time come from the locale. With the system choice the region can therefore still decide
// between a 12-hour and a 24-hour clock.
QString formatDate(const QDateTime& date, bool time) {
    const Lang& lang = Lang::shared();
    const QLocale locale = lang.locale();
    const AppLanguage language = lang.resolved();
    // Converted before the date is taken, since a moment near midnight UTC can fall on another day
    // locally.
    const QDateTime local = date.toLocalTime();
    QString datePattern;
    switch (language) {
        case AppLanguage::en:
            datePattern = QStringLiteral("MMM d, yyyy");
            break;
        case AppLanguage::de:
            datePattern = QStringLiteral("d. MMM yyyy");
            break;
        default:
            datePattern = QStringLiteral("d MMM yyyy");
            break;
    }
    QString text = locale.toString(local.date(), datePattern);
    if (time) {
        text += QStringLiteral(", ") + locale.toString(local.time(), QLocale::ShortFormat);
    }
    return text;
}

// The current time is in UTC, but the difference is taken between instants, so the given date may
// be in any time zone.
QString formatRelative(const QDateTime& date) {
    return formatRelative(date, QDateTime::currentDateTimeUtc());
}

// Picks the largest unit that fits and rounds down, so 119 seconds ago reads as "1 minute ago".
// Units are fixed lengths of time, not calendar steps.
QString formatRelative(const QDateTime& date, const QDateTime& now) {
    const RelativeWords& w = relativeWords(Lang::shared().resolved());
    // secsTo() gives 0 if either date is invalid, so an invalid date reads as "now".
    const qint64 delta = now.secsTo(date);  // negative: in the past
    const bool past = delta < 0;
    const qint64 s = past ? -delta : delta;
    constexpr qint64 minute = 60, hour = 3600, day = 86400;
    if (s < 1) {
        return QString::fromUtf8(w.now);
    }
    if (s < minute) {
        return counted(w, w.seconds, s, past);
    }
    if (s < hour) {
        return counted(w, w.minutes, s / minute, past);
    }
    if (s < day) {
        return counted(w, w.hours, s / hour, past);
    }
    // Whole spans of 24 hours: 23 hours ago stays "23 hours ago" even if midnight lies between,
    // and 47 hours ago is "yesterday".
    const qint64 days = s / day;
    if (days < 7) {
        if (days == 1) {
            return QString::fromUtf8(past ? w.yesterday : w.tomorrow);
        }
        return counted(w, w.days, days, past);
    }
    if (days < 30) {
        // 7 to 13 days give one week and the special wording; 14 days give "2 weeks" and 29 days
        // "4 weeks".
        const qint64 weeks = days / 7;
        if (weeks == 1) {
            return QString::fromUtf8(past ? w.lastWeek : w.nextWeek);
        }
        return counted(w, w.weeks, weeks, past);
    }
    if (days < 365) {
        // A month counts as 30 days, so 59 days ago is "last month", 60 days "2 months ago" and
        // 364 days "12 months ago".
        const qint64 months = std::max<qint64>(1, days / 30);
        if (months == 1) {
            return QString::fromUtf8(past ? w.lastMonth : w.nextMonth);
        }
        return counted(w, w.months, months, past);
    }
    // A year counts as 365 days, leap years included: 729 days ago is "last year" and 730 days "2
    // years ago".
    const qint64 years = days / 365;
    if (years == 1) {
        return QString::fromUtf8(past ? w.lastYear : w.nextYear);
    }
    return counted(w, w.years, years, past);
}

}  // namespace moravela
