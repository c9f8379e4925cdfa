// Link extraction (every row of the target table, tags split at every
// position), the mirror tree and the report page.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "agent_fixture.h"
#include "ca_links.h"
#include "ca_report.h"
#include "process/whole_file.h"

namespace {

class LinksTest : public AgentTest {
protected:
    void SetUp() override {
        AgentTest::SetUp();
        // Must follow AgentTest::SetUp, which resets ac and would undo it. The depth leaves room
        // for links one level below the page.
        ac.delve_depth = 5;
    }
    // Feeds html to one parser in blocks that end at the given cuts and returns what was queued.
    // The processed set and host table are cleared first, so a URL found by an earlier call counts
    // as new. The result is a set, so order and duplicates are not checked.
    std::set<std::pair<std::string, int>> Extract(const std::string &html, const std::vector<std::size_t> &cuts) {
        processedUrls.clear();
        ht.clear();
        CAURL page("http://site.test/dir/page.html");
        CAParseHTML parser(&page);
        std::size_t from = 0;
        std::vector<std::size_t> ends = cuts;
        ends.push_back(html.size());
        for (std::size_t end : ends) {
            // Cuts must ascend, and one that lies behind the current position is skipped. A cut
            // equal to it gives an empty block, which the parser has to accept.
            if (end < from) continue;
            // The parser sees a copy of this block alone, so it must keep the start of a split tag
            // itself until the next call.
            std::string block = html.substr(from, end - from);
            int stop = 0, close = 0;
            parser.consume(block.data(), static_cast<int>(block.size()), &stop, &close);
            from = end;
        }
        std::set<std::pair<std::string, int>> found;
        for (auto &entry : Drain()) found.insert(entry);
        return found;
    }
};

// The number in each link names its row in the expected set. The tags also vary upper case, extra
// spaces, spaces inside the quotes and other attributes before the link.
const std::string kAllKinds =
    "<html><A HREF=\"r0.html\">a</A><img src=\"r1.gif\"><link rel=x href=\"r2.css\"><frame src=\"r3.html\">"
    "<iframe  src = \" r4.html \"></iframe><object data=\"r5.bin\"><layer src=\"r6\"><ilayer src=\"r7\">"
    "<script src=\"r8.js\"></script><area shape=rect href=\"r9.html\"><body background=\"r10.jpg\">"
    "<meta http-equiv=\"refresh\" content=\"0; url=/r11.html\"></html>";

// Anchors, link and iframe targets lie one level deeper, and the others keep the page's depth of
// 0. Relative links resolve against /dir/, while r11 starts with a slash and resolves against the
// host.
const std::set<std::pair<std::string, int>> kAllKindsFound = {
    {"http://site.test/dir/r0.html", 1}, {"http://site.test/dir/r1.gif", 0}, {"http://site.test/dir/r2.css", 1},
    {"http://site.test/dir/r3.html", 0}, {"http://site.test/dir/r4.html", 1}, {"http://site.test/dir/r5.bin", 0},
    {"http://site.test/dir/r6", 0},      {"http://site.test/dir/r7", 0},      {"http://site.test/dir/r8.js", 0},
    {"http://site.test/dir/r9.html", 0}, {"http://site.test/dir/r10.jpg", 0}, {"http://site.test/r11.html", 0},
};

TEST_F(LinksTest, FindsEveryKindOfLinkWithItsDepth) { EXPECT_EQ(Extract(kAllKinds, {}), kAllKindsFound); }

TEST_F(LinksTest, TagsSplitAtEveryPositionAreReassembled) {
    // Both ends are included, so an empty first block and an empty last block are tried as well.
    for (std::size_t cut = 0; cut <= kAllKinds.size(); ++cut) {
        ASSERT_EQ(Extract(kAllKinds, {cut}), kAllKindsFound) << "cut at " << cut;
    }
}

TEST_F(LinksTest, UnquotedValuesAndOtherTagsAreNotFound) {
    // Each near miss has its own reason: a value without quotes, a tag whose name merely begins
    // with "a", an anchor without href, and a value still open at the end of input.
    const auto found = Extract("<img src=/unquoted.gif><IMG src=\"/quoted.gif\"><abbr href=\"/no\">"
                               "<a title=x>text</a><img src=\"/unterminated",
                               {});
    EXPECT_EQ(found, (std::set<std::pair<std::string, int>>{{"http://site.test/quoted.gif", 0}}));
}

TEST_F(LinksTest, InlineImagesOffAndDelvingOffAreHonoured) {
    ac.load_inline_images = false;
    // The image is dropped while the anchor is still followed.
    EXPECT_EQ(Extract("<img src=\"/i.gif\"><a href=\"/a.html\">", {}),
              (std::set<std::pair<std::string, int>>{{"http://site.test/a.html", 1}}));
    ac.delve_into = ADMIN_ONLY;  // the page below comes from the hit list
    // Built by hand and not through Extract, because the source has to be set before the parser
    // runs.
    CAURL page("http://site.test/");
    page.setSource(SOURCE_HITLIST);
    CAParseHTML parser(&page);
    std::string block = "<a href=\"/b.html\">";
    int stop = 0, close = 0;
    parser.consume(block.data(), static_cast<int>(block.size()), &stop, &close);
    EXPECT_TRUE(Drain().empty());
}

TEST_F(LinksTest, HostileMarkupStaysWithinTheReassemblyBuffer) {
    std::string html = "<a href=\"/ok1.html\">";
    html += "<img alt=\"" + std::string(100 * 1024, 'x') + "\" src=\"/huge.gif\">";  // never buffered whole
    // The explicit length keeps the zero bytes, which would otherwise end the string. It is 2
    // zeros, 20 characters of tag, 1 zero and the literal's own terminator, 24 in all.
    html += std::string("\0\0<a href=\"/ok2.html\">\0", 24);
    html += "<unclosed <a href=\"/ok3.html\">";
    std::vector<std::size_t> cuts;
    // In blocks of 4096 bytes the long attribute alone fills 25 blocks, so its tag cannot be seen
    // whole in one call.
    for (std::size_t at = 4096; at < html.size(); at += 4096) cuts.push_back(at);
    const auto found = Extract(html, cuts);
    EXPECT_TRUE(found.count({"http://site.test/ok1.html", 1}));
    // The oversized tag loses its own link, but the parser must pick up again at the tags after
    // it.
    EXPECT_TRUE(found.count({"http://site.test/ok2.html", 1}));
    EXPECT_FALSE(found.count({"http://site.test/huge.gif", 0}));
}

TEST_F(LinksTest, TheQueueLimitsStopTheSearch) {
    ac.max_queue_depth = 2;
    // Nothing is taken from the queue while the parser runs, so the third link meets a full queue
    // and is dropped.
    EXPECT_EQ(Extract("<a href=\"/1\"><a href=\"/2\"><a href=\"/3\">", {}).size(), 2u);
    ac.max_queue_depth = INT_MAX;
    // Set one above the queue's running total, so that /4 fits and /5 does not.
    ac.max_urls = urlQueue->getTotalEnqueued() + 1;
    EXPECT_EQ(Extract("<a href=\"/4\"><a href=\"/5\">", {}).size(), 1u);
}

class MirrorTest : public AgentTest {};

// A path ending in a slash gets index.html. The doubled slash comes from joining the host's slash
// to the path's own, and the file system reads it as one. A host of one or two dots is refused,
// and so is a ".." between slashes, even in the query, while "a..b" is an ordinary name.
TEST_F(MirrorTest, MirrorPathsStayInsideTheRoot) {
    const struct {
        const char *host;
        const char *path;
        const char *want;  // null: not mirrored
    } cases[] = {
        {"site.test", "/a/b.gif", "/m/site.test//a/b.gif"},
        {"site.test", "/", "/m/site.test//index.html"},
        {"site.test", "/dir/", "/m/site.test//dir/index.html"},
        {"..", "/x", nullptr},
        {".", "/x", nullptr},
        {"site.test", "/../x", nullptr},
        {"site.test", "/a/..", nullptr},
        {"site.test", "/a?p=../../x", nullptr},
        {"site.test", "/a..b/c", "/m/site.test//a..b/c"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.host) + c.path);
        // The fallback text "none" below makes an unexpected refusal show up as a plain mismatch.
        const auto got = CAMirrorPath("/m/", c.host, c.path);
        if (c.want == nullptr)
            EXPECT_FALSE(got.has_value());
        else
            EXPECT_EQ(got.value_or("none"), c.want);
    }
}

TEST_F(MirrorTest, CreatePlaceMakesLevelsAndTurnsAFileIntoIndexHtml) {
    const std::string root = dir_.path() + "/m/";
    ASSERT_TRUE(create_place(root + "site.test//a/b/c.html"));
    struct stat status {};
    ASSERT_EQ(::stat((root + "site.test/a/b").c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));

    // A page saved as a file blocks a later URL that needs the same name as a directory.
    // create_place makes the directory and keeps the old content as its index.html, the name
    // CAMirrorPath gives to directory URLs.
    rez_test::WriteWholeFile(root + "site.test/page", "was a file");
    ASSERT_TRUE(create_place(root + "site.test//page/inner/x.gif"));
    EXPECT_EQ(rez_test::ReadWholeFile(root + "site.test/page/index.html"), "was a file");
    ASSERT_EQ(::stat((root + "site.test/page/inner").c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    // Without a slash there is no level to make, which counts as success.
    EXPECT_TRUE(create_place("nofolder"));
}

TEST_F(MirrorTest, BinaryParserWritesTheBodyAndNeverFollowsALink) {
    ac.mirror_on = true;
    ac.mirror_root = dir_.path() + "/m/";
    CAURL url("http://site.test/pic.gif");
    {
        // The inner scope ends the parser's life, so its file is closed before the content is read
        // back.
        CAParseBinary parser(&url);
        std::string data = "GIF89a";
        int stop = 0, close = 0;
        EXPECT_EQ(parser.consume(data.data(), 6, &stop, &close), 6);
    }
    EXPECT_EQ(rez_test::ReadWholeFile(ac.mirror_root + "site.test/pic.gif"), "GIF89a");

    const std::string outside = dir_.File("outside");
    rez_test::WriteWholeFile(outside, "keep");
    // The link sits exactly where the mirror would write the picture. A plain open for writing
    // would go through it and overwrite the file outside the root.
    ASSERT_EQ(::symlink(outside.c_str(), (ac.mirror_root + "site.test/link.gif").c_str()), 0);
    CAURL linked("http://site.test/link.gif");
    {
        CAParseBinary parser(&linked);
        std::string data = "overwritten";
        int stop = 0, close = 0;
        parser.consume(data.data(), static_cast<int>(data.size()), &stop, &close);
    }
    EXPECT_EQ(rez_test::ReadWholeFile(outside), "keep");
}

class ReportTest : public AgentTest {};

TEST_F(ReportTest, SummaryCarriesTheCountsAndTheEscapedHitList) {
    const std::string hits = dir_.File("hitsfile.txt");
    // The first URL holds an ampersand, quotes and a tag to exercise the escaping. "bad line"
    // lacks the three fields and must give no row.
    rez_test::WriteWholeFile(hits, "# header\n12 40.0 http://site.test/a?x=1&y=\"<b>\"\nbad line\n3 1.0 http://site.test/b\n");
    // The four counts appear in the page as admin URLs, top N URLs, loaded URLs and URLs not
    // processed, in that order.
    const std::string page = CASummaryText(0, 60, {2, 10, 7, 1}, hits);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(page.rfind("<html>\n<head>\n   <title>Automatic Cache Refresh Summary</title>\n", 0), 0u);
    EXPECT_NE(page.find("<td>URLs specified by admin for refresh:</td>\n <td align=right>2</td>"), std::string::npos);
    EXPECT_NE(page.find("<td>Top N URLs from the cache specified for refresh:</td>\n<td align=right>10</td>"),
              std::string::npos);
    EXPECT_NE(page.find("<td>Total URLs loaded into cache:</td>\n<td align=right>7</td>"), std::string::npos);
    EXPECT_NE(page.find("<td>URLs not processed:</td>\n<td align=right>1</td>"), std::string::npos);
    EXPECT_NE(page.find("<tr><td>12<td>40.0<td><a href=\"http://site.test/a?x=1&amp;y=&quot;&lt;b&gt;&quot;\">"
                        "http://site.test/a?x=1&amp;y=&quot;&lt;b&gt;&quot;</a></tr>\n"),
              std::string::npos);
    EXPECT_NE(page.find("<tr><td>3<td>1.0<td><a href=\"http://site.test/b\">http://site.test/b</a></tr>\n</table>\n"),
              std::string::npos);
    // The URL is shown both as link target and as text, and neither may carry the raw tag.
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_TRUE(page.ends_with("\n<center>\n</body></html>\n"));

    // Without a readable hit list the page is still produced, with a message in place of the table
    // and its heading.
    const std::string unreadable = CASummaryText(0, 60, {0, 0, 0, 0}, dir_.File("absent"));
    EXPECT_NE(unreadable.find("Unable to get info...<br>\n"), std::string::npos);
    EXPECT_EQ(unreadable.find("<h3"), std::string::npos);
}

TEST_F(ReportTest, PlaceholderIsWrittenAtTheServerRoot) {
    const std::string root = dir_.path();
    // The reports directory has to exist before the directive runs, because the page is written
    // there.
    ASSERT_EQ(system(("mkdir -p " + root + "/pub/en_US/reports").c_str()), 0);
    // Applying ServerRoot writes the placeholder at once and also derives the path of the hit
    // list, with no load needed.
    ac.applyDirective(urlQueue, ("ServerRoot " + root).c_str());
    const std::string page = root + "/pub/en_US/reports/prewarm.html";
    EXPECT_EQ(rez_test::ReadWholeFile(page), CAPlaceholderText());
    EXPECT_NE(CAPlaceholderText().find("no data is available at this time"), std::string::npos);
    struct stat status {};
    EXPECT_EQ(::stat((page + ".tmp").c_str(), &status), 0);
    EXPECT_EQ(g_ca_hits_filename, root + "/logs/hitsfile.txt");
}

}  // namespace
