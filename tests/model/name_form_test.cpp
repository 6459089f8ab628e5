/*
 * Checks that NameForm takes two Unicode spellings of an accented name as one, and that letter
 * case matters to same but not to sameIgnoringCase.
 */
#include <gtest/gtest.h>

#include "model/NameForm.h"

namespace moravela {
namespace {

TEST(NameFormTest, ComposedAndDecomposedNamesAreTheSameName) {
    // The literal is split because the hex escape would otherwise take the following e as another
    // digit.
    const QString composed = QString::fromUtf8(
        "Caf\xC3\xA9 Tourn\xC3\xA9"
        "e.mov");
    const QString decomposed = QString::fromUtf8(
        "Cafe\xCC\x81 Tourne\xCC\x81"
        "e.mov");
    // QString compares code units, so the spellings must differ here or the cases would prove
    // nothing.
    ASSERT_NE(composed, decomposed);
    const struct {
        QString a, b;
        bool same, sameIgnoringCase;
    } cases[] = {
        {composed, decomposed, true, true},
        {decomposed, decomposed, true, true},
        {composed, composed.toUpper(), false, true},
        {decomposed, composed.toUpper(), false, true},
        {composed, QStringLiteral("Cafe Tournee.mov"), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.a + QStringLiteral(" / ") + c.b).toStdString());
        EXPECT_EQ(NameForm::same(c.a, c.b), c.same);
        EXPECT_EQ(NameForm::sameIgnoringCase(c.a, c.b), c.sameIgnoringCase);
    }
    EXPECT_EQ(NameForm::canonical(decomposed), composed);
    EXPECT_EQ(NameForm::folded(decomposed), composed.toLower());
}

}  // namespace
}  // namespace moravela
