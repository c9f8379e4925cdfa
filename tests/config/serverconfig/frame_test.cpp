// The frame: environment checks with their messages and exit statuses, page
// names from PATH_INFO, and when the configuration is written.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cgi_site.h"
#include "page_text.h"

namespace serverconfig_test {
namespace {

// Checks how the program treats its environment, page names and request bodies, and when it
// touches the configuration file. Tests that need the exit status or the raw output take
// Environment(), alter it and call RunDirect, with no server running. The others call Start() and
// then Get or Post through lighttpd. Where a write must not happen, the file's text is compared,
// and in two tests its inode as well.
constexpr const char *kHead = "Content-type: text/html\nPragma: no-cache\n\n";

class Frame : public CgiSite {
protected:
    // A complete set for a GET of the BASIC page, built anew on each call. A test removes or
    // changes single variables, so a different outcome comes from that change.
    std::map<std::string, std::string> Environment() const {
        return {{"PACKAGE_TYPE", "0"}, {"SERVER_ROOT", ServerRoot()}, {"REQUEST_METHOD", "GET"},
                {"PATH_INFO", "/BASIC"}, {"RULE_FILE", ConfPath()}};
    }
};

// Environment faults and a missing configuration end with status 1, while an unknown page name
// ends with 0; in both cases the intro page carries the message. The second case also shows that a
// lower-case "post" counts as a POST.
TEST_F(Frame, EnvironmentFailuresShowTheIntroPageWithTheirMessage) {
    const struct {
        const char *name;
        const char *drop;
        std::map<std::string, std::string> change;
        const char *message;
        int exit_status;
    } cases[] = {
        {"no SERVER_ROOT", "SERVER_ROOT", {}, "Environment variable SERVER_ROOT is not set", 1},
        {"post without CONTENT_LENGTH", "", {{"REQUEST_METHOD", "post"}}, "Environment variable CONTENT_LENGTH not set", 1},
        {"no PATH_INFO", "PATH_INFO", {}, "Environment variable PATH_INFO is not set", 1},
        {"empty PATH_INFO", "", {{"PATH_INFO", ""}}, "Environment variable PATH_INFO is not set", 1},
        {"no RULE_FILE", "RULE_FILE", {}, "RULE_FILE environment variable not set", 1},
        {"configuration missing", "", {{"RULE_FILE", "/nonexistent/kovproxy.conf"}}, "Unable to open configuration file", 1},
        {"unknown page", "", {{"PATH_INFO", "/NOSUCH"}}, "HTML form information not found", 0},
        {"name without separator", "", {{"PATH_INFO", "accconf"}}, "HTML form information not found", 0},
        {"page of no row", "", {{"PATH_INFO", "/HAPARMS"}}, "HTML form information not found", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto environment = Environment();
        // An empty name matches no variable, so cases with "" here remove nothing and rely on the
        // changes below.
        environment.erase(c.drop);
        for (const auto &[name, value] : c.change) environment[name] = value;
        const rez_test::ChildResult run = RunDirect(environment);
        EXPECT_EQ(run.exit_status, c.exit_status);
        // rfind with position 0 tests for a prefix, so nothing may be printed before the header.
        // The line ends are bare newlines because this is the program's own output, not yet passed
        // through lighttpd.
        ASSERT_EQ(run.out.rfind(kHead, 0), 0u) << run.out;
        EXPECT_NE(run.out.find("<title>Configuration and Administration</title>"), std::string::npos);
        EXPECT_EQ(StatusItem(run.out, "message"), c.message);
        EXPECT_EQ(StatusItem(run.out, "type"), "3");
        EXPECT_EQ(StatusItem(run.out, "help"), "<absent>") << "no help page for the frame's errors";
        // BASIC is the page the untouched environment asks for, so its title would mean that the
        // program went on despite the error.
        EXPECT_EQ(run.out.find("<title>Basic Settings</title>"), std::string::npos);
    }
}

// Unlike the other missing variables, this one does not end the run: one output holds the intro
// page with the message and then the requested page, with exit status 0.
TEST_F(Frame, MissingPackageTypeShowsTheIntroPageThenThePage) {
    auto environment = Environment();
    environment.erase("PACKAGE_TYPE");
    const rez_test::ChildResult run = RunDirect(environment);
    EXPECT_EQ(run.exit_status, 0);
    const size_t intro = run.out.find("<title>Configuration and Administration</title>");
    const size_t page = run.out.find("<title>Basic Settings</title>");
    ASSERT_NE(intro, std::string::npos);
    ASSERT_NE(page, std::string::npos);
    EXPECT_LT(intro, page);
    EXPECT_EQ(StatusItem(run.out.substr(intro), "message"), "Environment variable PACKAGE_TYPE is not set");
}

TEST_F(Frame, PageNameIsTheTextAfterTheLastSeparator) {
    WriteConf("AccessLogExcludeUrl /a\n");
    // Slash and backslash both separate, and letter case does not matter. A separator is still
    // required: "accconf" without one is refused in the test of environment failures.
    for (const char *path : {"/x/y/ACCCONF", "x\\ACCCONF", "/accconf"}) {
        SCOPED_TRACE(path);
        auto environment = Environment();
        environment["PATH_INFO"] = path;
        const rez_test::ChildResult run = RunDirect(environment);
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_NE(run.out.find("<title>Access Log Filters</title>"), std::string::npos) << run.out;
        EXPECT_EQ(StatusItem(run.out, "message"), "Ready");
        EXPECT_EQ(StatusItem(run.out, "type"), "0");
    }
}

TEST_F(Frame, GetShowsThePageAndNeverWrites) {
    const std::string conf = "Port 80\n# a comment the program never touches\nHostName   www.example.com\n";
    WriteConf(conf);
    struct stat before {};
    ::stat(ConfPath().c_str(), &before);
    Start();
    // The query names a field with a new value, which a GET must not store.
    const Reply reply = Get("/BASIC", "PORT=81");
    ASSERT_EQ(reply.status, 200) << reply.head;
    EXPECT_NE(reply.head.find("Pragma: no-cache"), std::string::npos);
    EXPECT_EQ(StatusItem(reply.body, "message"), "Ready");
    EXPECT_EQ(InputValue(reply.body, "HostName"), "www.example.com");
    EXPECT_EQ(StatusItem(reply.body, "help"), "help") << "the help page link is there";
    EXPECT_NE(reply.body.find("/cgi-bin/helppages/HLPBASIC"), std::string::npos);
    EXPECT_EQ(Conf(), conf);
    struct stat after {};
    ::stat(ConfPath().c_str(), &after);
    // A file written anew and renamed into place could hold the same text, so comparing text alone
    // would miss it; its inode number would differ.
    EXPECT_EQ(before.st_ino, after.st_ino) << "the file was not replaced";
}

TEST_F(Frame, BadBodiesAreRefusedAndNothingIsWritten) {
    const std::string conf = "Port 80\nHostName old\n";
    WriteConf(conf);
    Start();
    // Covers an encoded line feed, carriage return, NUL and another control character, since a
    // line break inside a value would start a new configuration line. The body with HostName=ok
    // shows that one unknown field refuses the whole post, including the valid field before it.
    for (const char *body : {"HostName=a%0Ab", "HostName=a%0db", "HostName=a%00b", "HostName=ok&NOSUCHFIELD=1",
                             "HostName=a%01b"}) {
        SCOPED_TRACE(body);
        const Reply reply = Post("/BASIC", body);
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(StatusItem(reply.body, "type"), "3");
        EXPECT_NE(StatusItem(reply.body, "message"), "Ready");
        EXPECT_EQ(Conf(), conf);
    }
    // the name of an unknown field comes back in the message, escaped
    const Reply reply = Post("/BASIC", "%3Cb%3Ex%3C%2Fb%3E=1");
    // The posted name decodes to <b>x</b>, which must not come back as markup.
    EXPECT_EQ(reply.body.find("<b>x</b>"), std::string::npos);
}

TEST_F(Frame, ShortBodyIsRefused) {
    const std::string conf = "Port 80\nHostName old\n";
    WriteConf(conf);
    auto environment = Environment();
    environment["REQUEST_METHOD"] = "POST";
    // Promises 40 bytes while the body has 12, so the input ends early; the part that did arrive
    // must not be stored.
    environment["CONTENT_LENGTH"] = "40";
    const rez_test::ChildResult run = RunDirect(environment, "HostName=new");
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(StatusItem(run.out, "type"), "3");
    EXPECT_EQ(Conf(), conf);
}

TEST_F(Frame, AWriteThatFailsIsReportedAndLeavesTheFile) {
    const std::string conf = "Port 80\nHostName old\n";
    WriteConf(conf);
    // Has to follow WriteConf, which could not write to the folder once it is read-only.
    FreezeConf();
    auto environment = Environment();
    environment["REQUEST_METHOD"] = "POST";
    // The exact length of "HostName=new", so the body is accepted and the failure comes from the
    // write.
    environment["CONTENT_LENGTH"] = "12";
    const rez_test::ChildResult run = RunDirect(environment, "HostName=new");
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(StatusItem(run.out, "type"), "3") << run.out;
    EXPECT_EQ(StatusItem(run.out, "message"), "Error writing to configuration file");
    EXPECT_NE(run.out.find("action='/cgi-bin/serverconfig/BASIC'"), std::string::npos) << "the page is shown again";
    EXPECT_EQ(Conf(), conf);
}

// Posting no fields must give back each file byte for byte. The text mixes comments, tabs, runs of
// blanks and both kinds of line end, and each included file ends without a newline. Long files and
// many includes make the chain 20 times 251 lines, plus the main file.
TEST_F(Frame, PostWithoutBodyWritesTheChainBackUnchanged) {
    std::string main_text = "# main\r\nPort 80\n";
    std::vector<std::string> includes;
    for (int file = 0; file < 20; ++file) {
        const std::string name = "inc" + std::to_string(file) + ".conf";
        std::string text;
        for (int line = 0; line < 250; ++line)
            text += (line % 7 == 0 ? "#  note  " : "Pass /p" + std::to_string(line) + "/*   /d/*\t") +
                    std::to_string(file * 1000 + line) + (line % 11 == 0 ? "\r\n" : "\n");
        text += "NoNewLineAtTheEnd " + name;
        WriteConf(text, name);
        includes.push_back(text);
        main_text += "Include " + ConfPath(name) + "\n";
    }
    WriteConf(main_text);
    auto environment = Environment();
    environment["REQUEST_METHOD"] = "POST";
    environment["CONTENT_LENGTH"] = "0";
    const rez_test::ChildResult run = RunDirect(environment);
    EXPECT_EQ(run.exit_status, 0);
    // Type 1 reports a completed write, so the equal texts below come from writing the files back
    // and not from skipping the write.
    EXPECT_EQ(StatusItem(run.out, "type"), "1") << run.out.substr(0, 2000);
    EXPECT_EQ(Conf(), main_text);
    for (int file = 0; file < 20; ++file) EXPECT_EQ(Conf("inc" + std::to_string(file) + ".conf"), includes[file]);
}

// Each post changes a different line of the same file. If two of them read the old file and both
// wrote it back, the later write would drop the earlier change, so finding every new line at the
// end shows that they took turns.
TEST_F(Frame, ConcurrentPostsEachKeepTheirChange) {
    WriteConf("Port 80\nListenBacklog 1\nMaxPersistRequest 1\nHostName a\nAccessLog /a\nErrorLog /e\nEventLog /v\n"
              "PidFile /p\n");
    Start();
    const std::vector<std::pair<std::string, std::string>> posts = {
        {"/PERFORMA", "ListenBacklog=77"},      {"/PERFORMA", "MaxPersistRequest=9"},
        {"/BASIC", "HostName=b.example"},       {"/LOGFILES", "AccessLog=/logs/access"},
        {"/LOGFILES", "ErrorLog=/logs/error"},  {"/LOGFILES", "EventLog=/logs/event"},
        {"/BASIC", "PidFile=/run/p.pid"},
    };
    std::vector<std::string> argv = {"sh", "-c"};
    std::string script;
    // The & starts each curl in the background so that the requests overlap. Url needs the port,
    // so the script is built after Start.
    for (const auto &[path, body] : posts)
        script += "curl -sS --max-time 60 -o /dev/null --data-binary '" + body + "' '" + Url(path) + "' & ";
    script += "wait";
    argv.push_back(script);
    rez_test::ChildOptions options;
    options.timeout_ms = 120000;
    // A plain wait returns 0 whatever the curls returned, so this covers the shell itself; the
    // lines looked for below prove the posts.
    ASSERT_EQ(rez_test::RunChild(argv, options).exit_status, 0);
    const std::string conf = Conf();
    for (const char *line : {"ListenBacklog       77\n", "MaxPersistRequest       9\n", "HostName       b.example\n",
                             "AccessLog       /logs/access\n", "ErrorLog       /logs/error\n", "EventLog       /logs/event\n",
                             "PidFile       /run/p.pid\n"})
        EXPECT_NE(conf.find(line), std::string::npos) << line << conf;
}

}  // namespace
}  // namespace serverconfig_test

namespace serverconfig_test {
namespace {

// One configuration and one server serve the whole list, since a GET changes nothing. The form
// action must name the page asked for, which catches a page name that leads to another page.
TEST_F(Frame, EveryPageOfTheTableIsShownWithItsStatusBlock) {
    WriteConf("Port 80\nProtect /a/* Admins\nPass /*\n");
    Start("3");
    for (const char *page : {"ACCCONF", "ADDENCOD", "ADDTYPE", "ADDUSER", "APIMAP", "ARCHIVE", "BASIC", "CHKUSER",
                             "CHPASSWD", "DELUSER", "DIRICONS", "DOCAUTOS", "ERRCUST", "INITPAGE", "LISTCNTS", "LMF",
                             "LOGFILES", "METHENAB", "MPFRULE", "PERFORMA", "PROXBEHA", "PROXCACH", "PROXEXP", "PROXGC",
                             "PROXMAP", "PROXPROX", "PROXSERV", "PROXTIME", "SNMPMIB", "TIMEOUT", "USERMETH"}) {
        SCOPED_TRACE(page);
        const Reply reply = Get(std::string("/") + page);
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(StatusItem(reply.body, "message"), "Ready");
        EXPECT_NE(reply.body.find(std::string("action='/cgi-bin/serverconfig/") + page + "'"), std::string::npos);
        // A leftover %s would be a template slot that got no value; the closing tag checked next
        // shows that the page was not cut short.
        EXPECT_EQ(reply.body.find("%s"), std::string::npos) << "every slot is filled";
        EXPECT_NE(reply.body.find("</html>"), std::string::npos);
    }
    // PROTECT without a post runs its output handler and shows the list of rules
    struct stat before {};
    ::stat(ConfPath().c_str(), &before);
    // Kept out of the loop because it answers with the Document Protection page and that page's
    // help topic.
    const Reply protect = Get("/PROTECT");
    struct stat after {};
    ::stat(ConfPath().c_str(), &after);
    // Checked in addition to the text, because a rewrite with equal content would show only in the
    // inode.
    EXPECT_EQ(before.st_ino, after.st_ino) << "a GET never rewrites the file";
    EXPECT_NE(protect.body.find("<title>Document Protection</title>"), std::string::npos);
    EXPECT_EQ(StatusItem(protect.body, "topic"), "hltdocau");
    EXPECT_EQ(Conf(), "Port 80\nProtect /a/* Admins\nPass /*\n");
}

}  // namespace
}  // namespace serverconfig_test
