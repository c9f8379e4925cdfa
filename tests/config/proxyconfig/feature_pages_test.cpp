// The plain directive pages: each post as the configuration shows it after.

#include <gtest/gtest.h>

#include "proxy_site.h"

namespace proxyconfig_test {
namespace {

// Posts forms to the directive pages and compares the configuration file and the status block with
// what a table row expects, then goes the other way and checks how the pages display a given
// configuration. An Edit row carries the file before the post, the page, the URL-encoded form, and
// the file, status type and message expected after. An empty message leaves the text unchecked.
// The pages are reached through a started server, while the file is rewritten underneath it
// between requests, so a request has to work from the file as it stands at that moment.
struct Edit {
    const char *name;
    std::string before, path, body, after, type, message;
};

class ProxyConfigFeatures : public ProxySite {};

TEST_F(ProxyConfigFeatures, PostsEditTheirDirectives) {
    const std::vector<Edit> cases = {
        {"run time in minutes", "Port 80\n", "/CACHE", "MAXRUNTIMEHOURS=0&MAXRUNTIMEMINS=30",
         "Port 80\nMaxRunTime   30 minutes\n", "1", ""},
        {"run time in hours", "MaxRunTime 5\n", "/CACHE", "MAXRUNTIMEHOURS=2&MAXRUNTIMEMINS=0", "MaxRunTime   2 hours\n", "1", ""},
        {"run time zero", "MaxRunTime 5\n", "/CACHE", "MAXRUNTIMEHOURS=0", "MaxRunTime   0\n", "1", ""},
        {"run time both", "", "/CACHE", "MAXRUNTIMEHOURS=1&MAXRUNTIMEMINS=15", "MaxRunTime   1 hours   15 minutes\n", "1", ""},
        {"refresh time with a padded minute", "", "/CACHE", "CACHEREFRESHTIMEHOURS=3&CACHEREFRESHTIMEMINS=5",
         "CacheRefreshTime   3:05\n", "1", ""},
        {"refresh time", "CacheRefreshTime 1:00\n", "/CACHE", "CACHEREFRESHTIMEHOURS=3&CACHEREFRESHTIMEMINS=15",
         "CacheRefreshTime   3:15\n", "1", ""},
        {"directive fields", "NumClients 2\nNumClients 3\n", "/CACHE", "NumClients=9&DelveInto=never",
         "NumClients       9\nDelveInto       never\n", "1", ""},
        {"empty directive field removes it", "Port 80\nUpdateProxy http://u/\n", "/CACHE", "UpdateProxy=", "Port 80\n", "1", ""},
        {"duration in days and minutes", "", "/URLEXP", "ACTION=1&LIST=0&URLTEMPLATE=http%3A%2F%2Fa%2F*&TIMEDAYS=1&TIMEHOURS=0&TIMEMINS=30",
         "CacheMinHold   http://a/*   1 Days 30 Minutes\n", "1", ""},
        {"duration zero", "Port 80\n", "/URLEXP", "ACTION=1&URLTEMPLATE=http%3A%2F%2Fa%2F*&TIMEDAYS=0&TIMEHOURS=0&TIMEMINS=0",
         "Port 80\n", "3", "Invalid time value(s) entered. A non-zero time is required\n"},
        {"duration hours", "CacheMinHold http://a/* 1 Days\n", "/URLEXP",
         "ACTION=2&LIST=1&URLTEMPLATE=http%3A%2F%2Fb%2F*&TIMEDAYS=0&TIMEHOURS=4&TIMEMINS=0",
         "CacheMinHold http://a/* 1 Days\nCacheMinHold   http://b/*   4 Hours\n", "1", ""},
        {"member without port", "ArrayName a\n", "/RCA", "ACTION=1&LIST=0&MEMBERNAME=m1&RCAADDR=10.0.0.1",
         "ArrayName a\n", "3", "Required fields are missing - please reenter"},
        {"client address off", "ProxySendClientAddress Client-IP:\nProxySendClientAddress Client-IP:\nPort 80\n", "/ADVANCED",
         "ProxySendClientAddress=off", "Port 80\n", "1", ""},
        {"client address on", "Port 80\n", "/ADVANCED", "ProxySendClientAddress=off&ProxySendClientAddress=on&ProxyFrom=me%40example",
         "Port 80\nProxySendClientAddress       Client-IP:\nProxyFrom       me@example\n", "1", ""},
        {"header added", "NoProxyHeader Cookie\n", "/HEADER", "ACTION=2&LIST=1&NoProxyHeader=Referer",
         "NoProxyHeader Cookie\nNoProxyHeader       Referer\n", "1", ""},
        {"header deleted", "NoProxyHeader Cookie\nNoProxyHeader Referer\n", "/HEADER", "ACTION=4&LIST=1",
         "NoProxyHeader Referer\n", "1", ""},
        {"performance lists", "", "/JPERFORM",
         "ACTIONA=1&LIST=0&APPENDCRLFTOPOST=http%3A%2F%2Fa%2F*+http%3A%2F%2Fb%2F*&ACTIONB=1&LISTB=0&SENDHTTP10OUTBOUND=http%3A%2F%2Fold%2F*",
         "AppendCRLFtoPost             http://a/*\nAppendCRLFtoPost             http://b/*\n"
         "SendHTTP10Outbound           http://old/*\n", "1", ""},
        {"performance list delete", "SendHTTP10Outbound a\nSendHTTP10Outbound b\n", "/JPERFORM", "ACTIONB=4&LISTB=2",
         "SendHTTP10Outbound a\n", "1", ""},
        {"preload after the last", "LoadURL a\nIgnoreURL b\n", "/PRELOAD",
         "ACTION=2&LIST=7&CACHESTATUS=cache&URLIPADDRESS=http%3A%2F%2Fc%2F", "LoadURL a\nIgnoreURL b\nLoadURL   http://c/\n", "1", ""},
        {"preload replace", "LoadURL a\nIgnoreURL b\n", "/PRELOAD", "ACTION=3&LIST=2&CACHESTATUS=ignore&URLIPADDRESS=x",
         "LoadURL a\nIgnoreURL x\n", "1", ""},
        {"ssl time-out refused", "SSLV3Timeout 100\n", "/SSL", "SSLV3Timeout=0", "SSLV3Timeout 100\n", "3", ""},
        {"ssl settings", "", "/SSL", "SSLEnable=on&KeyRing=%2Fetc%2Fkeys.kdb", "SSLEnable       on\nKeyRing       /etc/keys.kdb\n", "1", ""},
    };
    // One server serves the whole table; the rows differ only in the file and the form.
    Start("3");
    for (const Edit &c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces whatever the previous row left, so a row can be added, moved or removed without
        // affecting the others.
        WriteConf(c.before);
        const Reply reply = Post(c.path, c.body);
        // A refused form is also answered with 200; the refusal shows only in the status type. A
        // failed assertion here ends the test, and the rows after it do not run.
        ASSERT_EQ(reply.status, 200);
        // Comparing the whole file also catches a change to lines the form never mentioned, such
        // as "Port 80".
        EXPECT_EQ(Conf(), c.after);
        EXPECT_EQ(StatusItem(reply.body, "type"), c.type) << StatusItem(reply.body, "message");
        // The refused SSL time-out row leaves its message empty, so its type "3" is checked but
        // its wording is not.
        if (!c.message.empty()) EXPECT_EQ(StatusItem(reply.body, "message"), c.message);
    }
}

TEST_F(ProxyConfigFeatures, PagesShowTheirDirectives) {
    // MaxURLs and SSLV3Timeout are left out on purpose for the checks below: the values shown for
    // them cannot come from this file.
    WriteConf("CacheRefreshTime 4:30\nMaxRunTime 2 hours 5 minutes\nDelveInto admin\nNumClients 7\n"
              "SSLCaching on\nPureProxy off\nArrayName arr\nMember m1 {\nRCAAddr 1.2.3.4\nRCAPort 80\n}\n");
    Start("3");
    Reply reply = Get("/CACHE");
    // The single value "4:30" is split into an hour and a minute, each in its own element.
    EXPECT_NE(reply.body.find("<span id='refreshhour'>4</span>"), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find("<span id='refreshminute'>30</span>"), std::string::npos);
    EXPECT_NE(reply.body.find("<option value='admin' SELECTED>"), std::string::npos);
    // The options not chosen keep the blank before the closing bracket, so this text matches only
    // when "always" is not selected.
    EXPECT_NE(reply.body.find("<option value='always' >"), std::string::npos);
    EXPECT_NE(reply.body.find("name='NumClients' value='7'"), std::string::npos);
    // The file has no MaxURLs line, so 200 is the value the page shows for an absent directive;
    // SSLV3Timeout below shows 100 in the same way.
    EXPECT_NE(reply.body.find("name='MaxURLs' value='200'"), std::string::npos);
    reply = Get("/SSL");
    // The value attribute reads "On" although the file says "on"; the state of the box is carried
    // by CHECKED.
    EXPECT_NE(reply.body.find("name=\"SSLCaching\" value=\"On\" CHECKED>"), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find("name='SSLV3Timeout' value='100'"), std::string::npos);
    reply = Get("/JPERFORM");
    EXPECT_NE(reply.body.find("name=\"PureProxy\" value=\"on\" > Run as a pure proxy"), std::string::npos) << reply.body;
    reply = Get("/RCA");
    EXPECT_NE(reply.body.find("name='ArrayName' value='arr'"), std::string::npos);
    EXPECT_NE(reply.body.find("m1"), std::string::npos);
    // key ring paths are shown whole, and posting them back leaves their lines
    const std::string rings = "KeyRing /etc/kov keys/key.kdb\r\nKeyRingStash\t/etc/kov keys/key.sth \r\n";
    // The lines mix a blank inside the path, a tab as separator, a trailing blank and CRLF line
    // ends. Writing either line anew in the usual layout would lose these details, and the
    // comparison below would show it.
    WriteConf(rings);
    reply = Get("/SSL");
    EXPECT_NE(reply.body.find("name='KeyRing' value='/etc/kov keys/key.kdb'"), std::string::npos) << reply.body;
    // The trailing blank before the line end is not part of the shown value, while the blank
    // inside the path is kept.
    EXPECT_NE(reply.body.find("name='KeyRingStash' value='/etc/kov keys/key.sth'"), std::string::npos);
    // The plus signs decode to blanks, so the posted values equal the shown ones.
    EXPECT_EQ(StatusItem(Post("/SSL", "KeyRing=%2Fetc%2Fkov+keys%2Fkey.kdb&KeyRingStash=%2Fetc%2Fkov+keys%2Fkey.sth").body, "type"), "1");
    EXPECT_EQ(Conf(), rings);
    // The edition is chosen at start, so the server has to be stopped before it can be started for
    // another one.
    Stop();
    // an edition without full proxy features shows the markers instead of the boxes
    Start("1");
    EXPECT_NE(Get("/JPERFORM").body.find("<!-- PureProxy not supported in this version of the product -->"), std::string::npos);
    EXPECT_NE(Get("/SSL").body.find("<!-- SSLCaching not supported in this version of the product -->"), std::string::npos);
}

}  // namespace
}  // namespace proxyconfig_test
