// helppages: the edition paragraphs per row, the frame pages with their
// query, the error page, and the exit status after every page.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "browser_run.h"
#include "cgi_site.h"
#include "process/whole_file.h"

namespace helppages_test {
namespace {

using serverconfig_test::Reply;

// Asks the help page program for pages by CGI environment and compares what it prints, and its
// exit status, with expected text. Run goes around the web server and yields the raw output,
// header included, so the tests can check the first bytes. The value of PACKAGE_TYPE is the row: 3
// and 4 add the edition paragraphs, lower rows and a missing value do not. Exit status 1 is
// expected after good pages and errors alike, so only the output tells them apart. The last test
// fetches the same pages through the server and has Chromium draw one.
class HelpPages : public serverconfig_test::CgiSite {
protected:
    HelpPages() : CgiSite("helppages", HELPPAGES_BINARY) {}

    // A null argument leaves its variable out of the environment, while an empty string sets it to
    // nothing. ErrorsShowOnlyTheHead needs both kinds for PATH_INFO.
    rez_test::ChildResult Run(const char *package_type, const char *path_info, const char *query = nullptr) {
        std::map<std::string, std::string> environment = {{"REQUEST_METHOD", "GET"}};
        if (package_type != nullptr) environment["PACKAGE_TYPE"] = package_type;
        if (path_info != nullptr) environment["PATH_INFO"] = path_info;
        if (query != nullptr) environment["QUERY_STRING"] = query;
        return RunDirect(environment);
    }
};

// The blank line at the end closes the CGI header, so output equal to this text is a reply with an
// empty body.
constexpr const char *kHead = "Content-type: text/html\nPragma: no-cache\n\n";

// Counts without overlap, because the search goes on behind each hit: "aa" is found once in "aaa".
// The part must not be empty, or the position would never move and the loop would not end.
size_t Count(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++count;
    return count;
}

TEST_F(HelpPages, EditionParagraphsFollowTheRow) {
    const char *const garbage = "<dt><b>Amount of cache in use after garbage collection -</b></dt>";
    const char *const algorithm = "<dt><b>Cache algorithm to use -</b></dt>";
    const char *const percent = "For example: if you specify 25%, then twenty five percent of cached files will remain in the";
    const struct {
        const char *row;
        bool paragraphs;
    } cases[] = {{nullptr, false}, {"0", false}, {"1", false}, {"2", false}, {"3", true}, {"4", true}};
    // Row 1 has no edition paragraphs, so it gives the base count. Rows 3 and 4 must then show
    // exactly two more, and the test needs no change when the page itself gains a field.
    const size_t page_paragraphs = Count(Run("1", "/HLPPROXG").out, "<dd>");  // the page's own, one per field
    for (const auto &c : cases) {
        SCOPED_TRACE(c.row != nullptr ? c.row : "no PACKAGE_TYPE");
        rez_test::ChildResult run = Run(c.row, "/HLPPROXG");
        EXPECT_EQ(run.exit_status, 1);
        // A search backwards from position 0 can match only at the very start, so 0 means that the
        // output begins with the head.
        ASSERT_EQ(run.out.rfind(kHead, 0), 0u);
        EXPECT_NE(run.out.find("<title>Help: Garbage Collection</title>"), std::string::npos) << run.out;
        EXPECT_EQ(Count(run.out, garbage), c.paragraphs ? 1u : 0u);
        EXPECT_EQ(Count(run.out, percent), c.paragraphs ? 1u : 0u) << "the percent sign is printed as it is";
        EXPECT_EQ(Count(run.out, algorithm), c.paragraphs ? 1u : 0u);
        EXPECT_EQ(Count(run.out, "<dd>"), page_paragraphs + (c.paragraphs ? 2u : 0u));
        EXPECT_EQ(Count(Run(c.row, "/HLPPROXC").out, "Override client reload requests"), c.paragraphs ? 1u : 0u);
        EXPECT_EQ(Count(Run(c.row, "/HLPPROXM").out, "Cache local domain files"), c.paragraphs ? 1u : 0u);
        // The extra /x in front shows that an earlier path segment does not hinder finding the
        // page.
        EXPECT_EQ(Count(Run(c.row, "/x/HLPJPERF").out, "Run as a pure proxy"), c.paragraphs ? 1u : 0u);
        // Checked for rows without the paragraph too: its slot must then be filled with nothing
        // rather than printed.
        EXPECT_EQ(Run(c.row, "/HLPJPERF").out.find("%s"), std::string::npos);
    }
}

TEST_F(HelpPages, PagesAreThrownOutAsTheyStand) {
    // A backslash serves as the separator as well as a slash. A name with no separator at all is
    // an error, as ErrorsShowOnlyTheHead checks.
    for (const char *page : {"/HLPBASIC", "\\HLPSSL", "/HLPCYBERPATROL", "/HLPSTAT10", "/HLPAPPOFFLOADDET"}) {
        SCOPED_TRACE(page);
        const rez_test::ChildResult run = Run("3", page);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_NE(run.out.find("<title>Help: "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("</html>"), std::string::npos);
    }
    // a page of another bundle with a special id runs that id's handler on its own template
    const rez_test::ChildResult dirs = Run("3", "/DIRICONS");
    EXPECT_NE(dirs.out.find("<title>Directory Icons"), std::string::npos) << dirs.out.substr(0, 400);
}

// The help pages of both catalogues, by the names their sources give them.
std::vector<std::string> HelpPageNames() {
    std::vector<std::string> names;
    for (const char *catalog : {"HTMLForm", "htmlprox"}) {
        const std::string body = serverconfig_test::BundleBody(catalog);
        // Each name follows a "// " marker, so it starts 3 characters after the hit and runs to
        // the next blank or line end. With a hit at 10 and the blank at 19, the name is the 19 -
        // 10 - 3 = 6 characters from 13 on, such as HLPSSL.
        for (size_t at = body.find("// HLP"); at != std::string::npos; at = body.find("// HLP", at + 1)) {
            const std::string name = body.substr(at + 3, body.find_first_of(" \n", at + 3) - at - 3);
            if (name != "HLPFRAME") names.push_back(name);  // the frame around the help, no help page
        }
    }
    return names;
}

TEST_F(HelpPages, EveryHelpPageExplainsItsPageUnderItsTitle) {
    const std::vector<std::string> names = HelpPageNames();
    // Adding or removing a help page means changing this number. It also keeps the loop from
    // passing with few or no names when the marker in the catalogues changes.
    ASSERT_EQ(names.size(), 69u);
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        // Row 1 matters here: the edition paragraph of HLPPROXG holds a real "25%", which would
        // fail the check below that no percent sign is left.
        const rez_test::ChildResult run = Run("1", ("/" + name).c_str());
        const size_t title = run.out.find("<title>Help: ");
        ASSERT_NE(title, std::string::npos) << run.out;
        // 13 is the length of "<title>Help: ". With the title at 40 and its end tag at 58, the
        // text is 58 - 40 - 13 = 5 characters long.
        const std::string text = run.out.substr(title + 13, run.out.find("</title>", title) - title - 13);
        EXPECT_EQ(text.find("HLP"), std::string::npos) << "a title, not the page's id: " << text;
        EXPECT_NE(run.out.find("<h1>Help: " + text + "</h1>"), std::string::npos);
        EXPECT_EQ(run.out.find("Help for the page"), std::string::npos) << "no placeholder";
        EXPECT_NE(run.out.find("<p>"), std::string::npos);
        EXPECT_EQ(run.out.find("%"), std::string::npos) << "slots and escapes all printed";
        // every line of the page ends, so that no two lines run together
        EXPECT_EQ(run.out.substr(run.out.size() - 15), "</body></html>\n");
        // A term directly behind another tag would mean that the line before it had lost its
        // newline.
        EXPECT_EQ(run.out.find("><dt>"), std::string::npos);
    }
    // the edition's paragraphs are lines of their own
    EXPECT_NE(Run("3", "/HLPPROXC").out.find("high-load situations and\nserve the document"), std::string::npos);
    EXPECT_NE(Run("3", "/HLPPROXG").out.find("following garbage collection.\nFor example"), std::string::npos);
    EXPECT_NE(Run("3", "/HLPPROXG").out.find("Select from:\n<ul>"), std::string::npos);
}

TEST_F(HelpPages, HelpIsGermanWhereTheGermanCatalogueHasIt) {
    AddGermanCatalogues();
    // Goes to RunDirect itself, since Run has no way to pass LC_ALL.
    const auto run = [&](const char *path_info) {
        return RunDirect({{"REQUEST_METHOD", "GET"}, {"PACKAGE_TYPE", "3"}, {"PATH_INFO", path_info},
                          {"LC_ALL", "de_DE.UTF-8"}}).out;
    };
    const std::string basic = run("/HLPBASIC");
    EXPECT_NE(basic.find("<h1>Hilfe: Grundeinstellungen</h1>"), std::string::npos) << basic;
    EXPECT_NE(basic.find("<dt><b>Hostname -</b></dt><dd>Der vollst\xC3\xA4ndig qualifizierte Name"), std::string::npos);
    // a help page the German catalogue lacks, with an edition paragraph that it has
    const std::string proxy_cache = run("/HLPPROXC");
    // The fallback works text by text: an English page can still carry a German paragraph.
    EXPECT_NE(proxy_cache.find("<h1>Help: "), std::string::npos) << proxy_cache;
    // The literal is split because a hex escape takes in every hex digit that follows, and the b
    // of "bergehen" is one.
    EXPECT_NE(proxy_cache.find("Neuladeanforderungen der Clients \xC3\xBC" "bergehen"), std::string::npos);
}

TEST_F(HelpPages, FramesPrintTheQueryEscaped) {
    rez_test::ChildResult run = Run("3", "/HLPFRAME", "HLPBASIC<b>");
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.out.find("<span id='query'>HLPBASIC&lt;b&gt;</span>"), std::string::npos) << run.out;
    run = Run("3", "/HLTFRAME", "task");
    EXPECT_NE(run.out.find("<span id='query'>task</span>"), std::string::npos) << run.out;
}

TEST_F(HelpPages, ErrorsShowOnlyTheHead) {
    // the error page is not a page of the page list, so nothing follows the head
    const struct {
        const char *name;
        const char *path;
        const char *query;
    } cases[] = {
        {"no PATH_INFO", nullptr, nullptr},
        {"empty PATH_INFO", "", nullptr},
        {"no separator", "HLPBASIC", nullptr},
        {"frame without query", "/HLPFRAME", nullptr},
        {"task frame without query", "/HLTFRAME", nullptr},
        {"unknown page", "/NOSUCH", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const rez_test::ChildResult run = Run("3", c.path, c.query);
        EXPECT_EQ(run.exit_status, 1);
        // Compares the whole output, so a single byte after the head fails the case.
        EXPECT_EQ(run.out, kHead);
    }
}

TEST_F(HelpPages, ServedByTheWebServer) {
    Start("4");
    const Reply reply = Get("/HLPPROXG");
    ASSERT_EQ(reply.status, 200) << reply.head;
    EXPECT_NE(reply.head.find("Pragma: no-cache"), std::string::npos);
    EXPECT_NE(reply.body.find("Cache algorithm to use"), std::string::npos);
    const Reply frame = Get("/HLPFRAME", "HLPSSL");
    EXPECT_NE(frame.body.find("<span id='query'>HLPSSL</span>"), std::string::npos) << frame.body;
    // drawn by a browser (the picture is kept beside the serverconfig pages' ones)
    const std::string shot = std::string(SERVERCONFIG_ARTIFACTS) + "/helppages-proxg.png";
    // A picture left by an earlier run would otherwise pass the size check even if the browser
    // drew nothing now.
    std::remove(shot.c_str());
    const rez_test::ChildResult drawn = serverconfig_test::RunChromium(
        {"--window-size=1000,900", "--screenshot=" + shot}, Url("/HLPPROXG"), Scratch() + "/chromium");
    // The size stands in for looking at the picture, as an empty page compresses to far less than
    // this.
    EXPECT_GT(rez_test::ReadWholeFile(shot).size(), 12000u) << drawn.err;
}

}  // namespace
}  // namespace helppages_test
