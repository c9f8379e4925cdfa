// The application offload pages: the module and its blocks as the posts
// leave them in kovproxy.conf, and which page each post opens.

#include <gtest/gtest.h>

#include "proxy_site.h"

namespace proxyconfig_test {
namespace {

// Posts to the application offload list and its detail page and compares the resulting module text
// and the page that opens next. The list page adds, modifies, deletes or disables an entry by its
// number, counted from 1; adding and modifying hand that number to the detail page in the field
// CURROW, and the detail post sends it back. Block() and Module() build the file text used both as
// the starting point and as the expected result. Any change to the written layout therefore has to
// be made in them as well as in the texts spelled out in the tests.
constexpr const char *kDetailTitle = "<title>Offloaded Application</title>";
constexpr const char *kListTitle = "<title>Application Offload</title>";

// These values match the directives Module() writes, so a list post carrying them leaves the
// settings lines as they were and only the blocks can differ.
const std::string kSettings = "RETRYINTV=60&ADMINPORT=8081&QOBPORT=9080";

// One enabled, preloaded entry, with tabs and line order exactly as a post writes them.
std::string Block(const std::string &ear) {
    return "\t\t<Application> {\n\t\tEarName " + ear + "\n\t\tDistributionType PreLoaded\n\t\tEnable yes\n\t\t}\n";
}

// The settings come before the blocks here. When the program creates the module itself, the new
// block comes first, so that case spells out its text instead of using this helper.
std::string Module(const std::string &blocks) {
    return "<ModuleBegin> ApplicationProxy\n\t\tAppRouterLocalQOBPort 9080\n\t\tAppRouterAdminPort 8081\n"
           "\t\tApprouterRetryInterval 60\n" + blocks + "<ModuleEnd>\n";
}

class ProxyConfigOffload : public ProxySite {};

TEST_F(ProxyConfigOffload, AddingToAConfigurationWithoutTheModuleWritesItAndOpensEntryOne) {
    Start();
    // LISTC=0 is the position sent when there is no entry yet; the new one becomes entry 1.
    const Reply reply = Post("/APPOFFLOAD", "ACTION=1&ACTIONA=2&LISTC=0&" + kSettings);
    ASSERT_EQ(reply.status, 200);
    // The added block is still empty; its lines come from a later post of the detail page.
    EXPECT_EQ(Conf(), "Port 80\n<ModuleBegin> ApplicationProxy\n\t\t<Application> {\n\t\t}\n"
                      "\t\tAppRouterLocalQOBPort 9080\n\t\tAppRouterAdminPort 8081\n\t\tApprouterRetryInterval 60\n"
                      "<ModuleEnd>\n");
    EXPECT_NE(reply.body.find(kDetailTitle), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find("name='CURROW' value='1'"), std::string::npos);
    EXPECT_EQ(StatusItem(reply.body, "help"), "help");
    EXPECT_NE(reply.body.find("helppages/HLPAPPOFFLOADDET"), std::string::npos);
}

TEST_F(ProxyConfigOffload, ListActionsEditTheBlocks) {
    const std::string three = Module(Block("/a.ear") + Block("/b.ear") + Block("/c.ear"));
    const std::string empty = "\t\t<Application> {\n\t\t}\n";
    // The field opens is the title of the page expected next. entry is the expected CURROW value,
    // left empty where the list is shown, since the list has no such field to check.
    const struct {
        const char *name;
        std::string body, after, opens, entry, type;
    } cases[] = {
        {"add after 2 of 3", "ACTION=1&ACTIONA=2&LISTC=2&" + kSettings,
         Module(Block("/a.ear") + Block("/b.ear") + empty + Block("/c.ear")), kDetailTitle, "3", "0"},
        {"add before 2 of 3", "ACTION=1&ACTIONA=1&LISTC=2&" + kSettings,
         Module(Block("/a.ear") + empty + Block("/b.ear") + Block("/c.ear")), kDetailTitle, "2", "0"},
        // adding and modifying open the detail page, whose post reports the result
        {"modify 3", "ACTION=3&LISTEDT=3&" + kSettings, three, kDetailTitle, "3", "0"},
        {"delete 1", "ACTION=4&LISTDEL=1&" + kSettings, Module(Block("/b.ear") + Block("/c.ear")), kListTitle, "", "1"},
        {"disable 2", "ACTION=6&LISTDIS=2&" + kSettings,
         Module(Block("/a.ear") + "\t\t<Application> {\n\t\tEarName /b.ear\n\t\tDistributionType PreLoaded\n"
                                  "\t\tEnable no\n\t\t}\n" + Block("/c.ear")),
         kListTitle, "", "1"},
        {"retry interval refused", "ACTION=4&LISTDEL=1&RETRYINTV=59&ADMINPORT=8081&QOBPORT=9080", three, kListTitle, "",
         "3"},
        {"modify without entries", "ACTION=3&LISTEDT=0&" + kSettings, three, kListTitle, "", "3"},
    };
    Start();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from the same three entries, so the numbers in the forms mean the same
        // throughout. With LISTC=2, adding after (ACTIONA=2) makes the new block entry 3, and
        // adding before (ACTIONA=1) makes it entry 2 and pushes /b.ear to 3.
        WriteConf(three);
        const Reply reply = Post("/APPOFFLOAD", c.body);
        ASSERT_EQ(reply.status, 200);
        // For the refused rows this is the untouched starting text: with an interval of 59 not
        // even the requested delete is carried out.
        EXPECT_EQ(Conf(), c.after);
        EXPECT_NE(reply.body.find(c.opens), std::string::npos) << reply.body;
        EXPECT_EQ(StatusItem(reply.body, "type"), c.type);
        if (!c.entry.empty()) EXPECT_NE(reply.body.find("name='CURROW' value='" + c.entry + "'"), std::string::npos);
    }
}

TEST_F(ProxyConfigOffload, MissingSettingsAreWrittenAsZero) {
    WriteConf(Module(Block("/a.ear")));
    Start();
    // RETRYINTV and QOBPORT are absent, not empty. The post still succeeds and writes 0 for both,
    // although a posted interval of 59 is refused.
    const Reply reply = Post("/APPOFFLOAD", "ACTION=6&LISTDIS=1&ADMINPORT=8081");
    EXPECT_EQ(StatusItem(reply.body, "type"), "1");
    const std::string conf = Conf();
    // Looks for single lines because disabling the entry changes its block in the same write.
    EXPECT_NE(conf.find("\t\tApprouterRetryInterval 0\n"), std::string::npos) << conf;
    EXPECT_NE(conf.find("\t\tAppRouterLocalQOBPort 0\n"), std::string::npos) << conf;
}

TEST_F(ProxyConfigOffload, DetailPostRewritesOrDeletesTheEntry) {
    const std::string two = Module(Block("/a.ear") + Block("/b.ear"));
    // Deleting needs no action field: a form whose texts are all empty removes the entry, even
    // though APPDIST is still sent. In the rewrite row the empty CONROOT2 yields no line, so the
    // roots /shop and /cart follow each other directly. CURROW=7 is refused because there are only
    // two entries.
    const struct {
        const char *name;
        std::string body, after, opens, type;
    } cases[] = {
        {"rewrite in the block order",
         "CURROW=2&APPEAR=%2Fapps%2Fshop.ear&APPDIST=quendilcds&CONROOT1=%2Fshop&CONROOT2=&CONROOT3=%2Fcart"
         "&NONQUENDILABLEURI1=%2Fshop%2Fstatic%2F*&EXCEPTIONCODES=500%2C+503%09504",
         Module(Block("/a.ear") + "\t\t<Application> {\n\t\tEarName /apps/shop.ear\n\t\tDistributionType CDSManaged\n"
                                  "\t\tEnable yes\n\t\tContext-root /shop\n\t\tContext-root /cart\n"
                                  "\t\tNonQuendilableURI /shop/static/*\n\t\tHTTPFailoverStatusCodes 500,503504\n\t\t}\n"),
         kListTitle, "1"},
        {"every text cleared", "CURROW=1&APPEAR=&APPDIST=preloaded&CONROOT1=&EXCEPTIONCODES=",
         Module(Block("/b.ear")), kListTitle, "1"},
        {"preloaded without a directory part", "CURROW=1&APPEAR=plain.ear&APPDIST=preloaded", two, kDetailTitle, "3"},
        {"context root that is no URL", "CURROW=1&APPEAR=%2Fa.ear&CONROOT1=a%20b", two, kDetailTitle, "3"},
        {"entry that does not exist", "CURROW=7&APPEAR=%2Fa.ear&APPDIST=preloaded", two, kDetailTitle, "3"},
    };
    Start();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WriteConf(two);
        const Reply reply = Post("/APPOFFLOADDET", c.body);
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(Conf(), c.after);
        // An accepted post returns to the list; a refused one stays on the detail page.
        EXPECT_NE(reply.body.find(c.opens), std::string::npos) << reply.body;
        EXPECT_EQ(StatusItem(reply.body, "type"), c.type);
    }
}

// A failed write leaves the file and says so; the detail page stays open for
// another try, and a list post that would open it shows the list instead.
TEST_F(ProxyConfigOffload, AWriteThatFailsIsReportedOnThePageItLeavesOpen) {
    const std::string two = Module(Block("/a.ear") + Block("/b.ear"));
    const struct {
        const char *name, *page;
        std::string body;
        const char *opens;
    } cases[] = {
        {"detail rewrite", "/APPOFFLOADDET", "CURROW=1&APPEAR=%2Fapps%2Fshop.ear&APPDIST=preloaded", kDetailTitle},
        {"list delete", "/APPOFFLOAD", "ACTION=4&LISTDEL=1&" + kSettings, kListTitle},
        {"list add", "/APPOFFLOAD", "ACTION=1&ACTIONA=2&LISTC=1&" + kSettings, kListTitle},
    };
    WriteConf(two);
    // The starting text has to be written before this call, which makes later writes to the file
    // fail.
    FreezeConf();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto environment = Environment(c.page);
        environment["REQUEST_METHOD"] = "POST";
        // Without a web server the test has to supply the method and the body length itself; a
        // post lacking the length is turned away before its form is handled.
        environment["CONTENT_LENGTH"] = std::to_string(c.body.size());
        const rez_test::ChildResult run = RunDirect(environment, c.body);
        // A failed write is reported on the page only; the exit status stays 0.
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_NE(run.out.find(c.opens), std::string::npos) << run.out;
        EXPECT_EQ(StatusItem(run.out, "type"), "3");
        EXPECT_EQ(StatusItem(run.out, "message"), "Error writing to configuration file");
        // This also holds the starting state for the next row, since the file is not written again
        // inside the loop.
        EXPECT_EQ(Conf(), two);
    }
}

TEST_F(ProxyConfigOffload, ListShowsTheEntriesAndAMalformedModuleNone) {
    // The second name contains markup characters, and its entry is disabled, so one file covers
    // both the escaping and the two states in the list.
    WriteConf(Module(Block("/a.ear") + "\t\t<Application> {\n\t\tEarName /<b>.ear\n\t\tEnable no\n\t\t}\n"));
    Start();
    Reply reply = Get("/APPOFFLOAD");
    EXPECT_NE(reply.body.find("<td><p>1</td><td width=\"450\"><p>/a.ear</td><td width=\"98\"><p>Enabled</td>"),
              std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find("<p>/&lt;b&gt;.ear</td><td width=\"98\"><p>Disabled</td>"), std::string::npos);
    EXPECT_NE(reply.body.find("name='RETRYINTV' value='60'"), std::string::npos);
    EXPECT_NE(reply.body.find("<option value=\"1\">before</option><option value=\"2\">after</option>"), std::string::npos);
    // the detail page without a post shows the list
    EXPECT_NE(Get("/APPOFFLOADDET").body.find(kListTitle), std::string::npos);

    // The first module is well formed and holds /a.ear; only the second head makes the
    // configuration malformed.
    const std::string malformed = Module(Block("/a.ear")) + "<ModuleBegin> ApplicationProxy\n<ModuleEnd>\n";
    WriteConf(malformed);
    reply = Get("/APPOFFLOAD");
    EXPECT_EQ(reply.body.find("/a.ear"), std::string::npos) << "a second module head shows no rows";
    // With no usable entries the choice holds just 0, the same number the "modify without entries"
    // row posts.
    EXPECT_NE(reply.body.find("<select name='LISTDEL'><OPTION>0</select>"), std::string::npos);
    // Entry 1 does exist in the first module, yet the delete is refused, in line with the empty
    // list just shown.
    reply = Post("/APPOFFLOAD", "ACTION=4&LISTDEL=1&" + kSettings);
    EXPECT_EQ(StatusItem(reply.body, "type"), "3");
}

}  // namespace
}  // namespace proxyconfig_test
