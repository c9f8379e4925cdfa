// URL resolution, the follow decision and the queue's lane order.

#include "agent_fixture.h"

namespace {

// Checks how a link becomes an absolute URL, whether it is followed from its page, and in which
// order the queue hands URLs out. The follow tests apply configuration directives first, then
// build a CAURL against its page and ask interesting(). That answer also depends on shared state
// which the tests fill directly: processedUrls for what was seen and ht for the hits of each host.
class UrlTest : public AgentTest {};

TEST_F(UrlTest, ResolvesAgainstThePage) {
    // A scheme's default port is dropped (80 for http, 70 for gopher) while 8080 stays in both URL
    // and host. The base directory ends at the last slash before the query, so the slash in ?x=a/b
    // does not count.
    const struct {
        const char *text;
        const char *base;
        const char *want;
        const char *host;
    } cases[] = {
        {"http://h:80/a/../b/", "", "http://h/b/", "h"},
        {"http://h:8080/a/../b/", "", "http://h:8080/b/", "h:8080"},
        {"img/p.gif", "http://h/dir/page.html?x=a/b", "http://h/dir/img/p.gif", "h"},
        {"p.gif", "http://h/page", "http://h/p.gif", "h"},
        {"/abs/x.html", "http://h/dir/page.html", "http://h/abs/x.html", "h"},
        {"//other.test/x", "http://h/dir/page.html", "http://other.test/x", "other.test"},
        {"https://h/x", "http://h/dir/", "https://h/x", "h"},
        {"../up.html", "http://h/a/b/c.html", "http://h/a/up.html", "h"},
        {"./same.html#part", "http://h/a/b.html", "http://h/a/same.html", "h"},
        {"gopher://g:70/1/x", "", "gopher://g/1/x", "g"},
        {"?q=1", "http://h/dir/page", "http://h/dir/?q=1", "h"},
        {"http://h2/", "http://h/a/b.html", "http://h2/", "h2"},
        // Steps above the root stay: the mirror refuses such paths.
        {"../../../../../etc/x.html", "http://h/", "http://h/../../../../../etc/x.html", "h"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " + " + c.base);
        CAURL url(c.text, c.base);
        EXPECT_STREQ(url.stringitize(), c.want);
        EXPECT_EQ(url.host(), c.host);
        EXPECT_EQ(url.path()[0], '/');
    }
}

TEST_F(UrlTest, FollowDecisionRefusesWhatTheRulesExclude) {
    ac.applyDirective(urlQueue, "DelveDepth 2");
    ac.applyDirective(urlQueue, "IgnoreURL */private/*");
    // The pattern also matches site.test without a port and with 8081, so those two cases below
    // are refused by the host comparison and not by this rule.
    ac.applyDirective(urlQueue, "OnlyURL http://site.test*");
    // Queries are refused unless the URL matches: list?page=2 fails, while search?q=2 resolves to
    // /dir/search?q=2 and passes.
    ac.applyDirective(urlQueue, "CacheQueries yes */search*");
    CAURL page("http://site.test:8080/dir/index.html");
    processedUrls.insert("http://site.test:8080/seen.html");
    const struct {
        const char *text;
        int depth;
        bool want;
    } cases[] = {
        {"ok.html", 1, true},
        {"deep.html", 3, false},
        {"private/x.html", 1, false},
        {"http://elsewhere.test:8080/x.html", 1, false},
        {"list?page=2", 1, false},
        {"search?q=2", 1, true},
        {"/search.html?q=1", 1, true},
        {"http://site.test:8080/seen.html", 1, false},
        {"//site.test/x.html", 1, false},           // another port is another host
        {"http://site.test:8081/x.html", 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        CAURL url(c.text, &page);
        url.setDepth(c.depth);
        EXPECT_EQ(url.interesting(&page), c.want);
    }
}

TEST_F(UrlTest, AcrossHostsAndQueriesWhenConfigured) {
    ac.applyDirective(urlQueue, "DelveAcrossHosts yes");
    ac.applyDirective(urlQueue, "CacheQueries on");
    CAURL page("http://site.test/");
    CAURL other("http://other.test/x?y=1", &page);
    EXPECT_TRUE(other.interesting(&page));
}

TEST_F(UrlTest, MaxHostUrlsRefusesTheThirdLinkToAHost) {
    ac.applyDirective(urlQueue, "MaxHostURLs 2");
    CAURL page("http://site.test/");
    for (const char *link : {"/1", "/2"}) {
        CAURL url(link, &page);
        ASSERT_TRUE(url.interesting(&page)) << link;
        // The hits are added by hand, since asking interesting() does not count one. With a limit
        // of 2, links pass at 0 and 1 hits and the third is refused at 2.
        ht.addHit(url.host().c_str());
    }
    CAURL third("/3", &page);
    EXPECT_FALSE(third.interesting(&page));
}

TEST_F(UrlTest, MaxHostUrlsWithPatternsLimitsOnlyMatchingHosts) {
    ac.applyDirective(urlQueue, "MaxHostURLs 1 *.limited");
    // Without this the link to a.LIMITED would be refused for being on another host, and the test
    // would say nothing about the limit.
    ac.applyDirective(urlQueue, "DelveAcrossHosts yes");
    // Both hosts already stand at the limit of 1, so only the pattern tells them apart. It is
    // written in lower case and must still match this host.
    ht.addHit("a.LIMITED");
    ht.addHit("free.test");
    CAURL page("http://free.test/");
    CAURL limited("http://a.LIMITED/x", &page);
    CAURL free_host("http://free.test/x", &page);
    EXPECT_FALSE(limited.interesting(&page));
    EXPECT_TRUE(free_host.interesting(&page));
}

TEST_F(UrlTest, ConfiguredUrlsGetTheSchemeAndQueriesNeedPermission) {
    ac.queueConfiguredURL(urlQueue, "site.test/a");
    // Refused because no CacheQueries directive allows it, so it is neither queued nor counted in
    // configured_urls.
    ac.queueConfiguredURL(urlQueue, "http://site.test/q?x=1");
    ac.queueConfiguredURL(urlQueue, "/rooted");
    const auto urls = Drain();
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(urls[0].first, "http://site.test/a");
    EXPECT_EQ(urls[1].first, "/rooted");
    EXPECT_EQ(ac.configured_urls, 2);
}

TEST(CAQueue, TakesEachLaneEmptyBeforeTheNext) {
    CAQueue queue(true);
    std::vector<CAURL *> urls;
    for (int i = 0; i < 25; ++i) {
        urls.push_back(new CAURL(("http://h/" + std::to_string(i)).c_str()));
        queue.enqueue(urls.back());
    }
    EXPECT_EQ(queue.getLength(), 25);
    std::vector<int> order;
    // dequeue() returns null once the queue is empty, which ends the loop. The caller deletes each
    // URL it takes.
    while (CAURL *url = queue.dequeue()) {
        order.push_back(std::stoi(url->path().substr(1)));
        delete url;
    }
    // URLs are dealt in turn to 20 lanes, so number 20 lands behind 0 and 24 behind 4. Lanes 0 to
    // 4 give two URLs each, the other fifteen one.
    std::vector<int> want = {0, 20, 1, 21, 2, 22, 3, 23, 4, 24};
    for (int i = 5; i < 20; ++i) want.push_back(i);
    EXPECT_EQ(order, want);
    EXPECT_EQ(queue.getLength(), 0);
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.getTotalEnqueued(), 25);
    queue.enqueue(new CAURL("http://h/again"));
    // The total keeps growing over the queue's life; taking URLs out lowers only the length.
    EXPECT_EQ(queue.getTotalEnqueued(), 26);
    delete queue.dequeue();
}

}  // namespace
