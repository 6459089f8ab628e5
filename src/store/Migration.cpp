/*
 * Works by filling gaps: files and settings are copied only where the present side lacks them, so
 * a repeated run leaves earlier results in place. The file step and the settings step are decided
 * separately, so an existing catalog does not hold back the settings.
 */
#include "store/Migration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "model/Settings.h"
#include "platform/Paths.h"

namespace moravela::Migration {

QStringList fontFiles() {
    const QString resources = Paths::resourceFolder();
    if (resources.isEmpty()) {
        return {};
    }
    QDir fonts(resources + QStringLiteral("/Fonts"));
    if (!fonts.exists()) {
        return {};
    }
    QStringList files;
    const QStringList entries = fonts.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& entry : entries) {
        // Only the part after the last dot counts: "Title.TTF" is taken, "Title.ttf.bak" is not.
        if (QFileInfo(entry).suffix().toLower() == QLatin1String("ttf")) {
            files.push_back(fonts.filePath(entry));
        }
    }
    return files;
}

void registerFonts(const FontRegistrar& registrar) {
    if (!registrar) {
        return;
    }
    for (const QString& file : fontFiles()) {
        registrar(file);  // one failure does not stop the others
    }
}

void run(const FontRegistrar& registrar) {
    registerFonts(registrar);

    const QString support = Paths::applicationSupport();
    const QString oldFolder = support + QStringLiteral("/Tessary");
    const QString newFolder = support + QStringLiteral("/Moravela");
    const QString catalogName = QStringLiteral("catalog.json");

    // The new catalog decides for both files: once it exists, a missing relink log is not fetched
    // either.
    if (!QFileInfo::exists(newFolder + QLatin1Char('/') + catalogName) &&
        QFileInfo::exists(oldFolder)) {
        // QFile::copy creates no folders, so the target folder has to exist first.
        QDir().mkpath(newFolder);
        for (const QString& name : {catalogName, QStringLiteral("relink-log.json")}) {
            const QString from = oldFolder + QLatin1Char('/') + name;
            const QString to = newFolder + QLatin1Char('/') + name;
            if (QFileInfo(from).isFile() && !QFileInfo::exists(to)) {
                QFile::copy(from, to);  // never replaces; a failure is ignored
            }
        }
    }

    if (auto former = Settings::former()) {
        for (const QString& key :
             {QStringLiteral("appLanguage"), QStringLiteral("defaultCleanKinds"),
              QStringLiteral("autoScanOnMount")}) {
            // Presence is tested, not the value, so a false stored here is not replaced by a
            // former true.
            if (!Settings::contains(key) && former->contains(key)) {
                Settings::setValue(key, former->value(key));
            }
        }
    }
}

}  // namespace moravela::Migration
