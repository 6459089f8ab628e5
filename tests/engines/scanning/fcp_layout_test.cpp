/*
 * Checks how a path inside a library bundle is turned into a file category. relativeComponents
 * cuts a path into the folder names below the library's root, classify picks a category from such
 * a list by the first rule that fits, and generatedKind carries a category over to the kinds of
 * media that can be generated again. The functions are tested separately on plain strings, so no
 * file is needed on disk.
 */
#include <gtest/gtest.h>

#include "engines/scanning/FCPLayout.h"

namespace moravela {
namespace {

// An empty optional means that the path belongs to no category.
struct ClassifyCase {
    const char* path;  // components joined by "/"
    std::optional<FileCategory> expected;
};
// GoogleTest finds this overload by its name and argument type. Without it, a failing case would
// be shown as the raw bytes of the struct.
void PrintTo(const ClassifyCase& c, std::ostream* os) {
    *os << c.path;
}

class ClassifyTest : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyTest, GivesTheCategoryOfTheFirstRuleThatApplies) {
    const ClassifyCase& c = GetParam();
    // Empty parts are dropped, so the list holds folder and file names only, as classify expects.
    const QStringList components =
        QString::fromUtf8(c.path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    EXPECT_EQ(FCPLayout::classify(components), c.expected) << c.path;
}

// "Render Files" outranks the other folders wherever it stands in the path, before or after
// "Original Media". On its own it has no category, as the component after it decides between
// render and cache, whereas "Analysis Files" and "Original Media" count by themselves. "Transcoded
// Media" needs one of two known subfolders. Names are compared with case, so "render files" is
// nothing special.
INSTANTIATE_TEST_SUITE_P(
    Layout, ClassifyTest,
    ::testing::Values(
        ClassifyCase{"Day 1/Render Files/FFRender/frame", FileCategory::render},
        ClassifyCase{"Day 1/Render Files/frame", FileCategory::render},
        ClassifyCase{"Day 1/Render Files/Peaks Data/a.peaks", FileCategory::cache},
        ClassifyCase{"Day 1/Render Files/Peaks Data", FileCategory::cache},
        ClassifyCase{"Day 1/Render Files", std::nullopt},
        ClassifyCase{"Render Files/Original Media/a.mov", FileCategory::render},
        ClassifyCase{"Original Media/Render Files/a.mov", FileCategory::render},
        ClassifyCase{"Day 1/Analysis Files/Optical Flow/x", FileCategory::cache},
        ClassifyCase{"Analysis Files", FileCategory::cache},
        ClassifyCase{"Day 1/Transcoded Media/High Quality Media/a.mov", FileCategory::optimized},
        ClassifyCase{"Day 1/Transcoded Media/Proxy Media/a.mov", FileCategory::proxy},
        ClassifyCase{"Day 1/Transcoded Media/Other/a.mov", std::nullopt},
        ClassifyCase{"Day 1/Transcoded Media", std::nullopt},
        ClassifyCase{"Day 1/Transcoded Media/Proxy Media/Render Files/x", FileCategory::render},
        ClassifyCase{"Day 1/Original Media/a.mov", FileCategory::original},
        ClassifyCase{"Day 1/Original Media/Card 1/a.mov", FileCategory::original},
        ClassifyCase{"Day 1/Original Media", FileCategory::original},
        ClassifyCase{"Day 1/original media/a.mov", std::nullopt},
        ClassifyCase{"Day 1/render files/a", std::nullopt},
        ClassifyCase{"Day 1/CurrentVersion.fcpevent", std::nullopt},
        ClassifyCase{"Settings.plist", std::nullopt}));

TEST(ClassifyTest, TheFirstRenderFolderDecides) {
    // Only the component after the first "Render Files" is looked at.
    EXPECT_EQ(FCPLayout::classify({"Render Files", "x", "Render Files", "Peaks Data", "f"}),
              FileCategory::render);
    // Here too the first folder decides: "Proxy Media" follows the first "Transcoded Media", and
    // the "y" after the second one is not considered.
    EXPECT_EQ(FCPLayout::classify({"Transcoded Media", "Proxy Media", "Transcoded Media", "y"}),
              FileCategory::proxy);
}

TEST(RelativeComponentsTest, SplitsBelowTheRootOrKeepsTheLastComponent) {
    struct Case {
        const char* path;
        const char* root;
        QStringList expected;
    };
    // A slash at the end of the root and a doubled one in the path make no difference. The root
    // itself has nothing below it and gives its own name. "/a/Lib.fcpbundleX" begins with the same
    // characters as the root but is another folder, so a plain prefix comparison would be wrong
    // and just "y" remains.
    const Case cases[] = {
        {"/a/Lib.fcpbundle/Day/Original Media/x.mov",
         "/a/Lib.fcpbundle",
         {"Day", "Original Media", "x.mov"}},
        {"/a/Lib.fcpbundle/Day//x", "/a/Lib.fcpbundle/", {"Day", "x"}},
        {"/a/Lib.fcpbundle", "/a/Lib.fcpbundle", {"Lib.fcpbundle"}},
        {"/a/Lib.fcpbundleX/y", "/a/Lib.fcpbundle", {"y"}},
        {"/elsewhere/file.mov", "/a/Lib.fcpbundle", {"file.mov"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            FCPLayout::relativeComponents(QString::fromUtf8(c.path), QString::fromUtf8(c.root)),
            c.expected)
            << c.path;
    }
}

TEST(FileCategoryTest, GeneratedCategoriesMapOntoGeneratedKinds) {
    EXPECT_EQ(generatedKind(FileCategory::render), GeneratedKind::render);
    EXPECT_EQ(generatedKind(FileCategory::cache), GeneratedKind::cache);
    EXPECT_EQ(generatedKind(FileCategory::optimized), GeneratedKind::optimized);
    EXPECT_EQ(generatedKind(FileCategory::proxy), GeneratedKind::proxy);
    // Originals cannot be generated again, so they must have no generated kind.
    EXPECT_EQ(generatedKind(FileCategory::original), std::nullopt);
}

}  // namespace
}  // namespace moravela
