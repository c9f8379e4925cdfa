// helppages: the edition paragraphs per row, the frame pages with their
// query, the error page, and the exit status after every page.

#include <gtest/gtest.h>

#include "cgi_site.h"

namespace helppages_test {
namespace {

using serverconfig_test::Reply;

class HelpPages : public serverconfig_test::CgiSite {
protected:
    HelpPages() : CgiSite("helppages", HELPPAGES_BINARY) {}

    rez_test::ChildResult Run(const char *package_type, const char *path_info, const char *query = nullptr) {
        std::map<std::string, std::string> environment = {{"REQUEST_METHOD", "GET"}};
        if (package_type != nullptr) environment["PACKAGE_TYPE"] = package_type;
        if (path_info != nullptr) environment["PATH_INFO"] = path_info;
        if (query != nullptr) environment["QUERY_STRING"] = query;
        return RunDirect(environment);
    }
};

constexpr const char *kHead = "Content-type: text/html\nPragma: no-cache\n\n";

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
    for (const auto &c : cases) {
        SCOPED_TRACE(c.row != nullptr ? c.row : "no PACKAGE_TYPE");
        rez_test::ChildResult run = Run(c.row, "/HLPPROXG");
        EXPECT_EQ(run.exit_status, 1);
        ASSERT_EQ(run.out.rfind(kHead, 0), 0u);
        EXPECT_NE(run.out.find("<title>Help: HLPPROXG</title>"), std::string::npos) << run.out;
        EXPECT_EQ(Count(run.out, garbage), c.paragraphs ? 1u : 0u);
        EXPECT_EQ(Count(run.out, percent), c.paragraphs ? 1u : 0u) << "the percent sign is printed as it is";
        EXPECT_EQ(Count(run.out, algorithm), c.paragraphs ? 1u : 0u);
        EXPECT_EQ(Count(run.out, "<dd>"), c.paragraphs ? 2u : 0u);
        EXPECT_EQ(Count(Run(c.row, "/HLPPROXC").out, "Override client reload requests"), c.paragraphs ? 1u : 0u);
        EXPECT_EQ(Count(Run(c.row, "/HLPPROXM").out, "Cache local domain files"), c.paragraphs ? 1u : 0u);
        EXPECT_EQ(Count(Run(c.row, "/x/HLPJPERF").out, "Run as a pure proxy"), c.paragraphs ? 1u : 0u);
        EXPECT_EQ(Run(c.row, "/HLPJPERF").out.find("%s"), std::string::npos);
    }
}

TEST_F(HelpPages, PagesAreThrownOutAsTheyStand) {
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
}

}  // namespace
}  // namespace helppages_test
