// The request text: target forms, the fixed headers and the stress table.

#include <cstdlib>

#include "agent_fixture.h"
#include "ca_connection.h"

namespace {

// Checks the text that CAComposeRequest builds from a URL: the target in the request line, the
// fixed headers and the Cache-Control line. Each test sets the shared agent settings it needs,
// such as the service prefix, the proxy or stress mode, and then compares the whole text or the
// part that matters. The composer takes its random source as a function, so fixed_pick hands it
// whatever pick_value holds, and one test passes std::rand instead.
class RequestTest : public AgentTest {};

int pick_value = 0;
int fixed_pick() { return pick_value; }

const char kTail[] = "Connection: Keep-alive\r\n\r\n";

TEST_F(RequestTest, PlainRequestCarriesTheFixedHeaders) {
    CAURL url("http://site.test:8080/a/b.html");
    EXPECT_EQ(CAComposeRequest(&url, fixed_pick),
              "GET http://site.test:8080/a/b.html HTTP/1.0\r\n"
              "Accept: text/html, */*; q=0.10\r\n"
              "User-Agent: Mozilla/4.0 (emulation; ZRK BUG)\r\n"
              "Host: site.test:8080\r\n"
              "Cache-Control: max-age=0\r\n" +
                  std::string(kTail));
}

TEST_F(RequestTest, ServicePrefixJoinsWithExactlyOneSlash) {
    CAURL url("http://h/x");
    for (const char *prefix : {"/agent/", "/agent"}) {
        SCOPED_TRACE(prefix);
        g_ca_service_prefix = prefix;
        const std::string request = CAComposeRequest(&url, fixed_pick);
        EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET /agent/http://h/x HTTP/1.0");
    }
    CAURL rooted("/local/x");
    g_ca_service_prefix = "/agent/";
    // Prefix and path both bring a slash here, and the two must merge into one.
    const std::string request = CAComposeRequest(&rooted, fixed_pick);
    EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET /agent/local/x HTTP/1.0");
}

TEST_F(RequestTest, TransparentTargetIsThePathAndHostFallsBackToTheProxy) {
    ac.transparent_proxy = true;
    CAURL url("http://site.test/p?q=1");
    std::string request = CAComposeRequest(&url, fixed_pick);
    EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET /p?q=1 HTTP/1.0");
    ac.transparent_proxy = false;
    ac.proxy_name = "proxy.test:3128";
    // This URL names no host, so the Host line has to come from proxy_name, port included.
    CAURL hostless("/only/path");
    request = CAComposeRequest(&hostless, fixed_pick);
    EXPECT_NE(request.find("\r\nHost: proxy.test:3128\r\n"), std::string::npos);
}

TEST_F(RequestTest, StressModePicksTheCacheControlLineFromTheLowBits) {
    ac.stress_mode = true;
    CAURL url("http://h/x");
    const char *table[] = {"Cache-Control: min-fresh=90\r\n", "Cache-Control: max-stale=360\r\n", "", "",
                           "Cache-Control: max-age=0\r\n", "Cache-Control: max-age=0\r\n",
                           "Cache-Control: only-if-cached\r\n", "Cache-Control: ZRK-BUG\r\n"};
    // Sixteen picks go through the eight entries twice, which shows that higher bits are ignored:
    // 9 & 7 is 1, so pick 9 gives max-stale=360 again.
    for (int pick = 0; pick < 16; ++pick) {
        SCOPED_TRACE(pick);
        pick_value = pick;
        const std::string request = CAComposeRequest(&url, fixed_pick);
        const std::string want = std::string("Host: h\r\n") + table[pick & 7] + kTail;
        EXPECT_EQ(request.substr(request.find("Host: ")), want);
    }
    // The C library's generator, seeded: the same sequence picks the same lines.
    std::srand(7);
    std::vector<int> picks;
    for (int i = 0; i < 20; ++i) picks.push_back(std::rand() & 7);
    // Seeding again replays the sequence stored in picks. The lines only match while the composer
    // draws exactly one number per request.
    std::srand(7);
    for (int i = 0; i < 20; ++i) {
        const std::string request = CAComposeRequest(&url, std::rand);
        EXPECT_EQ(request.substr(request.find("Host: ")), std::string("Host: h\r\n") + table[picks[i]] + kTail);
    }
}

TEST_F(RequestTest, ARequestOverTheBufferIsNotComposed) {
    CAURL url(("http://h/" + std::string(4000, 'x')).c_str());
    EXPECT_EQ(CAComposeRequest(&url, fixed_pick), "");
    // The target is 3809 characters here against 4009 above, so the limit on the whole request
    // lies between the two.
    CAURL fits(("http://h/" + std::string(3800, 'x')).c_str());
    EXPECT_NE(CAComposeRequest(&fits, fixed_pick), "");
}

}  // namespace
