// Directives to CAConfig, the time specifier and the when-values.

#include <climits>
#include <cstring>

#include "agent_fixture.h"
#include "process/whole_file.h"

namespace {

// Numbers with units add up, so "2 hours, 30 minutes" is 7200 + 1800 = 9000. Clock forms read
// hours first: "1:30" is 5400, and a third part holds the seconds. Four parts, an unknown unit or
// blank text are refused. "forever" is valid and gives 0, so only the return value tells it from
// an error.
TEST(ParseTime, ReadsSecondsUnitsAndClockForms) {
    const struct {
        const char *text;
        bool valid;
        int seconds;
    } cases[] = {
        {"90", true, 90},
        {"2 hours, 30 minutes", true, 9000},
        {"1:30", true, 5400},
        {"0:0:45", true, 45},
        {"forever", true, 0},
        {"10 min", true, 600},
        {"1 day 2 sec", true, 86402},
        {"  90  ", true, 90},
        {"1:2:3:4", false, 0},
        {"5x", false, 0},
        {"", false, 0},
        {"   ", false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        int seconds = -1;
        EXPECT_EQ(parse_time(c.text, 1, &seconds), c.valid);
        // The seconds are compared for valid text only, since nothing is promised about them after
        // a refusal.
        if (c.valid) EXPECT_EQ(seconds, c.seconds);
    }
}

// "top-n" and "TOP_N" both shrink to "topn" and match. "ADMIN_ONLY" shrinks to "adminonly", which
// is not the known word "admin", and like other unknown words it becomes NEVER. So the text
// CAWhenString gives for ADMIN_ONLY does not read back as the same value.
TEST(ParseWhen, ComparesLowerCasedWithoutDashesAndUnderscores) {
    const struct {
        const char *text;
        _when want;
    } cases[] = {
        {"never", NEVER}, {"No", NEVER},       {"OFF", NEVER},    {"always", ALWAYS},
        {"Yes", ALWAYS},  {"on", ALWAYS},      {"Admin", ADMIN_ONLY}, {"top-n", TOPN_ONLY},
        {"TOP_N", TOPN_ONLY}, {"ADMIN_ONLY", NEVER}, {"maybe", NEVER},  {"", NEVER},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CAParseWhen(c.text), c.want);
    }
    EXPECT_STREQ(CAWhenString(ADMIN_ONLY), "ADMIN_ONLY");
    // A number outside the enumeration is shown as NEVER.
    EXPECT_STREQ(CAWhenString(42), "NEVER");
    // A URL from the configuration counts as the admin's and one from the hit list as top N, and
    // each restricted value lets through its own source.
    EXPECT_TRUE(CAMatchWhen(ADMIN_ONLY, SOURCE_CONFIG));
    EXPECT_FALSE(CAMatchWhen(ADMIN_ONLY, SOURCE_HITLIST));
    EXPECT_TRUE(CAMatchWhen(TOPN_ONLY, SOURCE_HITLIST));
    EXPECT_FALSE(CAMatchWhen(NEVER, SOURCE_CONFIG));
}

class ConfigTest : public AgentTest {};

// One file with many directives, whose names may vary in case, dashes and underscores. Lines
// between braces are passed over, and "Lonely", which has no value, does not fail the load.
TEST_F(ConfigTest, DirectivesSetTheirFields) {
    const std::string conf = dir_.File("kovproxy.conf");
    rez_test::WriteWholeFile(conf,
                             "# the proxy's own\n"
                             "Hostname proxy.test\n"
                             "Port 3128\n"
                             "Prewarm_Repeat 3\n"
                             "PrewarmRequestPerSecond 7\n"
                             "prewarm-max-connection 2\n"
                             "PrewarmHttpVersion 1.1\n"
                             "LoadTopCached 5\n"
                             "Caching ADMIN_ONLY\n"
                             "TransparentProxy ON\n"
                             "ConnectToHost on\n"
                             "SLF ON\n"
                             "SLR C:\\mirror\\root\n"
                             "MaxRunTime \"2 hours, 30 minutes\"\n"
                             "MaxQueueDepth 0\n"
                             "MaxURLs 40\n"
                             "NumClients 500\n"
                             "Delay yes\n"
                             "DelveDepth 3\n"
                             "DelveInto topn\n"
                             "DelveAcrossHosts on\n"
                             "LoadInlineImages off\n"
                             "ReadTimeout 9\n"
                             "PersistTimeout 60\n"
                             "MaxHostURLs 2\n"
                             "MaxHostURLs 5 *.example a.test\n"
                             "IgnoreURL */private/*\n"
                             "OnlyURL http://*\n"
                             "CacheQueries public */search*\n"
                             "Service /agent/* internal:CacheAgentService\n"
                             "Proxies {\n"
                             "Port 1\n"
                             "}\n"
                             "Lonely\n");
    ASSERT_TRUE(ac.load(urlQueue, conf.c_str()));
    EXPECT_EQ(ac.host_name, "proxy.test");
    EXPECT_EQ(ac.port, 3128);  // the Port line inside the block is skipped
    // With no UpdateProxy line, the proxy name is put together from Hostname and Port.
    EXPECT_EQ(ac.proxy_name, "proxy.test:3128");
    EXPECT_EQ(ac.repeat, 3);
    EXPECT_EQ(ac.requests_per_second, 7);
    EXPECT_EQ(ac.max_connections, 2);
    // The value 1.1 in the file still leaves requests at HTTP/1.0.
    EXPECT_EQ(ac.http_version, "HTTP/1.0");
    // "ADMIN_ONLY" is not a word CAParseWhen knows, so the result is NEVER.
    EXPECT_EQ(ac.caching, NEVER);
    EXPECT_FALSE(ac.transparent_proxy);
    EXPECT_TRUE(ac.connect_to_host);
    EXPECT_TRUE(ac.mirror_on);
    // Backslashes turn into slashes and a closing slash is added, so that a host name can be
    // appended directly.
    EXPECT_EQ(ac.mirror_root, "C:/mirror/root/");
    EXPECT_EQ(ac.max_runtime, 9000);
    // Zero in the file means no limit and is stored as INT_MAX, which lets the depth check stay a
    // plain comparison.
    EXPECT_EQ(ac.max_queue_depth, INT_MAX);
    EXPECT_EQ(ac.max_urls, 40);
    // The file asks for 500, and the number is capped at 100.
    EXPECT_EQ(ac.num_clients, 100);
    // "yes" in place of a number selects a delay of 10000 ms.
    EXPECT_EQ(ac.delay_ms, 10000);
    EXPECT_EQ(ac.delve_depth, 3);
    EXPECT_EQ(ac.delve_into, TOPN_ONLY);
    EXPECT_TRUE(ac.delve_across_hosts);
    EXPECT_FALSE(ac.load_inline_images);
    EXPECT_EQ(ac.read_timeout, 9);
    EXPECT_EQ(ac.persist_timeout, 60);
    // The line without a pattern makes one entry, whose pattern is null. The line with two
    // patterns makes one entry for each, which gives three in file order.
    ASSERT_EQ(ac.host_limits.size(), 3u);
    EXPECT_EQ(ac.host_limits[0].pattern, nullptr);
    EXPECT_EQ(ac.host_limits[1].text, "*.example");
    EXPECT_EQ(ac.host_limits[2].limit, 5);
    ASSERT_EQ(ac.ignore_patterns.size(), 1u);
    ASSERT_EQ(ac.only_patterns.size(), 1u);
    // Naming a pattern limits query caching to matching URLs, so the switch for all queries stays
    // off.
    EXPECT_FALSE(ac.cache_all_queries);
    ASSERT_EQ(ac.query_patterns.size(), 1u);
    // The closing star of the Service path is dropped, which leaves a plain prefix.
    EXPECT_EQ(g_ca_service_prefix, "/agent/");
}

TEST_F(ConfigTest, NumClientsOverTheLimitGoesToTheErrorLog) {
    const std::string conf = dir_.File("kovproxy.conf");
    rez_test::WriteWholeFile(conf, "CATraceLog " + dir_.File("trace.log") + "\nErrorLog " + dir_.File("error") +
                                       "\nNumClients 500\nUpdateProxy p.test:81\n");
    ASSERT_TRUE(ac.load(urlQueue, conf.c_str()));
    ac.reset();  // closes the logs
    // The message lands in cacheAgent-errors, in the directory of the path that ErrorLog gives.
    // The comparison is exact, so nothing else may be logged there.
    EXPECT_EQ(rez_test::ReadWholeFile(dir_.File("cacheAgent-errors")),
              "NumClients too large.  Downgraded number of cache refresh clients to 100.\n");
    EXPECT_NE(rez_test::ReadWholeFile(dir_.File("trace.log")).find("Clients..... got 500, downgrading to 100.\n"),
              std::string::npos);
}

// a.conf names itself and b.conf, and b.conf names a.conf again, so without a record of the files
// already taken the load would never end.
TEST_F(ConfigTest, AFileThatNamesItselfIsReadOnceAndFurtherFilesAfterIt) {
    const std::string conf = dir_.File("a.conf");
    const std::string more = dir_.File("b.conf");
    rez_test::WriteWholeFile(conf, "ConfigFile " + conf + "\nConfigFile " + more + "\nLoadURL site.test/a\nHostname h\n");
    rez_test::WriteWholeFile(more, "LoadURL http://site.test/b\nConfigFile " + conf + "\n");
    ASSERT_TRUE(ac.load(urlQueue, conf.c_str()));
    EXPECT_EQ(ac.config_files.size(), 2u);
    EXPECT_EQ(ac.configured_urls, 2);
    const auto urls = Drain();
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(urls[0].first, "http://site.test/a");
    EXPECT_EQ(urls[1].first, "http://site.test/b");
}

TEST_F(ConfigTest, AMissingFileFailsTheLoadAndStopsTheList) {
    const std::string conf = dir_.File("k.conf");
    rez_test::WriteWholeFile(conf, "ConfigFile " + dir_.File("absent.conf") + "\nConfigFile " + dir_.File("later.conf") +
                                       "\n");
    // This file exists and holds a URL, so a count of 0 shows that the load stopped at the absent
    // one before it.
    rez_test::WriteWholeFile(dir_.File("later.conf"), "LoadURL http://site.test/never\n");
    EXPECT_FALSE(ac.load(urlQueue, conf.c_str()));
    EXPECT_EQ(ac.configured_urls, 0);
}

TEST_F(ConfigTest, HitListGivesTheTopNAfterSkippingCommentsAndShortLines) {
    const std::string root = dir_.path() + "/root";
    // The hit list is read from logs under the server root, and setting ServerRoot writes a
    // placeholder page into the reports directory.
    ASSERT_EQ(system(("mkdir -p " + root + "/logs " + root + "/pub/en_US/reports").c_str()), 0);
    // The header, the blank line and the line without a URL do not use up any of the five places.
    // The ignored URL and the query do, although neither is queued, so site.test/4 would be the
    // sixth and is left out.
    rez_test::WriteWholeFile(root + "/logs/hitsfile.txt",
                             "# hits percent url\n"
                             "100 50.0 http://site.test/ignored/x\n"
                             "\n"
                             "90 20.0\n"
                             "80 10.0 http://site.test/1\n"
                             "70 5.0 http://site.test/q?x=1\n"
                             "60 4.0 http://site.test/2\n"
                             "50 3.0 http://site.test/3\n"
                             "40 2.0 http://site.test/4\n");
    const std::string conf = dir_.File("k.conf");
    rez_test::WriteWholeFile(conf, "ServerRoot " + root + "\nHostname 127.0.0.1\nPort 3128\nCaching on\n"
                                   "LoadTopCached 5\nIgnoreURL */ignored/*\nLoadURL http://site.test/admin\n");
    ASSERT_TRUE(ac.load(urlQueue, conf.c_str()));
    std::vector<std::string> urls;
    for (const auto &entry : Drain()) urls.push_back(entry.first);
    // Five counted lines: the ignored one, 1, the query, 2, 3.
    EXPECT_EQ(urls, (std::vector<std::string>{"http://site.test/admin", "http://site.test/1", "http://site.test/2",
                                              "http://site.test/3"}));
    // Counts LoadURL lines only, while urls_at_load adds the three taken from the hit list.
    EXPECT_EQ(ac.configured_urls, 1);
    EXPECT_EQ(ac.urls_at_load, 4);
    // The LoadURL entry adds one hit and each queued hit-list URL adds its own count, 191 in all.
    // Lines that were not queued add nothing.
    EXPECT_EQ(ht.getHits("site.test"), 1 + 80 + 60 + 50);
}

TEST_F(ConfigTest, HostAndProxyNamesThatDifferTurnTheTopNOff) {
    // The port is left out of the comparison, and either name may lack its domain, so "proxy"
    // agrees with "proxy.test". A shorter name has to end where a label ends, which is why "prox"
    // does not agree with "proxy".
    const struct {
        const char *host;
        const char *proxy;
        bool top_n;
    } cases[] = {
        {"proxy.test", "proxy.test:8080", true},
        {"proxy", "proxy.test:8080", true},
        {"other.test", "proxy.test", false},
        {"proxy.test", "proxy", true},
        {"prox", "proxy", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.host) + " / " + c.proxy);
        // The loop reuses the global configuration, so the values of the previous case must go
        // first.
        ac.reset();
        const std::string conf = dir_.File("m.conf");
        rez_test::WriteWholeFile(conf, std::string("Hostname ") + c.host + "\nUpdateProxy " + c.proxy +
                                           "\nLoadTopCached 5\n");
        ASSERT_TRUE(ac.load(urlQueue, conf.c_str()));
        // When the names differ the load still succeeds, but the 5 from the file is replaced by 0.
        EXPECT_EQ(ac.top_n, c.top_n ? 5 : 0);
    }
}

}  // namespace
