/*
 * Compares names by their composed Unicode form; same() tries plain equality first, which spares
 * composing, and folded() lower-cases after composing.
 */
#include "model/NameForm.h"

namespace moravela::NameForm {

QString canonical(const QString& name) {
    return name.normalized(QString::NormalizationForm_C);
}

QString folded(const QString& name) {
    return canonical(name).toLower();
}

bool same(const QString& a, const QString& b) {
    return a == b || canonical(a) == canonical(b);
}

bool sameIgnoringCase(const QString& a, const QString& b) {
    return folded(a) == folded(b);
}

}  // namespace moravela::NameForm
