#pragma once

// The library "Trip" that lost its links to two clips, shared by the inspector's search tests.

#include <gtest/gtest.h>

#include <QList>
#include <QString>
#include <utility>

#include "model/Models.h"
#include "support/Files.h"
#include "support/LibraryFixture.h"

namespace moravela::test {

// Writes the package "Trip.fcpbundle" in root, whose event "Day 1" links A001.mov (4,096 bytes)
// and Lost.mov (77 bytes) to a card folder that is gone, and A001.mov itself, moved, into
// root/Moved/Trip (set in moved). issues receives the two missing files as a scan reports them.
// Call it through ASSERT_NO_FATAL_FAILURE.
inline void makeTripMissingMedia(const QString& root, QList<MediaIssue>& issues, QString& moved) {
    fcp::LibraryFixture package(root + QStringLiteral("/Trip.fcpbundle"));
    const QString gone = QStringLiteral("/media/editor/Card B/Trip");
    for (const auto& [name, size] :
         {std::pair{QStringLiteral("A001.mov"), 4096}, std::pair{QStringLiteral("Lost.mov"), 77}}) {
        ASSERT_TRUE(package.original(QStringLiteral("Day 1"), name, {size, {}, {}, 12.5}));
        package.mediaLink(QStringLiteral("Day 1"), name, gone + QLatin1Char('/') + name);
        MediaIssue issue;
        issue.kind = MediaIssue::Kind::missing;
        issue.fileName = name;
        issue.linkPath = package.path() + QStringLiteral("/Day 1/Original Media/") + name;
        issue.expectedPath = gone + QLatin1Char('/') + name;
        issue.eventName = QStringLiteral("Day 1");
        issues.push_back(issue);
    }
    moved = root + QStringLiteral("/Moved/Trip");
    ASSERT_FALSE(
        fcp::writeFile(moved + QStringLiteral("/A001.mov"), 4096, fcp::Fill::data, 1).isEmpty());
}

}  // namespace moravela::test
