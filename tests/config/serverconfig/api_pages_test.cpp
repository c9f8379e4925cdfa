// The plug-in step pages through lighttpd.

#include <gtest/gtest.h>

#include "cgi_site.h"
#include "page_text.h"

namespace serverconfig_test {
namespace {

// Drives the /APIMAP and /APIREQ pages of the served program and checks what they write and print.
// The first test replaces the configuration for each case, posts one form body, then compares the
// whole file and the status type. The second only reads and checks the order of the printed
// fields. Both call Start() first, because Get and Post need its port.
class ApiPages : public CgiSite {};

// LIST counts step lines and skips others: in the first case Port 80 comes first, yet LIST=1 means
// the ServerInit line after it. ACTION=1 inserts before that entry, 2 after it, 3 replaces it and
// 4 deletes it; with no LIST, ACTION=2 adds at the end.
TEST_F(ApiPages, PostsWriteStepLines) {
    Start();
    const struct {
        const char *name;
        std::string before, body, after, type;
    } cases[] = {
        {"server init with an init string", "Port 80\nServerInit /lib/b.so:start\n",
         "APIREQUEST=ServerInit&APIFILE=%2Flib%2Fa.so&FUNCTION=init&INITSTRING=hello&ACTION=1&LIST=1",
         "Port 80\nServerInit     /lib/a.so:init hello\nServerInit /lib/b.so:start\n", "1"},
        {"name translation replacing entry 2", "ServerInit /lib/a.so:i\nService /x/* /lib/s.so:f\nPort 80\n",
         "APIREQUEST=NameTrans&URLTEMPLATE=%2Fn%2F*&APIFILE=%2Flib%2Fn.so&FUNCTION=t&IPTEMPLATE=10.*&ACTION=3&LIST=2",
         "ServerInit /lib/a.so:i\nNameTrans     /n/*   /lib/n.so:t   10.*\nPort 80\n", "1"},
        {"missing function", "Port 80\n", "APIREQUEST=PreExit&APIFILE=%2Flib%2Fa.so&ACTION=1", "Port 80\n", "3"},
        {"delete needs no other field", "GC Advisor /lib/g.so:a\nPort 80\n", "ACTION=4&LIST=1", "Port 80\n", "1"},
        {"after a two-word step", "GC Advisor /lib/g.so:a\nPort 80\n",
         "APIREQUEST=Midnight&APIFILE=%2Flib%2Fm.so&FUNCTION=m&ACTION=2&LIST=1",
         "GC Advisor /lib/g.so:a\nMidnight     /lib/m.so:m\nPort 80\n", "1"},
        {"data filter written but never listed", "Port 80\n",
         "APIREQUEST=DataFilter&APIFILE=%2Flib%2Fd.so&OPENFUNCTION=o&WRITEFUNCTION=w&CLOSEFUNCTION=c&ACTION=2",
         "Port 80\nDataFilter     /lib/d.so:o:w:c\n", "1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WriteConf(c.before);
        const Reply reply = Post("/APIMAP", c.body);
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(Conf(), c.after);
        EXPECT_EQ(StatusItem(reply.body, "type"), c.type);
    }
    // Reads the file the last case left behind, so the data filter case has to stay last in the
    // table.
    const Reply listed = Get("/APIMAP");
    EXPECT_EQ(listed.body.find("/lib/d.so"), std::string::npos);
}

TEST_F(ApiPages, RequestPagePrintsTheFieldsOfAStep) {
    Start();
    const Reply authentication = Get("/APIREQ", "3");
    ASSERT_EQ(authentication.status, 200);
    const std::string &body = authentication.body;
    const size_t hidden = body.find("<input type=\"hidden\" name=\"APIRequest\"   value=\"Authentication\">");
    const size_t heading = body.find("<p>Enter the required <strong>Authentication</strong> API request fields.");
    const size_t select = body.find("<option selected value=\"Basic\">Basic<option value=\"*\">*</select>");
    const size_t file = body.find("name=\"APIFile\"");
    const size_t function = body.find("name=\"Function\"");
    ASSERT_NE(hidden, std::string::npos) << body;
    EXPECT_LT(hidden, heading);
    EXPECT_LT(heading, select);
    EXPECT_LT(select, file);
    EXPECT_LT(file, function);
    // A missing earlier field breaks the chain above, since npos is less than nothing; a missing
    // last one would pass it and needs this check.
    EXPECT_NE(function, std::string::npos);
    EXPECT_EQ(body.find("id='status'"), std::string::npos) << "no status block";
    for (const char *query : {"19", ""}) {
        SCOPED_TRACE(query);
        EXPECT_EQ(Get("/APIREQ", query).body.find("APIRequest"), std::string::npos);
    }
}

}  // namespace
}  // namespace serverconfig_test
