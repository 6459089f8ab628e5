/*
 * Keeps one Qt translator in step with the interface language. The application object must exist
 * before follow is called, since it owns the translator and is the context of the connection.
 */
#include "views/shell/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "model/Localization.h"

namespace moravela::QtTranslations {

namespace {

struct State {
    QTranslator* translator = nullptr;
    bool followed = false;
    bool loaded = false;
};

// Created at first use and shared by the functions below.
State& state() {
    static State s;
    return s;
}

// An empty code means no file is needed: Qt's source texts are already English.
QString languageCode(AppLanguage language) {
    switch (language) {
        case AppLanguage::fr:
            return QStringLiteral("fr");
        case AppLanguage::es:
            return QStringLiteral("es");
        case AppLanguage::de:
            return QStringLiteral("de");
        case AppLanguage::it:
            return QStringLiteral("it");
        case AppLanguage::en:
        case AppLanguage::system:
            break;
    }
    return QString();
}

// The old translator is removed first, so switching from French to English leaves no French texts
// behind. The same object is then reused: German, for example, loads qtbase_de into it.
void load() {
    State& s = state();
    if (s.translator) {
        QCoreApplication::removeTranslator(s.translator);
    }
    s.loaded = false;
    const QString code = languageCode(Lang::shared().resolved());
    if (code.isEmpty()) {
        return;
    }
    if (!s.translator) {
        s.translator = new QTranslator(QCoreApplication::instance());
    }
    // qtbase_*.qm holds the widgets' texts too in Qt 6.
    if (s.translator->load(QStringLiteral("qtbase_") + code,
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        s.loaded = QCoreApplication::installTranslator(s.translator);
    }
}

}  // namespace

// Repeated calls load again but connect just once.
void follow() {
    State& s = state();
    if (!s.followed) {
        s.followed = true;
        QObject::connect(&Lang::shared(), &Lang::languageChanged, QCoreApplication::instance(),
                         [] { load(); });
    }
    load();
}

bool loaded() {
    return state().loaded;
}

}  // namespace moravela::QtTranslations
