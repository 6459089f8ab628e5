#pragma once

#include <QLocale>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>

namespace moravela {

// The interface languages, in the order a picker offers them.
enum class AppLanguage { system, en, fr, es, de, it };

const QList<AppLanguage>& allAppLanguages();
QString rawValue(AppLanguage language);
// Only an exact (case-sensitive) raw value gives a language.
std::optional<AppLanguage> appLanguageFromRaw(const QString& text);
// Each language's own name; only "System" is translated.
QString displayName(AppLanguage language);
// The concrete language in effect for the given preferred languages of the system.
AppLanguage resolve(AppLanguage language, const QStringList& preferredLanguages);
// The formatting locale: the system locale itself when the system language is in force,
// else a bare locale of the resolved language.
QLocale localeFor(AppLanguage language, const QStringList& preferredLanguages,
                  const QLocale& systemLocale);

// The one holder of the interface language ("appLanguage"). A change takes effect at once:
// views listen to languageChanged and render again.
class Lang final : public QObject {
    Q_OBJECT
  public:
    static Lang& shared();

    AppLanguage language() const { return static_cast<AppLanguage>(language_.load()); }
    // Stores the value and writes it to the settings on every call; announces only changes.
    void setLanguage(AppLanguage language);
    AppLanguage resolved() const;
    QLocale locale() const;

    // The system's preferred languages and locale, replaceable for tests.
    void setSystemEnvironment(const QStringList& preferredLanguages, const QLocale& systemLocale);
    void resetSystemEnvironment();
    // Re-reads the stored language, as at creation (tests).
    void reloadFromSettings();

  Q_SIGNALS:
    void languageChanged();

  private:
    Lang();
    QStringList preferredLanguages() const;
    QLocale systemLocale() const;

    std::atomic<int> language_{0};
    mutable QMutex environmentLock_;
    std::optional<QStringList> preferredOverride_;
    std::optional<QLocale> localeOverride_;
};

// The translation of an English interface text into the interface language.
QString tr(const char* key);
QString tr(const QString& key);

// The refusal every tool gives when another operation holds the library, in the interface
// language: one text, so the user learns to recognise it.
QString busyLibraryText();

namespace detail {
QString formatPlaceholders(const QString& pattern, const QStringList& arguments);
// Where among key's placeholders (%@ and %d, from 0) stands the count the text is about: the
// first %d followed by a word other than "of" ("%d files", "%d of %d files"); -1 for none.
qsizetype countPlaceholder(const QString& key);
// key in the interface language, in its singular form when the count among arguments is one.
QString countedText(const char* key, const QStringList& arguments);
inline QString formatArgument(const QString& s) {
    return s;
}
inline QString formatArgument(const char* s) {
    return QString::fromUtf8(s);
}
template <typename N>
requires std::is_integral_v<N> QString formatArgument(N n) {
    return QString::number(n);
}
}  // namespace detail

// Translates key (in the singular when its count is one), then puts the arguments in its %@
// and %d placeholders in the order of the English text.
template <typename... Args>
QString trf(const char* key, Args&&... args) {
    const QStringList arguments{detail::formatArgument(std::forward<Args>(args))...};
    return detail::formatPlaceholders(detail::countedText(key, arguments), arguments);
}

}  // namespace moravela
