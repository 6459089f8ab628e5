#pragma once

#include <QString>

namespace moravela::NameForm {

// File and library names reach us in more than one Unicode form: the editor and many disks
// write accents decomposed (NFD), most Linux tools composed (NFC). Two names are the same name
// when their composed forms are equal, so every comparison of names goes through these.

// The composed (NFC) form of a name.
QString canonical(const QString& name);

// The composed form, lower-cased: for comparisons that ignore case as the editor's search does.
QString folded(const QString& name);

// True when both names have the same composed form (case counts).
bool same(const QString& a, const QString& b);

// True when both names have the same composed form, ignoring case.
bool sameIgnoringCase(const QString& a, const QString& b);

}  // namespace moravela::NameForm
