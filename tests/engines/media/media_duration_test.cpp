#include <gtest/gtest.h>

#include <optional>

#include "engines/media/MediaDuration.h"
#include "platform/MediaInfo.h"
#include "support/FakePlatform.h"
#include "support/MediaFiles.h"

namespace moravela {
namespace {

// A candidate's duration is what the media layer reports, in seconds; a report that gives no
// usable number gives none, so the row shows no duration rather than a wrong one.
TEST(MediaDurationTest, SecondsAreTheReportedValueOverItsTimescaleOrNone) {
    test::FakeMediaInfo media;
    test::Installed<MediaInfo> installed{&media};
    const struct {
        const char* what;
        std::optional<MediaFacts> facts;
        std::optional<double> seconds;
    } cases[] = {
        {"thirty seconds at 600", test::mediaFacts(18000, 600, true, true), 30.0},
        {"a fraction of a second", test::mediaFacts(1001, 30000, true, false), 1001.0 / 30000.0},
        {"zero", test::mediaFacts(0, 600, true, false), 0.0},
        {"no timescale", test::mediaFacts(600, 0, true, false), std::nullopt},
        {"a negative timescale", test::mediaFacts(600, -1, true, false), std::nullopt},
        {"a negative value", test::mediaFacts(-600, 600, true, false), std::nullopt},
        {"no duration reported", MediaFacts{}, std::nullopt},
        {"unreadable", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = QStringLiteral("/clips/") + QString::fromLatin1(c.what) + ".mov";
        media.set(path, c.facts);
        EXPECT_EQ(MediaDuration::seconds(path), c.seconds);
    }
    EXPECT_EQ(media.asked().size(), qsizetype(std::size(cases)));
}

}  // namespace
}  // namespace moravela
