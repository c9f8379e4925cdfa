// Document protection through lighttpd: the rule list, the way to the page
// of one rule and back, and what a rule writes.

#include <gtest/gtest.h>

#include "cgi_site.h"
#include "page_text.h"

namespace serverconfig_test {
namespace {

class ProtectPages : public CgiSite {
protected:
    static bool Shows(const Reply &reply, const char *title) {
        return reply.body.find(std::string("<title>") + title + "</title>") != std::string::npos;
    }
};

TEST_F(ProtectPages, ListLeadsToTheRulePageAndBack) {
    const std::string conf = "Port 80\nProtect /secret/* Admins\nProtect /other/*\nPass /*\n";
    WriteConf(conf);
    Start();
    // a new template leads to the page of the rule, with what was posted
    const Reply add = Post("/DOCAUTOS", "ACTION=1&LIST=1&PROTECTA=%2Fnew%2F*&ACTIONA=1&ACTIONC=1&IPADDRESS=10.0.0.*");
    ASSERT_EQ(add.status, 200);
    EXPECT_TRUE(Shows(add, "Protection Setup")) << add.body;
    EXPECT_FALSE(Shows(add, "Document Protection"));
    EXPECT_EQ(InputValue(add.body, "PROTECTA"), "/new/*");
    EXPECT_EQ(InputValue(add.body, "IPADDRESS"), "10.0.0.*");
    EXPECT_NE(add.body.find("name='SERVERID'"), std::string::npos) << "the password section is inserted";
    EXPECT_EQ(add.body.find("name='COMMONNAME'"), std::string::npos);
    EXPECT_NE(add.body.find("/cgi-bin/helppages/HLPPROTE"), std::string::npos);
    EXPECT_EQ(StatusItem(add.body, "topic"), "hltprote");
    EXPECT_EQ(Conf(), conf);

    // a template that an existing rule begins with is a duplicate
    const Reply duplicate = Post("/DOCAUTOS", "ACTION=2&LIST=1&PROTECTA=%2Fsecret");
    EXPECT_TRUE(Shows(duplicate, "Document Protection"));
    EXPECT_EQ(StatusItem(duplicate.body, "message"), "A duplicate URL request template was entered");

    const Reply missing = Post("/DOCAUTOS", "ACTION=1&LIST=1");
    EXPECT_EQ(StatusItem(missing.body, "message"), "Required fields are missing - please reenter");

    // delete with LIST 0 removes nothing and shows the rule page
    const Reply none = Post("/DOCAUTOS", "ACTION=4&LIST=0");
    EXPECT_TRUE(Shows(none, "Protection Setup"));
    EXPECT_EQ(Conf(), conf);

    const Reply removed = Post("/DOCAUTOS", "ACTION=4&LIST=2");
    EXPECT_TRUE(Shows(removed, "Document Protection"));
    EXPECT_EQ(StatusItem(removed.body, "type"), "1");
    EXPECT_EQ(Conf(), "Port 80\nProtect /secret/* Admins\nPass /*\n");
}

TEST_F(ProtectPages, RulePagePostsWriteTheRule) {
    WriteConf("Port 80\nProtect /secret/* Admins\nPass /*\n");
    Start();
    const Reply written = Post("/PROTECT",
                               "ACTION=2&LIST=1&ACTIONA=1&ACTIONC=1&PROTECTA=%2Fcerts%2F*&IPADDRESS=10.0.0.*&"
                               "SERVERID=Certs&PASSWDFILE=%2Fetc%2Fpw&COMMONNAME=Jo+Smith&MASK=");
    ASSERT_EQ(written.status, 200);
    EXPECT_EQ(written.body.find("<title>Protection Setup</title>"), std::string::npos);
    EXPECT_NE(written.body.find("<title>Document Protection</title>"), std::string::npos);
    EXPECT_EQ(StatusItem(written.body, "type"), "1");
    EXPECT_EQ(StatusItem(written.body, "topic"), "hltdocau");
    const std::string conf = Conf();
    EXPECT_NE(conf.find("Protect  /certs/*  10.0.0.*  {"), std::string::npos) << conf;
    EXPECT_NE(conf.find("Anybody@(*)"), std::string::npos) << conf;
    EXPECT_NE(conf.find("Basic"), std::string::npos) << conf;
    EXPECT_LT(conf.find("Protect /secret/*"), conf.find("Protect /certs/*")) << "after the selected rule";

    // a named setup: a Protection block and a one-line rule naming it
    WriteConf("Port 80\nPass /*\n");
    const Reply named = Post("/PROTECT", "ACTION=1&LIST=0&ACTIONA=2&PROTFILE=Team&PROTECTA=%2Fteam%2F*&ACTIONC=1&"
                                         "SERVERID=TeamServer&PASSWDFILE=%2Fetc%2Fteam.pw");
    ASSERT_EQ(named.status, 200);
    const std::string setup = Conf();
    EXPECT_NE(setup.find("Protection  Team  {"), std::string::npos) << setup;
    EXPECT_NE(setup.find("Protect  /team/*  Team"), std::string::npos) << setup;

    // the rule page shows the setup's values for a rule that names it
    const Reply shown = Post("/DOCAUTOS", "ACTION=3&LIST=1&PROTECTA=%2Fteam%2F*&ACTIONC=1");
    EXPECT_NE(shown.body.find("<title>Protection Setup</title>"), std::string::npos) << shown.body;
    EXPECT_EQ(InputValue(shown.body, "SERVERID"), "TeamServer");
    EXPECT_EQ(InputValue(shown.body, "PASSWDFILE"), "/etc/team.pw");
}

}  // namespace
}  // namespace serverconfig_test
