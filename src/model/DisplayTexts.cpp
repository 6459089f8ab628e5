/*
 * Gives certain interface texts a replacement wording, found by their exact English key and
 * returned in the language asked for. The texts sit in a compile-time table of UTF-8 literals,
 * while a hash from key to row number is built on the first lookup and kept until the process
 * ends. A lookup finds the row through the hash, picks the column from the language and converts
 * that one literal to a QString. The match is exact down to quotes and punctuation, so a key
 * reworded in the interface has to be reworded in the table's first column as well.
 */
#include "model/DisplayTexts.h"

#include <QHash>
#include <array>

namespace moravela::DisplayTexts {

namespace {

// Key, then the texts shown in English, French, Spanish, German and Italian (an empty text
// falls back to the English one).
constexpr std::array<std::array<const char*, 6>, 8> kRows{{
    {"Show in Finder", "Show in File Manager", "Afficher dans le gestionnaire de fichiers",
     "Mostrar en el gestor de archivos", "Im Dateimanager zeigen", "Mostra nel gestore di file"},
    {"Automatic follows the macOS setting.", "Automatic follows the desktop's setting.",
     "« Automatique » suit le réglage du bureau.", "«Automático» sigue el ajuste del escritorio.",
     "„Automatisch“ folgt der Einstellung des Desktops.",
     "«Automatico» segue l'impostazione del desktop."},
    {"For best results, give Moravela Full Disk Access in System Settings ▸ Privacy & Security.",
     "For best results, give Moravela the right to read the folders of your disks.",
     "Pour de meilleurs résultats, accorde à Moravela le droit de lire les dossiers de tes "
     "disques.",
     "Para obtener mejores resultados, da a Moravela permiso para leer las carpetas de tus "
     "discos.",
     "Die besten Ergebnisse erhältst du, wenn Moravela die Ordner deiner Volumes lesen darf.",
     "Per risultati migliori, concedi a Moravela il permesso di leggere le cartelle dei tuoi "
     "dischi."},
    {"Your catalog is stored only on this Mac.", "Your catalog is stored only on this computer.",
     "Ton catalogue est stocké uniquement sur cet ordinateur.",
     "Tu catálogo se guarda solo en este ordenador.",
     "Dein Katalog wird nur auf diesem Computer gespeichert.",
     "Il tuo catalogo è salvato solo su questo computer."},
    {"%d items (%@) are waiting in the Moravela trash. They stay on their own disk: nothing is "
     "copied to your Mac.",
     "%d items (%@) are waiting in the Moravela trash. They stay on their own disk: nothing is "
     "copied to this computer.",
     "%d éléments (%@) attendent dans la corbeille de Moravela. Ils restent sur leur propre "
     "disque : rien n'est copié sur cet ordinateur.",
     "%d elementos (%@) esperan en la papelera de Moravela. Se quedan en su propio disco: no se "
     "copia nada a este ordenador.",
     "%d Objekte (%@) warten im Moravela-Papierkorb. Sie bleiben auf ihrem eigenen Volume: "
     "Nichts wird auf diesen Computer kopiert.",
     "%d elementi (%@) sono in attesa nel cestino di Moravela. Restano sul loro disco: nulla "
     "viene copiato su questo computer."},
    {"Space is only freed when you empty the Finder's Trash, or with “Erase Permanently”.",
     "Space is only freed when you empty the Trash, or with “Erase Permanently”.",
     "L'espace n'est libéré que lorsque tu vides la corbeille, ou avec « Effacer "
     "définitivement ».",
     "El espacio solo se libera al vaciar la papelera o con «Borrar definitivamente».",
     "Der Platz wird erst frei, wenn du den Papierkorb leerst, oder mit „Endgültig löschen“.",
     "Lo spazio si libera solo quando svuoti il cestino, oppure con «Cancella "
     "definitivamente»."},
    {"Moravela searches your Mac and every connected disk for Final Cut Pro libraries, and "
     "remembers them when a disk is unplugged.",
     "Moravela searches this computer and every connected disk for Final Cut Pro libraries, and "
     "remembers them when a disk is unplugged.",
     "Moravela recherche les bibliothèques Final Cut Pro sur cet ordinateur et sur tous les "
     "disques connectés, et s'en souvient quand un disque est débranché.",
     "Moravela busca bibliotecas de Final Cut Pro en este ordenador y en todos los discos "
     "conectados, y las recuerda cuando se desconecta un disco.",
     "Moravela durchsucht diesen Computer und alle verbundenen Volumes nach Mediatheken von "
     "Final Cut Pro und merkt sie sich, wenn ein Volume getrennt wird.",
     "Moravela cerca le librerie di Final Cut Pro su questo computer e su tutti i dischi "
     "connessi, e le ricorda quando un disco viene scollegato."},
    {"Final Cut Pro isn't installed on this Mac.",
     "Final Cut Pro isn't installed on this computer.",
     "Final Cut Pro n'est pas installé sur cet ordinateur.",
     "Final Cut Pro no está instalado en este ordenador.",
     "Final Cut Pro ist auf diesem Computer nicht installiert.",
     "Final Cut Pro non è installato su questo computer."},
}};

// The numbers follow the order of the texts in kRows, where column 0 is the key and English comes
// first at 1. Reordering the columns or adding a language means changing both places together.
int column(AppLanguage language) {
    switch (language) {
        case AppLanguage::fr:
            return 2;
        case AppLanguage::es:
            return 3;
        case AppLanguage::de:
            return 4;
        case AppLanguage::it:
            return 5;
        case AppLanguage::en:
        // The system choice isn't resolved here and reads as English, so a caller that wants the
        // user's language resolves it before the lookup.
        case AppLanguage::system:
            break;
    }
    return 1;
}

// Holds row numbers rather than texts, so one hash serves every language. The static is filled by
// the first caller, and C++ makes concurrent first callers wait until it is complete.
const QHash<QString, int>& index() {
    static const QHash<QString, int> rows = [] {
        QHash<QString, int> out;
        for (int i = 0; i < static_cast<int>(kRows.size()); ++i) {
            // Keys hold characters outside ASCII, such as "▸" and curly quotes, so they must be
            // decoded as UTF-8 to equal the QString a caller passes. If two rows had the same key,
            // insert would keep the later one.
            out.insert(QString::fromUtf8(kRows[i][0]), i);
        }
        return out;
    }();
    return rows;
}

}  // namespace

std::optional<QString> lookup(const QString& key, AppLanguage language) {
    const auto it = index().constFind(key);
    // An unknown key gives no value rather than an empty string, so the caller can tell "no
    // replacement" from a text and go on to its other tables.
    if (it == index().constEnd()) {
        return std::nullopt;
    }
    const auto& row = kRows[static_cast<size_t>(*it)];
    const char* text = row[static_cast<size_t>(column(language))];
    // An untranslated text has to be written as "" in its row. Leaving it out would make the array
    // initialiser fill the place with a null pointer, which this test would dereference. Column 1
    // is the fallback, so it must hold a text in each row.
    return QString::fromUtf8(*text != '\0' ? text : row[1]);
}

}  // namespace moravela::DisplayTexts
