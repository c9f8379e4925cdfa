// The SOCKS pages: socks.conf beside the configuration as the posts leave
// it, read back by the web library's SOCKS layer, the rule tables, and the
// system's socks.conf that is never written.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "library/core/library_config.h"
#include "library/core/thread_record.h"
#include "library/lists/list.h"
#include "library/net/socks.h"
#include "library_support.h"
#include "proxy_site.h"

namespace proxyconfig_test {
namespace {

class ProxyConfigSocks : public ProxySite {
protected:
    // The rules live in a socks.conf of their own in the site's directory, not in the main
    // configuration that Conf() reads by default.
    std::string SocksConf() const { return Conf("socks.conf"); }
};

// One rule of each shape: with servers, with a port test and with neither. The comment line on top
// has to survive every edit and must not be counted as a rule, so rule 1 is the line for 10.0.0.0.
const std::string kThree = "# rules\nsockd     @=s1   10.0.0.0   255.0.0.0\nsockd     20.0.0.0   255.0.0.0   eq 80\n"
                           "sockd     30.0.0.0   255.0.0.0\n";

TEST_F(ProxyConfigSocks, RuleTablesSpellTheirComparisonsOut) {
    // The last rule is written with single blanks, unlike the lines the program writes itself, so
    // the table has to split on blanks and not on columns.
    WriteConf(kThree + "direct       1.0.0.0   255.0.0.0   neq 443\ndirect 2.0.0.0 255.0.0.0\n", "socks.conf");
    Start();
    const Reply sockd = Get("/SOCKS");
    // The server cell shows the list without its "@=" mark, and a rule without a port test reads
    // "all".
    EXPECT_NE(sockd.body.find("<tr><td>1</td><td>10.0.0.0</td><td>255.0.0.0</td><td>all</td><td>s1</td></tr>"),
              std::string::npos)
        << sockd.body;
    // A rule without servers gets a cell with one blank in it, not an empty one.
    EXPECT_NE(sockd.body.find("<tr><td>2</td><td>20.0.0.0</td><td>255.0.0.0</td><td>eq 80</td><td> </td></tr>"),
              std::string::npos);
    const Reply direct = Get("/DIRECT");
    // Numbers start at 1 for each kind of rule, although three sockd lines stand before this one
    // in the file.
    EXPECT_NE(direct.body.find("<tr><td>1</td><td>1.0.0.0</td><td>255.0.0.0</td><td>neq 443</td></tr>"), std::string::npos)
        << direct.body;
    EXPECT_NE(direct.body.find("<tr><td>2</td><td>2.0.0.0</td><td>255.0.0.0</td><td>all</td></tr>"), std::string::npos);
}

TEST_F(ProxyConfigSocks, SockdEdits) {
    // ACTIONB is 1 to insert before rule LISTB, 2 to insert after it, 3 to replace it and 4 to
    // delete it. Blanks round the server list are dropped, so " s1:1080,s2 " becomes
    // "@=s1:1080,s2", while a blank inside it is refused. With the comparison "all" the port is
    // dropped as well. A rule without a mask is skipped with type "1", not reported. %0A is a line
    // end, which would start a second rule in the file.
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
        // Rewrites only socks.conf, so that rule numbers in the posts refer to this row's text.
        WriteConf(c.before, "socks.conf");
        const Reply reply = Post("/SOCKS", c.body);
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(SocksConf(), c.after);
        EXPECT_EQ(StatusItem(reply.body, "type"), c.type) << StatusItem(reply.body, "message");
        // Edits on the SOCKS page must not reach the main configuration, which still holds its
        // starting text.
        EXPECT_EQ(Conf(), "Port 80\n");
    }
}

TEST_F(ProxyConfigSocks, DirectAndDenyRules) {
    // One page edits both kinds: fields ending in A belong to direct rules, those ending in C to
    // deny rules. LIST counts only rules of its own kind, so in the first row LISTA=3 refers to
    // nothing and the rule goes before the first sockd line. That place matters, because a sockd
    // rule standing earlier could decide for the same destination. Without sockd rules it goes to
    // the end.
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

TEST_F(ProxyConfigSocks, PagesShowTheRules) {
    // Three sockd rules and one direct rule, so a page that mixed up the kinds would show a wrong
    // count or a foreign address.
    WriteConf(kThree + "direct       1.0.0.0   255.0.0.0   eq 80\n", "socks.conf");
    Start();
    Reply reply = Get("/SOCKS");
    EXPECT_NE(reply.body.find("<span id='socksconf'>" + ConfPath("socks.conf") + "</span>"), std::string::npos);
    // One option for each sockd rule and none for the direct rule, with the first one selected.
    EXPECT_NE(reply.body.find("<select name='LISTB'><OPTION SELECTED>1<OPTION>2<OPTION>3</select>"), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find("s1"), std::string::npos);
    reply = Get("/DIRECT");
    EXPECT_NE(reply.body.find("1.0.0.0"), std::string::npos) << reply.body;
    EXPECT_EQ(reply.body.find("30.0.0.0"), std::string::npos);
    EXPECT_EQ(StatusItem(reply.body, "help"), "help");
    EXPECT_NE(reply.body.find("helppages/HLPDIREC"), std::string::npos);
}

TEST_F(ProxyConfigSocks, WithoutSocksConfBesideTheConfigurationNothingIsWritten) {
    // With no socks.conf beside the configuration the program turns to this file, so on a machine
    // that has one the messages below would differ. The check comes before any post is sent.
    ASSERT_FALSE(std::filesystem::exists("/etc/socks.conf")) << "this test needs a machine without /etc/socks.conf";
    Start();
    const std::string message = "Unable to open SOCKS configuration file ( /etc/socks.conf ).";
    for (const char *path : {"/SOCKS", "/DIRECT"}) {
        SCOPED_TRACE(path);
        // Carries the sockd fields and the direct fields together, so one body is a complete
        // insert for either page.
        Reply reply = Post(path, "ACTIONB=1&DSTADDRB=1.0.0.0&DSTMASKB=255.0.0.0&ACTIONA=1&DSTADDRA=1.0.0.0&DSTMASKA=255.0.0.0");
        EXPECT_EQ(StatusItem(reply.body, "message"), message);
        EXPECT_EQ(StatusItem(reply.body, "type"), "3");
        // Opening the page has to report the missing file too, not only posting to it.
        reply = Get(path);
        EXPECT_EQ(StatusItem(reply.body, "message"), message);
        // Neither place may gain a file: a failed open must not turn into creating an empty one.
        EXPECT_FALSE(std::filesystem::exists(ConfPath("socks.conf")));
        EXPECT_FALSE(std::filesystem::exists("/etc/socks.conf"));
    }
    EXPECT_EQ(Conf(), "Port 80\n");
}


// What the web library's SOCKS layer decides for a destination with the file's rules.
int Decision(const std::string &socks_conf, const char *address, int port, std::string *server) {
    weblib_test::ThreadRecord thread;
    HTLibraryConfig *config = HTLibraryConfig_new();
    // Lets the library read the string as if it were a file. The cast is harmless because the
    // stream is opened for reading only.
    FILE *file = fmemopen(const_cast<char *>(socks_conf.data()), socks_conf.size(), "r");
    Socks_loadConfiguration(file, config);
    std::fclose(file);
    // check_cconf gets no configuration as an argument; it is reached through the thread record,
    // so it has to be set before the call.
    thread.get()->config = config;
    struct sockaddr_in destination {};
    destination.sin_family = AF_INET;
    // Socket addresses hold the port in network byte order, here and in the server address turned
    // back with ntohs below.
    destination.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &destination.sin_addr);
    HTList *servers = nullptr;
    const int kind = check_cconf(&destination, &servers, thread.get());
    // For a decision without servers the caller's string stays as it was, which is why the direct
    // and deny rows expect an empty one.
    if (server != nullptr && servers != nullptr) {
        char text[INET_ADDRSTRLEN];
        const auto *first = static_cast<struct sockaddr_in *>(HTList_objectAt(servers, 0));
        inet_ntop(AF_INET, &first->sin_addr, text, sizeof text);
        *server = text + std::string(":") + std::to_string(ntohs(first->sin_port));
    }
    // The record outlives the configuration by a few lines, so it must let go of the pointer
    // before the configuration is deleted.
    thread.get()->config = nullptr;
    HTLibraryConfig_delete(config, nullptr);
    return kind;
}

TEST_F(ProxyConfigSocks, WrittenRulesAreReadBackByTheWebLibrary) {
    WriteConf("# rules\n", "socks.conf");
    Start();
    // The posts build on one another: the second one inserts after the rule written by the first.
    // The third adds a direct and a deny rule in one go, and both must land ahead of the two sockd
    // rules.
    for (const auto &[path, body] : std::vector<std::pair<std::string, std::string>>{
             {"/SOCKS", "ACTIONB=1&SERVERLIST=10.1.1.1%3A1081%2C10.1.1.2&DSTADDRB=10.0.0.0&DSTMASKB=255.0.0.0&DSTOPB=all"},
             {"/SOCKS", "ACTIONB=2&LISTB=1&SERVERLIST=10.1.1.3&DSTADDRB=0.0.0.0&DSTMASKB=0.0.0.0&DSTOPB=lt&DSTPORTB=1024"},
             {"/DIRECT", "ACTIONA=1&DSTADDRA=10.9.0.0&DSTMASKA=255.255.0.0&DSTOPA=all&ACTIONC=1&DSTADDRC=0.0.0.0"
                         "&DSTMASKC=0.0.0.0&DSTOPC=eq&DSTPORTC=telnet"}}) {
        SCOPED_TRACE(body);
        ASSERT_EQ(StatusItem(Post(path, body).body, "type"), "1");
    }
    const std::string socks = SocksConf();
    const struct {
        const char *address;
        int port;
        int kind;
        const char *server;
    } cases[] = {
        {"10.9.1.1", 80, HT_SOCKS_DIRECT, ""},        // the direct rule went first
        {"8.8.8.8", 23, HT_SOCKS_DENY, ""},           // then the deny rule
        {"10.2.3.4", 80, HT_SOCKS_SOCKD, "10.1.1.1:1081"},
        {"8.8.8.8", 80, HT_SOCKS_SOCKD, "10.1.1.3:0"},        // port 0: the SOCKS port at connect time
        {"8.8.8.8", 8080, HT_SOCKS_DIRECT, ""},       // no rule: direct
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.address) + ":" + std::to_string(c.port) + "\n" + socks);
        // Fresh for each row, since Decision leaves it untouched when there are no servers.
        std::string server;
        EXPECT_EQ(Decision(socks, c.address, c.port, &server), c.kind);
        EXPECT_EQ(server, c.server);
    }
}

}  // namespace
}  // namespace proxyconfig_test
