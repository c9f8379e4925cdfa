// The frame: task masks per edition, environment failures with their fixed
// texts and exit statuses, page names from PATH_INFO, the intro page.

#include <gtest/gtest.h>

#include "proxy_site.h"

namespace proxyconfig_test {
namespace {

// Checks which page proxyconfig shows, with which status items and exit status, for a given
// environment. Most tests build the environment by hand, run the program directly and read its raw
// output, since exit statuses and missing variables are their subject. The last two go through a
// started server and look at posts and at the completeness of the pages. The intro page doubles as
// the error page, so a test that meets its title also reads the status items to tell a failure
// from a normal display.
constexpr const char *kHead = "Content-type: text/html\nPragma: no-cache\n\n";
constexpr const char *kIntroTitle = "<title>Proxy Features</title>";

class ProxyConfigFrame : public ProxySite {};

TEST_F(ProxyConfigFrame, TaskListAndFlagFollowTheEdition) {
    // Only row 0 lists picstask. Rows 3 and 4 expect no task list and a false flag, so the list
    // and the flag change together.
    const struct {
        const char *row;
        const char *tasks;
        const char *flag;
    } cases[] = {
        {"0", "rcatask picstask urltask hdrtask advtask", "true"},
        {"1", "rcatask urltask hdrtask advtask", "true"},
        {"2", "rcatask urltask hdrtask advtask", "true"},
        {"3", "<absent>", "false"},
        {"4", "<absent>", "false"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.row);
        auto environment = Environment("/ZAL_INTRO");
        environment["PACKAGE_TYPE"] = c.row;
        const rez_test::ChildResult run = RunDirect(environment);
        EXPECT_EQ(run.exit_status, 0);
        ASSERT_NE(run.out.find(kIntroTitle), std::string::npos) << run.out;
        EXPECT_EQ(StatusItem(run.out, "tasks"), c.tasks);
        EXPECT_EQ(StatusItem(run.out, "taskflag"), c.flag);
        EXPECT_EQ(StatusItem(run.out, "message"), "Ready");
        EXPECT_EQ(StatusItem(run.out, "help"), "<absent>");
        // a page other than the intro keeps the flag at false
        environment["PATH_INFO"] = "/SSL";
        // PACKAGE_TYPE still holds the row's value, so for rows 0 to 2 the page alone turns the
        // flag from true to false.
        EXPECT_EQ(StatusItem(RunDirect(environment).out, "taskflag"), "false");
    }
}

TEST_F(ProxyConfigFrame, EnvironmentFailuresShowTheIntroPageWithTheirText) {
    // Exit status 1 goes with a missing variable or an unreadable configuration, 0 with a page
    // name that cannot be opened. Both kinds show the intro page with type "3".
    const struct {
        const char *name;
        // Name of the variable to remove; an empty name matches no entry, so nothing is removed.
        const char *drop;
        std::map<std::string, std::string> change;
        const char *message;
        int exit_status;
    } cases[] = {
        {"no SERVER_ROOT", "SERVER_ROOT", {}, "testing2", 1},
        {"post without CONTENT_LENGTH", "", {{"REQUEST_METHOD", "post"}}, "testing3", 1},
        {"no PATH_INFO", "PATH_INFO", {}, "testing4", 1},
        {"empty PATH_INFO", "", {{"PATH_INFO", ""}}, "testing4", 1},
        {"no RULE_FILE", "RULE_FILE", {}, "testing5", 1},
        {"configuration missing", "", {{"RULE_FILE", "/nonexistent/kovproxy.conf"}}, "Unable to open configuration file", 1},
        {"page of the other program", "", {{"PATH_INFO", "/BASIC"}}, "testing9", 0},
        {"help page", "", {{"PATH_INFO", "/HLPSSL"}}, "testing9", 0},
        {"status block template", "", {{"PATH_INFO", "/JHAPARMS"}}, "testing9", 0},
        {"unknown page", "", {{"PATH_INFO", "/NOSUCH"}}, "HTML form information not found", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto environment = Environment();
        environment.erase(c.drop);
        for (const auto &[name, value] : c.change) environment[name] = value;
        const rez_test::ChildResult run = RunDirect(environment);
        EXPECT_EQ(run.exit_status, c.exit_status);
        // Searching backwards from position 0 can match only at the very start, so this demands
        // that nothing is printed ahead of the header, even on a failure.
        ASSERT_EQ(run.out.rfind(kHead, 0), 0u) << run.out;
        EXPECT_NE(run.out.find(kIntroTitle), std::string::npos);
        EXPECT_EQ(StatusItem(run.out, "message"), c.message);
        EXPECT_EQ(StatusItem(run.out, "type"), "3");
        EXPECT_EQ(StatusItem(run.out, "help"), "<absent>");
        // The run ends with the intro page here, unlike the missing PACKAGE_TYPE case below, where
        // the requested page follows it.
        EXPECT_EQ(run.out.find("<title>Advanced Proxy Settings</title>"), std::string::npos);
    }
}

TEST_F(ProxyConfigFrame, UnknownPageNameNeverComesBackAsMarkup) {
    // The text after the last slash is "<b>x", so the tag itself is part of the page name being
    // looked up.
    const rez_test::ChildResult run = RunDirect(Environment("/<b>x"));
    EXPECT_EQ(StatusItem(run.out, "message"), "HTML form information not found");
    EXPECT_EQ(run.out.find("<b>x"), std::string::npos);
}

TEST_F(ProxyConfigFrame, MissingPackageTypeShowsTheIntroPageThenThePageOfRowZero) {
    auto environment = Environment("/JPERFORM");
    environment.erase("PACKAGE_TYPE");
    const rez_test::ChildResult run = RunDirect(environment);
    // Unlike the other missing variables, PACKAGE_TYPE does not end the run with status 1; the
    // program reports it and carries on with row 0.
    EXPECT_EQ(run.exit_status, 0);
    const size_t intro = run.out.find(kIntroTitle);
    const size_t page = run.out.find("<title>Performance and Protocols</title>");
    ASSERT_NE(intro, std::string::npos);
    ASSERT_NE(page, std::string::npos);
    EXPECT_LT(intro, page);
    // Both pages have a status block. Cutting the output at a page's title makes the lookup start
    // with that page's own block; the check on the second page below does the same.
    EXPECT_EQ(StatusItem(run.out.substr(intro), "message"), "Environment variable PACKAGE_TYPE is not set");
    // row 0: no full proxy features, so no PureProxy box
    EXPECT_NE(run.out.find("<!-- PureProxy not supported in this version of the product -->"), std::string::npos);
    EXPECT_EQ(StatusItem(run.out.substr(page), "message"), "Environment variable PACKAGE_TYPE is not set");
}

TEST_F(ProxyConfigFrame, PageNameIsTheTextAfterTheLastSeparator) {
    // A backslash separates like a slash, and "/ssl" finds the same page as "/SSL". A bare "SSL"
    // has no separator, hence no page name, and gives the intro page.
    const struct {
        const char *path;
        const char *title;
    } cases[] = {
        {"/x/y/SSL", "<title>SSL</title>"},
        {"x\\SSL", "<title>SSL</title>"},
        {"/ssl", "<title>SSL</title>"},
        {"SSL", kIntroTitle},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        auto environment = Environment(c.path);
        const rez_test::ChildResult run = RunDirect(environment);
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_NE(run.out.find(c.title), std::string::npos) << run.out;
        // Type "0" holds for the bare "SSL" as well: the intro page is an ordinary display there,
        // not the answer to an error.
        EXPECT_EQ(StatusItem(run.out, "type"), "0");
    }
}

TEST_F(ProxyConfigFrame, PostsThroughTheWebServer) {
    WriteConf("Port 80\nPureProxy off\nPureProxy off\n");
    Start("3");
    // of two adjacent fields of one name only the second counts
    Reply reply = Post("/JPERFORM", "PureProxy=off&PureProxy=on");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(StatusItem(reply.body, "type"), "1");
    // The two old PureProxy lines are replaced by a single one holding the second posted value.
    // The file is not reset after this, so the later comparisons in this test rely on this result.
    EXPECT_EQ(Conf(), "Port 80\nPureProxy       on\n");
    EXPECT_EQ(StatusItem(reply.body, "help"), "help");
    EXPECT_NE(reply.body.find("/cgi-bin/helppages/HLPJPERF"), std::string::npos);
    // an empty post runs the handler on an empty form and writes the chain back unchanged
    reply = Post("/JPERFORM", "");
    EXPECT_EQ(StatusItem(reply.body, "type"), "1");
    EXPECT_EQ(Conf(), "Port 80\nPureProxy       on\n");
    // a value that fails its check writes nothing
    reply = Post("/SSL", "SSLV3Timeout=0");
    EXPECT_EQ(StatusItem(reply.body, "type"), "3");
    EXPECT_EQ(Conf(), "Port 80\nPureProxy       on\n");
}

TEST_F(ProxyConfigFrame, EveryPageIsShownWithEverySlotFilled) {
    // PACFORM needs PacFilePath; without it that page would report the missing directive instead
    // of looking for files.
    WriteConf("Port 80\nPacFilePath " + Scratch() + "\n");
    Start("3");
    for (const char *page : {"ADVANCED", "APPOFFLOAD", "CACHE", "DIRECT", "HEADER", "JPERFORM", "PACFORM", "PRELOAD",
                             "RCA", "SOCKS", "SSL", "URLEXP", "ZAL_INTRO"}) {
        SCOPED_TRACE(page);
        const Reply reply = Get(std::string("/") + page);
        ASSERT_EQ(reply.status, 200);
        // A "%s" left in the body would be a placeholder of the page text that was never replaced.
        EXPECT_EQ(reply.body.find("%s"), std::string::npos) << "every slot is filled";
        EXPECT_NE(reply.body.find("id='status'"), std::string::npos);
        // The closing tag shows that the page was printed to its end.
        EXPECT_NE(reply.body.find("</html>"), std::string::npos);
    }
}

}  // namespace
}  // namespace proxyconfig_test
