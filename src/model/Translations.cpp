/*
 * Holds the translation rows compiled into the program and turns them into three hash tables, each
 * built on first use and only read afterwards. The outer key is a row's first string and the inner
 * key a language code. The order of languages() ties the columns to the codes, so rows and codes
 * must change together. Plain rows have five columns and their key stands in the place of the
 * first language; display and counted rows have six, with a key apart from the five texts.
 */
#include "model/Translations.h"

#include <atomic>

namespace moravela::Translations {

namespace {

// The order of the includes is the order of the rows, and it matters when a key is repeated:
// rows_2 comes after rows_27, so its row wins. A row with too few strings is filled up with null
// pointers, which fromUtf8() turns into null strings.
constexpr std::array<const char*, 5> kRows[] = {
#include "model/translations/rows_1.inc"
#include "model/translations/rows_10.inc"
#include "model/translations/rows_11.inc"
#include "model/translations/rows_12.inc"
#include "model/translations/rows_13.inc"
#include "model/translations/rows_14.inc"
#include "model/translations/rows_15.inc"
#include "model/translations/rows_16.inc"
#include "model/translations/rows_17.inc"
#include "model/translations/rows_18.inc"
#include "model/translations/rows_19.inc"
#include "model/translations/rows_20.inc"
#include "model/translations/rows_21.inc"
#include "model/translations/rows_22.inc"
#include "model/translations/rows_23.inc"
#include "model/translations/rows_24.inc"
#include "model/translations/rows_25.inc"
#include "model/translations/rows_26.inc"
#include "model/translations/rows_27.inc"
#include "model/translations/rows_2.inc"
#include "model/translations/rows_3.inc"
#include "model/translations/rows_4.inc"
#include "model/translations/rows_5.inc"
#include "model/translations/rows_6.inc"
#include "model/translations/rows_7.inc"
#include "model/translations/rows_8.inc"
#include "model/translations/rows_9.inc"
};

// Six columns: the key, then one text for each code of languages(), "en" included.
constexpr std::array<const char*, 6> kDisplayRows[] = {
#include "model/translations/display_rows.inc"
#include "model/translations/display_rows_11.inc"
};

constexpr std::array<const char*, 6> kCountedRows[] = {
#include "model/translations/counted_rows_11.inc"
#include "model/translations/counted_rows_12.inc"
#include "model/translations/counted_rows_13.inc"
#include "model/translations/counted_rows_14.inc"
#include "model/translations/counted_rows_15.inc"
#include "model/translations/counted_rows_16.inc"
#include "model/translations/counted_rows_17.inc"
#include "model/translations/counted_rows_18.inc"
#include "model/translations/counted_rows_19.inc"
#include "model/translations/counted_rows_20.inc"
#include "model/translations/counted_rows_21.inc"
#include "model/translations/counted_rows_22.inc"
#include "model/translations/counted_rows_23.inc"
#include "model/translations/counted_rows_24.inc"
#include "model/translations/counted_rows_25.inc"
#include "model/translations/counted_rows_26.inc"
#include "model/translations/counted_rows_27.inc"
};

// Reads any list of six-column rows. The text for codes[column] sits one place further right
// because the key takes column 0: "en" comes from row[1] and "it" from row[5]. As in build(), a
// repeated key keeps its last row.
QHash<QString, QHash<QString, QString>> sixColumns(
    std::span<const std::array<const char*, 6>> rows) {
    QHash<QString, QHash<QString, QString>> table;
    const QStringList& codes = languages();
    for (const auto& row : rows) {
        QHash<QString, QString> inner;
        for (int column = 0; column < 5; ++column) {
            inner.insert(codes[column], QString::fromUtf8(row[column + 1]));
        }
        table.insert(QString::fromUtf8(row[0]), inner);
    }
    return table;
}

// Atomic because tableBuilt() may read it on one thread while another is inside build().
std::atomic<bool> gBuilt{false};

QHash<QString, QHash<QString, QString>> build() {
    QHash<QString, QHash<QString, QString>> table;
    const QStringList& codes = languages();
    for (const auto& row : kRows) {
        QHash<QString, QString> inner;
        // Starts at 1 because column 0 is the key, so the inner hash has no "en" entry and a
        // lookup under that code finds nothing. A row {"a", "b", "c", "d", "e"} gives "b" for "fr"
        // and "e" for "it".
        for (int column = 1; column < 5; ++column) {
            inner.insert(codes[column], QString::fromUtf8(row[column]));
        }
        // A later row with the same key replaces the earlier one whole.
        table.insert(QString::fromUtf8(row[0]), inner);
    }
    gBuilt = true;
    return table;
}

}  // namespace

// The builders index this list by column number, so it must hold at least five codes in the column
// order of the rows; swapping two would swap their translations.
const QStringList& languages() {
    static const QStringList codes = {QStringLiteral("en"), QStringLiteral("fr"),
                                      QStringLiteral("es"), QStringLiteral("de"),
                                      QStringLiteral("it")};
    return codes;
}

// The raw rows in source order, repeated keys included, whereas table() keeps one entry per key.
std::span<const std::array<const char*, 5>> rows() {
    return kRows;
}

const QHash<QString, QHash<QString, QString>>& table() {
    // The language guarantees that a local static is initialized once: other threads calling at
    // the same time wait for build() to finish.
    static const QHash<QString, QHash<QString, QString>> t = build();
    return t;
}

// Asking does not start the build, and the display and counted tables have no part in the answer.
bool tableBuilt() {
    return gBuilt;
}

std::span<const std::array<const char*, 6>> displayRows() {
    return kDisplayRows;
}

// Filled once by the lambda, with the same shift of one column as in sixColumns().
const QHash<QString, QHash<QString, QString>>& displayTable() {
    static const QHash<QString, QHash<QString, QString>> t = [] {
        QHash<QString, QHash<QString, QString>> table;
        const QStringList& codes = languages();
        for (const auto& row : kDisplayRows) {
            QHash<QString, QString> inner;
            for (int column = 0; column < 5; ++column) {
                inner.insert(codes[column], QString::fromUtf8(row[column + 1]));
            }
            table.insert(QString::fromUtf8(row[0]), inner);
        }
        return table;
    }();
    return t;
}

std::span<const std::array<const char*, 6>> countedRows() {
    return kCountedRows;
}

// Built apart from the other two tables, so a first call here converts only the counted rows.
const QHash<QString, QHash<QString, QString>>& countedTable() {
    static const QHash<QString, QHash<QString, QString>> t = sixColumns(kCountedRows);
    return t;
}

}  // namespace moravela::Translations
