/*
 * These tests check how a library's version is read from the CurrentVersion.plist in its folder,
 * how the editor's version is read from its bundle, and how the two are compared. Versions are
 * optional lists of numbers, and the difference between nullopt and an empty list matters: nullopt
 * means that no version could be read, an empty list that the text had the right form but held no
 * numbers. The comparison treats the two differently. Most property lists are written on the spot
 * into a temporary folder, in text or binary form.
 */
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/LibraryVersion.h"
#include "support/FakePlatform.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

using Version = std::optional<QList<int>>;

// The library comes from the test data and not from a helper here, so it checks the reader against
// a file these tests did not write.
TEST(LibraryVersionTest, ReadsTheVersionOfALibraryFinalCutProWrote) {
    const QString library =
        test::testDataDir() + QStringLiteral("/fcp-library/Test Library.fcpbundle");
    EXPECT_EQ(LibraryVersion::marketing(library), Version(QList<int>{10, 4, 10}));
}

TEST(LibraryVersionTest, CatalogVersionTexts) {
    struct Case {
        const char* catalogVersion;
        Version expected;
    };
    // The text is split at ";" with empty fields dropped, and the second field is trimmed and cut
    // at its first blank. That word is split at the dots, and parts that are not plain digits are
    // left out: "10.x.3" gives 10 and 3, and "-1.+2.3" gives just 3. In "11.1", tab, "(1)" the tab
    // does not end the word, so the second part is "1", tab, "(1)", which is no number, and 11
    // alone remains. Fewer than two fields give nullopt.
    const Case cases[] = {
        {"942; 10.4.10 (377763)", QList<int>{10, 4, 10}},
        {"1000;  10.6.2 build", QList<int>{10, 6, 2}},
        {"1000;\t11.1 (1)\t", QList<int>{11, 1}},  // tabs trimmed at both ends
        {"1000; 11.1\t(1)", QList<int>{11}},       // only a blank ends the word
        {"1000; 10.x.3", QList<int>{10, 3}},
        {"1000;  ", QList<int>{}},
        {"1000; 11..0", QList<int>{11, 0}},
        {";;1000;;11.0;", QList<int>{11, 0}},  // empty fields are dropped
        {"1000; -1.+2.3", QList<int>{3}},
        {"1000 10.4", std::nullopt},  // no ";"
        {"", std::nullopt},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case& c : cases) {
        // The same file is rewritten for each row, so the version has to be read from the disk
        // anew on every call.
        ASSERT_TRUE(test::writeTextPlist(dir.filePath(QStringLiteral("CurrentVersion.plist")),
                                         QStringLiteral("catalogVersion"),
                                         QString::fromUtf8(c.catalogVersion)));
        EXPECT_EQ(LibraryVersion::marketing(dir.path()), c.expected) << c.catalogVersion;
    }
}

TEST(LibraryVersionTest, UnreadableOrMissingPropertyListsGiveNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString plist = dir.filePath(QStringLiteral("CurrentVersion.plist"));
    EXPECT_EQ(LibraryVersion::marketing(dir.path()), std::nullopt);  // no file

    ASSERT_TRUE(test::writeTextPlist(plist, QStringLiteral("other"), QStringLiteral("1; 10.1")));
    EXPECT_EQ(LibraryVersion::marketing(dir.path()), std::nullopt);  // no key

    QFile f(plist);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The value would be valid under the right key, but the root is an array and has no keys.
    f.write("<plist version=\"1.0\"><array><string>1; 10.1</string></array></plist>");
    f.close();
    EXPECT_EQ(LibraryVersion::marketing(dir.path()), std::nullopt);  // not a dictionary

    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The length is given because the data starts with a NUL byte, at which a plain C string would
    // end.
    f.write("\x00\x01garbage", 9);
    f.close();
    EXPECT_EQ(LibraryVersion::marketing(dir.path()), std::nullopt);
}

TEST(LibraryVersionTest, ReadsABinaryPropertyList) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    plist_t root = plist_new_dict();
    // The dictionary takes over the new string node, so freeing root later frees both.
    plist_dict_set_item(root, "catalogVersion", plist_new_string("1000; 10.8.1 (1)"));
    char* bin = nullptr;
    uint32_t length = 0;
    // The library allocates this buffer separately from the tree, so it stays valid after
    // plist_free and needs its own free.
    plist_to_bin(root, &bin, &length);
    plist_free(root);
    ASSERT_NE(bin, nullptr);
    QFile f(dir.filePath(QStringLiteral("CurrentVersion.plist")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bin, length);
    f.close();
    free(bin);
    EXPECT_EQ(LibraryVersion::marketing(dir.path()), Version(QList<int>{10, 8, 1}));
}

// No fake workspace is installed here, unlike in the next test.
TEST(LibraryVersionTest, TheEditorIsNotInstalledOnLinux) {
    EXPECT_EQ(LibraryVersion::finalCut(), std::nullopt);
}

TEST(LibraryVersionTest, TheInstalledEditorsVersionComesFromItsBundle) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    test::FakeWorkspace workspace;
    // Declared after workspace, so it is destroyed first and the fake is never left installed
    // after its end.
    test::Installed<Workspace> installed(&workspace);

    workspace.setEditor(test::writeEditorBundle(dir.path(), QStringLiteral("11.1.1")));
    EXPECT_EQ(LibraryVersion::finalCut(), Version(QList<int>{11, 1, 1}));

    // A path to a bundle that does not exist must give no version, and the one read before must
    // not linger.
    workspace.setEditor(dir.filePath(QStringLiteral("Missing.app")));
    EXPECT_EQ(LibraryVersion::finalCut(), std::nullopt);
}

TEST(LibraryVersionTest, WhichLibrariesTheEditorMustUpdate) {
    struct Case {
        Version library;
        Version editor;
        bool update;
    };
    // An update is needed when the library's version is lower, compared number by number with
    // missing ones taken as 0. So an empty list counts as 0.0: below 11.1, but equal to 0.0. If
    // either version is unknown the answer is no.
    const Case cases[] = {
        {QList<int>{10, 4}, QList<int>{11, 0}, true},
        {QList<int>{11, 0}, QList<int>{11, 1}, true},
        {QList<int>{11, 1}, QList<int>{11, 1}, false},
        {QList<int>{12, 0}, QList<int>{11, 1}, false},
        {QList<int>{10, 8, 1}, QList<int>{11, 0}, true},
        {QList<int>{11, 0, 2}, QList<int>{11}, false},  // missing numbers count as 0
        {QList<int>{}, QList<int>{11, 1}, true},
        {QList<int>{}, QList<int>{0, 0}, false},
        {std::nullopt, QList<int>{11, 1}, false},
        {QList<int>{10, 4}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        // The message shows -1 for nullopt, which keeps it apart from the 0 of an empty list.
        EXPECT_EQ(LibraryVersion::needsUpdate(c.library, c.editor), c.update)
            << (c.library ? c.library->size() : -1) << " " << (c.editor ? c.editor->size() : -1);
    }
}

}  // namespace
}  // namespace moravela
