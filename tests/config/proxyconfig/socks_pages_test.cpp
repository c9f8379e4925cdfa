// The SOCKS pages: socks.conf beside the configuration as the posts leave
// it, the rule tables, and the system's socks.conf that is never written.

#include <gtest/gtest.h>

#include <filesystem>

#include "proxy_site.h"

namespace proxyconfig_test {
namespace {

class ProxySocks : public ProxySite {
protected:
    std::string SocksConf() const { return Conf("socks.conf"); }
};

const std::string kThree = "# rules\nsockd     @=s1   10.0.0.0   255.0.0.0\nsockd     20.0.0.0   255.0.0.0   eq 80\n"
                           "sockd     30.0.0.0   255.0.0.0\n";

TEST_F(ProxySocks, SockdEdits) {
    const struct {
        const char *name;
        std::string before, body, after, type;
    } cases[] = {
        {"comparison all writes the short form", "",
         "ACTIONB=1&LISTB=0&SERVERLIST=+s1%3A1080%2Cs2+&DSTADDRB=0.0.0.0&DSTMASKB=0.0.0.0&DSTOPB=all&DSTPORTB=80",
         "sockd     @=s1:1080,s2   0.0.0.0   0.0.0.0\n", "1"},
        {"port test without servers", "", "ACTIONB=1&DSTADDRB=10.1.0.0&DSTMASKB=255.255.0.0&DSTOPB=eq&DSTPORTB=http",
         "sockd     10.1.0.0   255.255.0.0   eq http\n", "1"},
        {"servers and port test", "", "ACTIONB=1&SERVERLIST=s&DSTADDRB=h.example&DSTMASKB=255.255.255.255&DSTOPB=lt&DSTPORTB=1024",
         "sockd     @=s   h.example   255.255.255.255   lt 1024\n", "1"},
        {"delete 1 of 3", kThree, "ACTIONB=4&LISTB=1",
         "# rules\nsockd     20.0.0.0   255.0.0.0   eq 80\nsockd     30.0.0.0   255.0.0.0\n", "1"},
        {"delete the only rule", "# only\nsockd     10.0.0.0   255.0.0.0\n", "ACTIONB=4&LISTB=1", "# only\n", "1"},
        {"insert past the last rule", kThree + "direct       1.0.0.0   255.0.0.0\n",
         "ACTIONB=2&LISTB=9&DSTADDRB=40.0.0.0&DSTMASKB=255.0.0.0",
         kThree + "direct       1.0.0.0   255.0.0.0\nsockd     40.0.0.0   255.0.0.0\n", "1"},
        {"replace 2", kThree, "ACTIONB=3&LISTB=2&DSTADDRB=21.0.0.0&DSTMASKB=255.0.0.0",
         "# rules\nsockd     @=s1   10.0.0.0   255.0.0.0\nsockd     21.0.0.0   255.0.0.0\nsockd     30.0.0.0   255.0.0.0\n",
         "1"},
        {"without a mask nothing changes", kThree, "ACTIONB=1&LISTB=1&DSTADDRB=50.0.0.0", kThree, "1"},
        {"address that is no host", kThree, "ACTIONB=1&DSTADDRB=a%20b&DSTMASKB=255.0.0.0", kThree, "3"},
        {"comparison that is none", kThree, "ACTIONB=1&DSTADDRB=5.0.0.0&DSTMASKB=255.0.0.0&DSTOPB=eq%0Adirect&DSTPORTB=1",
         kThree, "3"},
        {"servers with a blank", kThree, "ACTIONB=1&SERVERLIST=a+b&DSTADDRB=5.0.0.0&DSTMASKB=255.0.0.0", kThree, "3"},
        {"mask with a line end", kThree, "ACTIONB=1&DSTADDRB=5.0.0.0&DSTMASKB=255.0.0.0%0Adeny", kThree, "3"},
    };
    Start();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WriteConf(c.before, "socks.conf");
        const Reply reply = Post("/SOCKS", c.body);
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(SocksConf(), c.after);
        EXPECT_EQ(StatusItem(reply.body, "type"), c.type) << StatusItem(reply.body, "message");
        EXPECT_EQ(Conf(), "Port 80\n");
    }
}

TEST_F(ProxySocks, DirectAndDenyRules) {
    const struct {
        const char *name;
        std::string before, body, after;
    } cases[] = {
        {"first direct rule goes before the sockd rules", kThree,
         "ACTIONA=2&LISTA=3&DSTADDRA=192.168.0.0&DSTMASKA=255.255.0.0&DSTOPA=all",
         "# rules\ndirect       192.168.0.0   255.255.0.0\nsockd     @=s1   10.0.0.0   255.0.0.0\n"
         "sockd     20.0.0.0   255.0.0.0   eq 80\nsockd     30.0.0.0   255.0.0.0\n"},
        {"first deny rule too", "sockd     10.0.0.0   255.0.0.0\n",
         "ACTIONC=1&LISTC=1&DSTADDRC=6.6.6.6&DSTMASKC=255.255.255.255&DSTOPC=eq&DSTPORTC=25",
         "deny       6.6.6.6   255.255.255.255   eq 25\nsockd     10.0.0.0   255.0.0.0\n"},
        {"without sockd rules at the end", "# empty\n", "ACTIONA=1&DSTADDRA=1.0.0.0&DSTMASKA=255.0.0.0",
         "# empty\ndirect       1.0.0.0   255.0.0.0\n"},
        {"after the second direct rule", "direct       1.0.0.0   255.0.0.0\ndirect       2.0.0.0   255.0.0.0\n" + kThree,
         "ACTIONA=2&LISTA=2&DSTADDRA=3.0.0.0&DSTMASKA=255.0.0.0&DSTOPA=neq&DSTPORTA=21",
         "direct       1.0.0.0   255.0.0.0\ndirect       2.0.0.0   255.0.0.0\ndirect       3.0.0.0   255.0.0.0   neq 21\n" +
             kThree},
        {"delete a direct rule", "direct       1.0.0.0   255.0.0.0\ndirect       2.0.0.0   255.0.0.0\n",
         "ACTIONA=4&LISTA=2", "direct       1.0.0.0   255.0.0.0\n"},
    };
    Start();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WriteConf(c.before, "socks.conf");
        const Reply reply = Post("/DIRECT", c.body);
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(SocksConf(), c.after);
        EXPECT_EQ(StatusItem(reply.body, "type"), "1") << StatusItem(reply.body, "message");
    }
}

TEST_F(ProxySocks, PagesShowTheRules) {
    WriteConf(kThree + "direct       1.0.0.0   255.0.0.0   eq 80\n", "socks.conf");
    Start();
    Reply reply = Get("/SOCKS");
    EXPECT_NE(reply.body.find("<span id='socksconf'>" + ConfPath("socks.conf") + "</span>"), std::string::npos);
    EXPECT_NE(reply.body.find("<select name='LISTB'><OPTION SELECTED>1<OPTION>2<OPTION>3</select>"), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find("s1"), std::string::npos);
    reply = Get("/DIRECT");
    EXPECT_NE(reply.body.find("1.0.0.0"), std::string::npos) << reply.body;
    EXPECT_EQ(reply.body.find("30.0.0.0"), std::string::npos);
    EXPECT_EQ(StatusItem(reply.body, "help"), "help");
    EXPECT_NE(reply.body.find("helppages/HLPDIREC"), std::string::npos);
}

TEST_F(ProxySocks, WithoutSocksConfBesideTheConfigurationNothingIsWritten) {
    ASSERT_FALSE(std::filesystem::exists("/etc/socks.conf")) << "this test needs a machine without /etc/socks.conf";
    Start();
    const std::string message = "Unable to open SOCKS configuration file ( /etc/socks.conf ).";
    for (const char *path : {"/SOCKS", "/DIRECT"}) {
        SCOPED_TRACE(path);
        Reply reply = Post(path, "ACTIONB=1&DSTADDRB=1.0.0.0&DSTMASKB=255.0.0.0&ACTIONA=1&DSTADDRA=1.0.0.0&DSTMASKA=255.0.0.0");
        EXPECT_EQ(StatusItem(reply.body, "message"), message);
        EXPECT_EQ(StatusItem(reply.body, "type"), "3");
        reply = Get(path);
        EXPECT_EQ(StatusItem(reply.body, "message"), message);
        EXPECT_FALSE(std::filesystem::exists(ConfPath("socks.conf")));
        EXPECT_FALSE(std::filesystem::exists("/etc/socks.conf"));
    }
    EXPECT_EQ(Conf(), "Port 80\n");
}

}  // namespace
}  // namespace proxyconfig_test
