#include "model/Localization.h"

#include <QMutexLocker>

#include "model/Models.h"
#include "model/Settings.h"
#include "model/Translations.h"

namespace moravela {

namespace {
const QString kLanguageKey = QStringLiteral("appLanguage");
}

const QList<AppLanguage>& allAppLanguages() {
    static const QList<AppLanguage> all = {AppLanguage::system, AppLanguage::en, AppLanguage::fr,
                                           AppLanguage::es,     AppLanguage::de, AppLanguage::it};
    return all;
}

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
    return QString();
}

std::optional<AppLanguage> appLanguageFromRaw(const QString& text) {
    for (AppLanguage l : allAppLanguages()) {
        if (rawValue(l) == text) {
            return l;
        }
    }
    return std::nullopt;
}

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

AppLanguage resolve(AppLanguage language, const QStringList& preferredLanguages) {
    if (language != AppLanguage::system) {
        return language;
    }
    for (const QString& identifier : preferredLanguages) {
        const QString code = identifier.left(2).toLower();
        if (code.size() != 2) {
            continue;
        }
        if (auto l = appLanguageFromRaw(code); l && *l != AppLanguage::system) {
            return *l;
        }
    }
    return AppLanguage::en;
}

QLocale localeFor(AppLanguage language, const QStringList& preferredLanguages,
                  const QLocale& systemLocale) {
    const AppLanguage resolved = resolve(language, preferredLanguages);
    if (language == AppLanguage::system && systemLocale.language() != QLocale::C &&
        systemLocale.language() != QLocale::AnyLanguage) {
        const QString systemCode = systemLocale.name().left(2).toLower();
        if (systemCode == rawValue(resolved)) {
            return systemLocale;
        }
    }
    return QLocale(rawValue(resolved));
}

// ---- Lang ------------------------------------------------------------------------------

Lang& Lang::shared() {
    static Lang* instance = new Lang();  // lives until the process ends
    return *instance;
}

Lang::Lang() {
    reloadFromSettings();
}

void Lang::reloadFromSettings() {
    const QVariant stored = Settings::value(kLanguageKey);
    AppLanguage l = AppLanguage::system;
    if (stored.typeId() == QMetaType::QString) {
        l = appLanguageFromRaw(stored.toString()).value_or(AppLanguage::system);
    }
    language_ = static_cast<int>(l);
}

void Lang::setLanguage(AppLanguage language) {
    const AppLanguage before = this->language();
    language_ = static_cast<int>(language);
    Settings::setValue(kLanguageKey, rawValue(language));
    if (before != language) {
        Q_EMIT languageChanged();
    }
}

QStringList Lang::preferredLanguages() const {
    QMutexLocker locker(&environmentLock_);
    if (preferredOverride_) {
        return *preferredOverride_;
    }
    return QLocale::system().uiLanguages();
}

QLocale Lang::systemLocale() const {
    QMutexLocker locker(&environmentLock_);
    if (localeOverride_) {
        return *localeOverride_;
    }
    return QLocale::system();
}

AppLanguage Lang::resolved() const {
    return resolve(language(), preferredLanguages());
}

QLocale Lang::locale() const {
    return localeFor(language(), preferredLanguages(), systemLocale());
}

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
    const AppLanguage language = Lang::shared().resolved();
    // A text that names the original platform reads as this desktop's, English included.
    const auto& display = Translations::displayTable();
    if (auto row = display.constFind(key); row != display.constEnd()) {
        return row->value(rawValue(language), key);
    }
    if (language == AppLanguage::en) {
        return key;
    }
    const auto& table = Translations::table();
    auto row = table.constFind(key);
    if (row == table.constEnd()) {
        return key;
    }
    auto text = row->constFind(rawValue(language));
    return text == row->constEnd() ? key : *text;
}

QString tr(const char* key) {
    return tr(QString::fromUtf8(key));
}

QString busyLibraryText() {
    return tr(
        "Another operation is running on this library: wait until it ends (see the bottom of "
        "the main window).");
}

namespace detail {

QString formatPlaceholders(const QString& pattern, const QStringList& arguments) {
    QString out;
    out.reserve(pattern.size() + 16 * arguments.size());
    qsizetype next = 0;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == QLatin1Char('%') && i + 1 < pattern.size()) {
            const QChar c = pattern[i + 1];
            if (c == QLatin1Char('@') || c == QLatin1Char('d')) {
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

}  // namespace detail

// ---- Dates -----------------------------------------------------------------------------

namespace {

struct UnitWords {
    const char* pastOne;
    const char* pastMany;
    const char* futureOne;
    const char* futureMany;
};

struct RelativeWords {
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

const RelativeWords& relativeWords(AppLanguage language) {
    static const RelativeWords en = {
        "now",
        "yesterday",
        "tomorrow",
        "last week",
        "next week",
        "last month",
        "next month",
        "last year",
        "next year",
        {"1 second ago", "%d seconds ago", "in 1 second", "in %d seconds"},
        {"1 minute ago", "%d minutes ago", "in 1 minute", "in %d minutes"},
        {"1 hour ago", "%d hours ago", "in 1 hour", "in %d hours"},
        {"1 day ago", "%d days ago", "in 1 day", "in %d days"},
        {"1 week ago", "%d weeks ago", "in 1 week", "in %d weeks"},
        {"1 month ago", "%d months ago", "in 1 month", "in %d months"},
        {"1 year ago", "%d years ago", "in 1 year", "in %d years"}};
    static const RelativeWords fr = {
        "maintenant",
        "hier",
        "demain",
        "la semaine dernière",
        "la semaine prochaine",
        "le mois dernier",
        "le mois prochain",
        "l’année dernière",
        "l’année prochaine",
        {"il y a 1 seconde", "il y a %d secondes", "dans 1 seconde", "dans %d secondes"},
        {"il y a 1 minute", "il y a %d minutes", "dans 1 minute", "dans %d minutes"},
        {"il y a 1 heure", "il y a %d heures", "dans 1 heure", "dans %d heures"},
        {"il y a 1 jour", "il y a %d jours", "dans 1 jour", "dans %d jours"},
        {"il y a 1 semaine", "il y a %d semaines", "dans 1 semaine", "dans %d semaines"},
        {"il y a 1 mois", "il y a %d mois", "dans 1 mois", "dans %d mois"},
        {"il y a 1 an", "il y a %d ans", "dans 1 an", "dans %d ans"}};
    static const RelativeWords es = {
        "ahora",
        "ayer",
        "mañana",
        "la semana pasada",
        "la próxima semana",
        "el mes pasado",
        "el próximo mes",
        "el año pasado",
        "el próximo año",
        {"hace 1 segundo", "hace %d segundos", "dentro de 1 segundo", "dentro de %d segundos"},
        {"hace 1 minuto", "hace %d minutos", "dentro de 1 minuto", "dentro de %d minutos"},
        {"hace 1 hora", "hace %d horas", "dentro de 1 hora", "dentro de %d horas"},
        {"hace 1 día", "hace %d días", "dentro de 1 día", "dentro de %d días"},
        {"hace 1 semana", "hace %d semanas", "dentro de 1 semana", "dentro de %d semanas"},
        {"hace 1 mes", "hace %d meses", "dentro de 1 mes", "dentro de %d meses"},
        {"hace 1 año", "hace %d años", "dentro de 1 año", "dentro de %d años"}};
    static const RelativeWords de = {
        "jetzt",
        "gestern",
        "morgen",
        "letzte Woche",
        "nächste Woche",
        "letzten Monat",
        "nächsten Monat",
        "letztes Jahr",
        "nächstes Jahr",
        {"vor 1 Sekunde", "vor %d Sekunden", "in 1 Sekunde", "in %d Sekunden"},
        {"vor 1 Minute", "vor %d Minuten", "in 1 Minute", "in %d Minuten"},
        {"vor 1 Stunde", "vor %d Stunden", "in 1 Stunde", "in %d Stunden"},
        {"vor 1 Tag", "vor %d Tagen", "in 1 Tag", "in %d Tagen"},
        {"vor 1 Woche", "vor %d Wochen", "in 1 Woche", "in %d Wochen"},
        {"vor 1 Monat", "vor %d Monaten", "in 1 Monat", "in %d Monaten"},
        {"vor 1 Jahr", "vor %d Jahren", "in 1 Jahr", "in %d Jahren"}};
    static const RelativeWords it = {
        "ora",
        "ieri",
        "domani",
        "settimana scorsa",
        "settimana prossima",
        "mese scorso",
        "mese prossimo",
        "anno scorso",
        "anno prossimo",
        {"1 secondo fa", "%d secondi fa", "tra 1 secondo", "tra %d secondi"},
        {"1 minuto fa", "%d minuti fa", "tra 1 minuto", "tra %d minuti"},
        {"1 ora fa", "%d ore fa", "tra 1 ora", "tra %d ore"},
        {"1 giorno fa", "%d giorni fa", "tra 1 giorno", "tra %d giorni"},
        {"1 settimana fa", "%d settimane fa", "tra 1 settimana", "tra %d settimane"},
        {"1 mese fa", "%d mesi fa", "tra 1 mese", "tra %d mesi"},
        {"1 anno fa", "%d anni fa", "tra 1 anno", "tra %d anni"}};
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

QString counted(const UnitWords& w, qint64 n, bool past) {
    const char* pattern =
        past ? (n == 1 ? w.pastOne : w.pastMany) : (n == 1 ? w.futureOne : w.futureMany);
    return detail::formatPlaceholders(QString::fromUtf8(pattern), {QString::number(n)});
}

}  // namespace

QString formatDate(const QDateTime& date, bool time) {
    const Lang& lang = Lang::shared();
    const QLocale locale = lang.locale();
    const AppLanguage language = lang.resolved();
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

QString formatRelative(const QDateTime& date) {
    return formatRelative(date, QDateTime::currentDateTimeUtc());
}

QString formatRelative(const QDateTime& date, const QDateTime& now) {
    const RelativeWords& w = relativeWords(Lang::shared().resolved());
    const qint64 delta = now.secsTo(date);  // negative: in the past
    const bool past = delta < 0;
    const qint64 s = past ? -delta : delta;
    constexpr qint64 minute = 60, hour = 3600, day = 86400;
    if (s < 1) {
        return QString::fromUtf8(w.now);
    }
    if (s < minute) {
        return counted(w.seconds, s, past);
    }
    if (s < hour) {
        return counted(w.minutes, s / minute, past);
    }
    if (s < day) {
        return counted(w.hours, s / hour, past);
    }
    const qint64 days = s / day;
    if (days < 7) {
        if (days == 1) {
            return QString::fromUtf8(past ? w.yesterday : w.tomorrow);
        }
        return counted(w.days, days, past);
    }
    if (days < 30) {
        const qint64 weeks = days / 7;
        if (weeks == 1) {
            return QString::fromUtf8(past ? w.lastWeek : w.nextWeek);
        }
        return counted(w.weeks, weeks, past);
    }
    if (days < 365) {
        const qint64 months = std::max<qint64>(1, days / 30);
        if (months == 1) {
            return QString::fromUtf8(past ? w.lastMonth : w.nextMonth);
        }
        return counted(w.months, months, past);
    }
    const qint64 years = days / 365;
    if (years == 1) {
        return QString::fromUtf8(past ? w.lastYear : w.nextYear);
    }
    return counted(w.years, years, past);
}

}  // namespace moravela
