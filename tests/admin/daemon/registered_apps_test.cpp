/*
 * Tests the text form of the application list, in which each record takes three lines: path,
 * digest and keyword. ParseAppsFile is tried on whole and cut texts, and RenderAppsFile's output
 * is read back through it.
 */
#include "admin/daemon/methods/registered_apps.h"

#include <gtest/gtest.h>

namespace {

TEST(DrunamdAppsFile, ReadsRecordsAndDropsOnlyWhatIsCut) {
    // A record counts once its digest line has ended. A digest without its newline may be
    // incomplete, so the record goes, while a cut keyword only becomes empty.
    const struct {
        const char* name;
        std::string text;
        std::vector<AppRecord> want;
    } cases[] = {
        {"empty", "", {}},
        {"two records", "/a\nD1\nk\n/b\nD2\n\n", {{"/a", "D1", "k"}, {"/b", "D2", ""}}},
        {"last keyword line cut", "/a\nD1\nk\n/b\nD2\nkw", {{"/a", "D1", "k"}, {"/b", "D2", ""}}},
        {"last keyword line missing", "/a\nD1\n", {{"/a", "D1", ""}}},
        {"cut inside the digest", "/a\nD1\nk\n/b\nD2", {{"/a", "D1", "k"}}},
        {"cut after the path", "/a\nD1\nk\n/b\n", {{"/a", "D1", "k"}}},
        {"a carriage return stays", "/a\r\nD1\nk\r\n", {{"/a\r", "D1", "k\r"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<AppRecord> got = ParseAppsFile(c.text);
        ASSERT_EQ(got.size(), c.want.size());
        for (std::size_t index = 0; index < got.size(); ++index) {
            EXPECT_EQ(got[index].path, c.want[index].path);
            EXPECT_EQ(got[index].digest, c.want[index].digest);
            EXPECT_EQ(got[index].keyword, c.want[index].keyword);
        }
    }
}

TEST(DrunamdAppsFile, WritesPathsInOrderWithTheirFirstKeyword) {
    // The pairs run from keyword to path. "b" wins over "zz" by sort order although it is given
    // later, and "/a" gets an empty third line.
    const std::string text = RenderAppsFile({{"/z", "DZ"}, {"/a", "DA"}}, {{"zz", "/z"}, {"b", "/z"}});
    EXPECT_EQ(text, "/a\nDA\n\n/z\nDZ\nb\n");
    const std::vector<AppRecord> back = ParseAppsFile(text);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].keyword, "b");
}

}  // namespace
