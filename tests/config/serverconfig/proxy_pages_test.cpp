// The proxy caching, expiry, mapping, chaining and service pages through
// lighttpd.

#include <gtest/gtest.h>

#include "cgi_site.h"
#include "page_text.h"

namespace serverconfig_test {
namespace {

// Checks how the proxy pages rewrite configuration lines from posted forms, and how the same pages
// change with the edition and the locale. The first test is a table of edits run against one
// server, covering where a new line goes, which of several matching lines is touched and when an
// empty field deletes. The second restarts the server between variants, because edition and
// language are handed over at start, while the configuration file can be replaced under a running
// server.
class ProxyPages : public CgiSite {};

TEST_F(ProxyPages, PostsWriteTheirLines) {
    Start();
    // Gives 11 blanks. The expected line adds one more before the value, so the value starts after
    // 28 columns and a blank. The NoCaching case reaches the same column with 19 blanks behind its
    // 9 letters.
    const std::string pad = std::string(28 - 17, ' ');  // "AggressiveCaching" padded to 28
    // An empty field does not mean the same everywhere: it deletes a matching chain, cleaning or
    // Proxy line, but leaves a water mark as it was. With duplicates the last match is rewritten,
    // so of two ftp expiry lines the first keeps "1 days" and the second becomes "9 hours". A
    // chain line with a third field does not count as a match and survives. New lines normally go
    // to the end of the first file, ahead of nothing from an included one, but a Proxy line goes
    // before the first Pass and a list value behind its last sibling.
    const std::vector<ConfEdit> cases = {
        {"five expiry lines appended to the first file", "Port 80\nInclude " + ConfPath("more.conf") + "\n", "/PROXEXP",
         "CACHEUNUSEDHTTP=3&TIMEUNITA=days&CACHEUNUSEDFTP=2&TIMEUNITB=hours&CACHEUNUSEDGOPHER=1&TIMEUNITC=days&"
         "CACHEDEFAULTEXPIRYFTP=5&TIMEUNITD=days&CACHEDEFAULTEXPIRYGOPHER=6&TIMEUNITE=hours",
         "Port 80\nInclude " + ConfPath("more.conf") +
             "\nCacheUnused   http:*  3  days\nCacheUnused   ftp:*  2  hours\nCacheUnused   gopher:*  1  days\n"
             "CacheDefaultExpiry   ftp:*  5  days\nCacheDefaultExpiry   gopher:*  6  hours\n",
         "1"},
        {"second ftp line replaced, gopher without unit removed",
         "CacheUnused ftp:* 1 days\nCacheUnused ftp:* 2 days\nCacheUnused gopher:* 1 days\nCacheUnused http:* 1 days\n",
         "/PROXEXP", "CACHEUNUSEDFTP=9&TIMEUNITB=hours&CACHEUNUSEDGOPHER=4&TIMEUNITC=&CACHEUNUSEDHTTP=1&TIMEUNITA=days",
         "CacheUnused ftp:* 1 days\nCacheUnused   ftp:*  9  hours\nCacheUnused   http:*  1  days\n", "1"},
        {"SSL tunnelling enables CONNECT in place", "Enable GET\nDisable CONNECT\nPort 80\n", "/PROXSERV",
         "SSLTUNNELING=On", "Enable GET\nEnable     CONNECT\nPort 80\nSSLTUNNELING       On\n", "1"},
        {"proxied protocol before the first Pass", "Port 80\nPass /* /d/*\n", "/PROXSERV",
         "HTTPPROTOCOL=&HTTPPROTOCOL=http:*", "Port 80\nProxy    http:*\nPass /* /d/*\n", "1"},
        {"proxied protocol present changes nothing", "Proxy ftp:*\n", "/PROXSERV", "FTPPROTOCOL=ftp:*", "Proxy ftp:*\n", "1"},
        {"proxied protocol switched off", "Proxy ftp:*\nPort 80\n", "/PROXSERV", "FTPPROTOCOL=", "Port 80\n", "1"},
        {"aggressive caching adds only what is new", "AggressiveCaching http://a/*\nPort 80\n", "/PROXBEHA",
         "AGGRESSIVECACHING=http%3A%2F%2Fa%2F*%2Chttp%3A%2F%2Fb%2F*&ACTIONA=1",
         "AggressiveCaching http://a/*\nAggressiveCaching" + pad + " http://b/*\nPort 80\n", "1"},
        {"aggressive caching removed by position", "AggressiveCaching a\nAggressiveCaching b\n", "/PROXBEHA",
         "ACTIONA=4&LIST=2", "AggressiveCaching a\n", "1"},
        {"cache memory with its unit", "Port 80\n", "/PROXCACH", "CACHEMEMORY=64&CACHEMEMORYUNIT=M",
         "Port 80\nCacheMemory       64 M\n", "1"},
        {"unit alone writes nothing", "Port 80\n", "/PROXCACH", "CACHEMEMORYUNIT=M", "Port 80\n", "1"},
        {"empty water mark changes nothing", "GcLowWater 50\n", "/PROXGC", "GCLOWWATER=&GCHIGHWATER=80",
         "GcLowWater 50\nGcHighWater    80\n", "1"},
        {"uncached URL of an unknown kind", "Port 80\n", "/PROXMAP", "CACHEONLY=http://x/*&ACTIONB=Port&ACTIONA=1",
         "Port 80\n", "1"},
        {"uncached URLs", "NoCaching http://a/*\nPort 80\n", "/PROXMAP", "CACHEONLY=http://x/*&ACTIONB=NoCaching&ACTIONA=1",
         "NoCaching http://a/*\nNoCaching" + std::string(19, ' ') + " http://x/*\nPort 80\n", "1"},
        {"three-field chain line stays", "http_proxy http://p:8080/\nhttp_proxy http://q/ extra\n", "/PROXPROX",
         "HTTPPROXY=", "http_proxy http://q/ extra\n", "1"},
        {"chain line replaced", "http_proxy http://p/\n", "/PROXPROX", "HTTPPROXY=http%3A%2F%2Fn%3A3128%2F",
         "http_proxy     http://n:3128/\n", "1"},
        {"equal cleaning lines removed", "CacheClean 1 weeks\nPort 80\nCacheClean 1 weeks\n", "/PROXTIME",
         "CACHECLEANTIME=", "Port 80\n", "1"},
        {"last-modified replace needs both", "CacheLastModifiedFactor http://* 0.14\n", "/LMF",
         "CACHELASTMODIFIEDPATTERN=x&ACTION=3&LIST=1", "CacheLastModifiedFactor http://* 0.14\n", "3"},
    };
    CheckEdits(cases);
}

TEST_F(ProxyPages, EditionAndLocaleShapeThePages) {
    WriteConf("Port 80\n");
    Start("0");
    // Under this edition a placeholder comment stands where the checkbox would be, and the cache
    // algorithm comes with one fixed value.
    EXPECT_NE(Get("/PROXBEHA").body.find("<!-- ProxyIgnoreNoCache not supported in this version of the product -->"),
              std::string::npos);
    EXPECT_NE(Get("/PROXGC").body.find("name=\"cacheAlgorithm\" value=\"responsetime\""), std::string::npos);
    const Reply points = Get("/LMF");
    // No factor is configured, so 0.14 is the preselected default, written with a decimal point.
    EXPECT_NE(points.body.find("<OPTION SELECTED>0.14<OPTION>0.16"), std::string::npos);
    // The next Start passes a different edition, so the running server has to end first.
    Stop();

    Start("1");
    WriteConf("Port 80\n");
    EXPECT_EQ(Get("/PROXGC").body.find("<select size=1 name=\"cacheAlgorithm\">"), std::string::npos);
    Stop();
    // Only the locale is German here; no German catalogues are installed by this test, which is
    // why the label checked below is still the English "Override".
    Start("3", {{"LANG", "de_DE.UTF-8"}});
    const Reply full = Get("/PROXBEHA");
    EXPECT_NE(full.body.find("<input type=\"checkbox\" name=\"ProxyIgnoreNoCache\" value=\"on\" >Override"), std::string::npos)
        << full.body;
    WriteConf("cacheAlgorithm blend\n");
    const Reply gc = Get("/PROXGC");
    // The search is literal, including the run of blanks before SELECTED, so a change in the
    // page's padding fails here even if the right option is chosen.
    EXPECT_NE(gc.body.find("<OPTION value=\"blend\"         SELECTED>blend"), std::string::npos) << gc.body;
    const Reply comma = Get("/LMF");
    // The character references spell ",14", so the option reads 0,14. Unlike the form with a point
    // above, this one is expected without SELECTED.
    EXPECT_NE(comma.body.find("<OPTION>0&#44&#49&#52"), std::string::npos) << comma.body;
}

}  // namespace
}  // namespace serverconfig_test
