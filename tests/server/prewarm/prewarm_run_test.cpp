// prewarm end to end: squid as the proxy, nginx serving a generated site (or
// a Python origin in the direct mode), checked through squid's access log,
// the agent's trace, its mirror tree and its report page. Runs in a private
// network, where the fixed ports 3128 and 8080 are free.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include "catalogs/private_catalog_root.h"
#include "netns/private_network.h"
#include "peers/announcing_process.h"
#include "peers/daemons.h"
#include "process/child_run.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"
#include "squid/squid_proxy.h"

namespace {

constexpr int kSquidPort = 3128;
constexpr int kSitePort = 8080;
// The port is spelled out here, so it has to change together with kSitePort.
const std::string kSite = "http://site.test:8080";

// Comparing this map with an expected one catches missing, unexpected and repeated requests in a
// single check.
std::map<std::string, int> CountByUrl(const std::vector<rez_test::SquidLogEntry> &log) {
    std::map<std::string, int> counts;
    for (const auto &entry : log) ++counts[entry.url];
    return counts;
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t Occurrences(const std::string &text, const std::string &what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

// Tests lay out the site with Page, start the peers, write a configuration and run the agent to
// its end. Only then do they read the proxy log, the trace and the report. Each test gets its own
// directory, so none of these carry over from one test to the next.
class PrewarmRun : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns from SetUp at once, and GoogleTest then leaves out the test body. The
        // mode set next lets daemons under another user enter the directory.
        if (!rez_test::InPrivateNetwork()) GTEST_SKIP() << "needs the private network namespace (root, unshare)";
        ::chmod(dir_.path().c_str(), 0755);
        site_ = dir_.File("site");
        root_ = dir_.File("root");
        // Parents come before their children, as mkdir creates one level at a time.
        for (const std::string &path : {site_, root_, root_ + "/logs", root_ + "/pub", root_ + "/pub/en_US",
                                         root_ + "/pub/en_US/reports", dir_.File("nginx"), dir_.File("squid")})
            ::mkdir(path.c_str(), 0755);
        report_ = root_ + "/pub/en_US/reports/prewarm.html";
    }

    // The path must begin with a slash. For "/a/b/c.html" the loop creates a and then a/b under
    // the site before the file is written; folders that already exist are left as they are.
    void Page(const std::string &path, const std::string &content) {
        std::string folder = site_;
        std::size_t from = 1;
        for (std::size_t slash = path.find('/', from); slash != std::string::npos; slash = path.find('/', from)) {
            folder = site_ + path.substr(0, slash);
            ::mkdir(folder.c_str(), 0755);
            from = slash + 1;
        }
        rez_test::WriteWholeFile(site_ + path, content);
    }

    void StartPeers(const std::string &locations = "") {
        // The caller's locations are put after the types block, so a test can add redirects or
        // fixed answers without a configuration of its own.
        nginx_ = std::make_unique<peers::NginxOrigin>(dir_.File("nginx"), site_, "127.0.0.1", kSitePort,
                                                      "    types { text/html html; image/gif gif; text/css css; }\n" +
                                                          locations);
        ASSERT_TRUE(nginx_->running()) << rez_test::ReadWholeFile(dir_.File("nginx/nginx-error.log"));
        // Both names lead to the same nginx. A link wrongly followed to other.test would therefore
        // get an answer and show up in the log as an extra URL.
        squid_ = std::make_unique<rez_test::SquidProxy>(dir_.File("squid"), kSquidPort,
                                                        std::vector<std::string>{"127.0.0.1 site.test other.test"});
        ASSERT_TRUE(squid_->running()) << rez_test::ReadWholeFile(dir_.File("squid/cache.log"));
    }

    // Each call overwrites the same file, so the path returned earlier then names the new
    // configuration. The common settings come first and the test's own lines after them.
    std::string WriteConf(const std::string &lines, int proxy_port = kSquidPort) {
        const std::string conf = dir_.File("test.conf");
        rez_test::WriteWholeFile(conf, "ServerRoot " + root_ + "\nHostname 127.0.0.1\nPort " +
                                           std::to_string(proxy_port) + "\nCaching on\nCATraceLog " +
                                           dir_.File("trace.log") + "\n" + lines);
        return conf;
    }

    rez_test::ChildResult Run(const std::vector<std::string> &arguments, int timeout_ms = 180000) {
        std::vector<std::string> argv = {PREWARM_BINARY};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        rez_test::ChildOptions options;
        // The locale picks the en_US folder under pub, which is where report_ expects the page.
        options.extra_environment = {"LANG=en_US.UTF-8", "LC_ALL=en_US.UTF-8"};
        options.working_directory = dir_.path();
        options.timeout_ms = timeout_ms;
        return rez_test::RunChild(argv, options);
    }

    std::string Trace() const { return rez_test::ReadWholeFile(dir_.File("trace.log")); }

    // A fresh run with a configuration of these lines, counted from an empty
    // proxy log: it ends cleanly after exactly `requests` requests.
    void ExpectRequests(const std::string &lines, size_t requests) {
        // Emptying the log first makes the count this run's alone, even though the same squid has
        // served earlier runs.
        rez_test::WriteWholeFile(squid_->access_log(), "");
        const auto result = Run({"-r", WriteConf(lines)});
        ASSERT_EQ(result.exit_status, 0) << result.err;
        squid_->WaitForLog(requests);
        // The log is read again after the wait, and compared for equality, so requests beyond the
        // expected number fail as well.
        EXPECT_EQ(squid_->Log().size(), requests);
    }

    // Declared first and so destroyed last, after the objects for the daemons whose files lie in
    // it.
    rez_test::TempDir dir_;
    std::string site_, root_, report_;
    std::unique_ptr<peers::NginxOrigin> nginx_;
    std::unique_ptr<rez_test::SquidProxy> squid_;
};

TEST_F(PrewarmRun, RefreshesEveryLinkOnceWithinTheDepthAndWritesTheReport) {
    // One link of each kind the agent is to follow, then some it must leave: another host, written
    // with and without the scheme, another port of the same host, and a query string.
    Page("/index.html",
         "<html><body background=\"bg.gif\"><A HREF=\"a/one.html\">1</A><img src=\"img/p.gif\">"
         "<link rel=stylesheet href=\"style.css\"><frame src=\"frame.html\"><iframe src=\"if.html\"></iframe>"
         "<object data=\"obj.bin\"></object><layer src=\"layer.html\"><ilayer src=\"ilayer.html\">"
         "<script src=\"s.js\"></script><map><area shape=rect href=\"area.html\"></map>"
         "<meta http-equiv=\"refresh\" content=\"30; url=/refresh.html\">"
         "<a href=\"/redir\">r</a><a href=\"/offsite\">o</a><a href=\"http://other.test:8080/x.html\">x</a>"
         "<a href=\"//other.test:8080/y.html\">y</a><a href=\"http://site.test:8081/z.html\">z</a>"
         "<a href=\"q.html?x=1\">q</a><a href=\"hit.html\">h</a></body></html>");
    // Nothing links to this page, so a request for it can come only from the hits file.
    Page("/hit2.html", "second hit");
    // This page is at depth 1. Its link up names /index.html, a different URL from the start page
    // "/", so the same content is requested under both.
    Page("/a/one.html", "<a href=\"two.html\">2</a><a href=\"../index.html\">up</a><img src=\"/img/p.gif\">");
    // Here the depth limit of 2 is reached: three.html would be depth 3 and stays out, while
    // deep.gif is still loaded because images don't add depth.
    Page("/a/two.html", "<a href=\"three.html\">3</a><img src=\"deep.gif\">");
    Page("/a/three.html", "too deep");
    Page("/a/deep.gif", "GIF89a");
    for (const char *path : {"/img/p.gif", "/style.css", "/frame.html", "/if.html", "/obj.bin", "/layer.html",
                             "/ilayer.html", "/s.js", "/area.html", "/bg.gif", "/refresh.html", "/target.html",
                             "/hit.html", "/q.html"})
        Page(path, "content of " + std::string(path));
    // The first redirect leads to a page that must be loaded. The second is itself requested, but
    // its target on the other host is not.
    StartPeers("    location = /redir { return 302 /target.html; }\n"
               "    location = /offsite { return 302 http://other.test:8080/o.html; }\n");
    // The line without a URL must be passed over. The entry for the start page repeats the
    // LoadURL, which leaves hit.html and hit2.html as the two cached URLs the report counts.
    rez_test::WriteWholeFile(root_ + "/logs/hitsfile.txt", "# hits percent url\n"
                                                           "100 50.0 " + kSite + "/hit.html\n"
                                                           "5 2.5\n"
                                                           "90 40.0 " + kSite + "/\n"
                                                           "80 30.0 " + kSite + "/hit2.html\n");
    // 2 hours and 30 minutes are 7200 + 1800 = 9000 seconds, the value expected in the trace. The
    // Port inside the Proxies block must not replace the outer 3128, or nothing would arrive at
    // squid.
    const std::string conf = WriteConf("LoadURL " + kSite + "/\nDelveDepth 2\nLoadTopCached 10\n"
                                       "MaxRunTime \"2 hours, 30 minutes\"\nNumClients 4\n"
                                       "Proxies {\nPort 1\n}\n");
    const auto result = Run({"-r", conf, "-rp", "1", "-debug", "geturl"});
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_NE(result.err.find("Net......... requesting \"" + kSite + "/\".\n"), std::string::npos) << result.err;

    // These 21 URLs are the complete expected set. Missing from it on purpose are three.html,
    // q.html with its query, and the links to another host or port.
    const std::set<std::string> wanted = {
        "/", "/a/one.html", "/a/two.html", "/index.html", "/img/p.gif", "/a/deep.gif", "/style.css", "/frame.html",
        "/if.html", "/obj.bin", "/layer.html", "/ilayer.html", "/s.js", "/area.html", "/bg.gif", "/refresh.html",
        "/redir", "/target.html", "/offsite", "/hit.html", "/hit2.html"};
    const auto log = squid_->WaitForLog(wanted.size());
    std::map<std::string, int> want_counts;
    for (const std::string &path : wanted) want_counts[kSite + path] = 1;
    EXPECT_EQ(CountByUrl(log), want_counts);
    EXPECT_NE(Trace().find("LoadConfig.. got maxruntime of 9000\n"), std::string::npos);
    EXPECT_NE(Trace().find("The locale is set to en_US.\n"), std::string::npos);
    for (const auto &entry : log) {
        SCOPED_TRACE(entry.url);
        EXPECT_EQ(entry.method, "GET");
        EXPECT_EQ(entry.version, "1.0");
        EXPECT_EQ(entry.cache_control, "max-age=0");
        // The log holds line ends as the visible characters \r\n, hence the doubled backslashes.
        // Together with the count of five below, this pins the header list exactly.
        for (const char *line : {"Accept: text/html, */*; q=0.10\\r\\n", "User-Agent: Mozilla/4.0 (emulation; ZRK BUG)\\r\\n",
                                 "Cache-Control: max-age=0\\r\\n", "Connection: Keep-alive\\r\\n", "Host: site.test:8080\\r\\n"})
            EXPECT_NE(entry.headers.find(line), std::string::npos) << entry.headers;
        EXPECT_EQ(Occurrences(entry.headers, "\\r\\n"), 5u) << entry.headers;  // and no other header
    }

    const std::string page = rez_test::ReadWholeFile(report_);
    EXPECT_NE(page.find("<td>URLs specified by admin for refresh:</td>\n <td align=right>1</td>"), std::string::npos) << page;
    EXPECT_NE(page.find("<td>Top N URLs from the cache specified for refresh:</td>\n<td align=right>2</td>"),
              std::string::npos);
    // Of the 21 requests, /redir and /offsite were answered with redirects and don't count as
    // loaded, which leaves 19.
    EXPECT_NE(page.find("<td>Total URLs loaded into cache:</td>\n<td align=right>19</td>"), std::string::npos) << page;
    EXPECT_NE(page.find("<td>URLs not processed:</td>\n<td align=right>0</td>"), std::string::npos);
    EXPECT_NE(page.find("<a href=\"" + kSite + "/hit.html\">"), std::string::npos);
    struct stat status {};
    // No temporary copy of the report may stay beside it once the run is over.
    EXPECT_NE(::stat((report_ + ".tmp").c_str(), &status), 0);
}

TEST_F(PrewarmRun, MirrorsBodiesInsideItsRoot) {
    // The link with five steps up starts at the site's root, so it asks for a place above anything
    // the mirror may write to.
    Page("/index.html", "<a href=\"/node\">n</a><a href=\"/dir/\">d</a><img src=\"/pic.gif\">"
                        "<a href=\"../../../../../etc/escape.html\">e</a><img src=\"/linked.gif\">");
    // This needs a directory named node in the mirror, while the URL /node has a body of its own.
    // Both fit only because that body is stored as node/index.html.
    Page("/node/leaf.gif", "LEAF");
    Page("/dir/index.html", "<p>dir</p>");
    Page("/pic.gif", "GIF89a-pic");
    Page("/etc/escape.html", "escape");
    Page("/linked.gif", "LINKED");
    StartPeers("    location = /node { default_type text/html; return 200 '<a href=\"/node/leaf.gif\">leaf</a>'; }\n");
    const std::string mirror = dir_.File("mirror");
    // Host directories in the mirror carry the port, which keeps two servers on one host apart.
    const std::string host_dir = mirror + "/site.test:8080";
    ::mkdir(mirror.c_str(), 0755);
    ::mkdir(host_dir.c_str(), 0755);
    const std::string outside = dir_.File("outside.txt");
    rez_test::WriteWholeFile(outside, "untouched");
    // A symbolic link planted under the name of a mirrored file. Following it while writing would
    // replace the text of a file outside the mirror.
    ASSERT_EQ(::symlink(outside.c_str(), (host_dir + "/linked.gif").c_str()), 0);

    const std::string conf = WriteConf("LoadURL " + kSite + "/\nDelveDepth 3\nSLF on\nSLR " + mirror + "\n");
    const auto result = Run({"-r", conf, "-rp", "1"});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    // 19 characters are 16 for the opening tag and 3 for the text and the start of the closing
    // tag, enough to recognise the page.
    EXPECT_EQ(rez_test::ReadWholeFile(host_dir + "/index.html").substr(0, 19), "<a href=\"/node\">n</");
    EXPECT_EQ(rez_test::ReadWholeFile(host_dir + "/pic.gif"), "GIF89a-pic");
    EXPECT_EQ(rez_test::ReadWholeFile(host_dir + "/dir/index.html"), "<p>dir</p>");
    EXPECT_EQ(rez_test::ReadWholeFile(host_dir + "/node/index.html"), "<a href=\"/node/leaf.gif\">leaf</a>");
    EXPECT_EQ(rez_test::ReadWholeFile(host_dir + "/node/leaf.gif"), "LEAF");
    // A path that still steps above the root after simplification is not mirrored.
    struct stat status {};
    // The three places an escaped file could land: inside the host's directory if the steps up
    // were dropped, beside the mirror after two of them, and in the system's own /etc if they
    // reached the root.
    EXPECT_NE(::stat((host_dir + "/etc").c_str(), &status), 0);
    EXPECT_NE(::stat(dir_.File("etc").c_str(), &status), 0);
    EXPECT_NE(::stat("/etc/escape.html", &status), 0);
    EXPECT_EQ(rez_test::ReadWholeFile(outside), "untouched");
    EXPECT_NE(Trace().find("Refusing... to write"), std::string::npos);
}

TEST_F(PrewarmRun, RequestBudgetAndConnectionLimitHold) {
    std::string links;
    // Twelve images and the page holding them make the 13 requests both runs expect.
    for (int i = 0; i < 12; ++i) {
        links += "<img src=\"/p" + std::to_string(i) + ".gif\">";
        Page("/p" + std::to_string(i) + ".gif", "GIF89a");
    }
    Page("/index.html", links);
    StartPeers();
    std::string conf = WriteConf("LoadURL " + kSite + "/\nNumClients 4\n");
    auto result = Run({"-r", conf, "-rps", "2"});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(squid_->WaitForLog(13).size(), 13u);
    // Each reset of the master gives two requests. The master writes its "time now"
    // line just after the reset, so a worker may take the fresh budget before the
    // line shows: a window between two lines holds its own two requests and at most
    // two of the next budget's, and the whole run at most two per reset.
    std::istringstream trace(Trace());
    std::string line;
    int in_window = 0, most = 0, windows = 0, requests = 0;
    while (std::getline(trace, line)) {
        if (line.rfind("Master......  time now=", 0) == 0) {
            in_window = 0;
            ++windows;
        }
        if (line.rfind("Net......... requesting", 0) == 0) {
            ++requests;
            most = std::max(most, ++in_window);
        }
    }
    // Two requests of the window's own budget and two of the next give the limit of 4.
    EXPECT_LE(most, 4);
    EXPECT_LE(requests, 2 * (windows + 1));  // the budget before the first line too
    // At two per budget, 13 requests need seven budgets. One is spent before the first line, so at
    // least six lines must follow.
    EXPECT_GE(windows, 6);

    ::unlink(squid_->access_log().c_str());
    // A new file is made in place of the unlinked one, so what the running squid still writes
    // through its open descriptor doesn't mix with the second run. The mode set after it lets
    // squid write under its own user.
    rez_test::WriteWholeFile(squid_->access_log(), "");
    ::chmod(squid_->access_log().c_str(), 0666);
    // The old proxy has to stop first. The assignment below builds the new one before it destroys
    // the old, and both use port 3128.
    squid_->Stop();
    squid_ = std::make_unique<rez_test::SquidProxy>(dir_.File("squid"), kSquidPort,
                                                    std::vector<std::string>{"127.0.0.1 site.test"});
    ASSERT_TRUE(squid_->running());
    conf = WriteConf("LoadURL " + kSite + "/\nNumClients 3\n");
    // Three workers share a single connection here, so they have to take turns.
    result = Run({"-r", conf, "-mc", "1"});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    auto log = squid_->WaitForLog(13);
    ASSERT_EQ(log.size(), 13u);
    // One connection for the whole run, and one request on it at a time (squid
    // stamps an entry when the answer is done; the margin is for its bookkeeping).
    std::set<std::string> clients;
    for (const auto &entry : log) clients.insert(entry.client);
    EXPECT_EQ(clients.size(), 1u);
    std::sort(log.begin(), log.end(), [](const auto &a, const auto &b) { return a.time < b.time; });
    for (std::size_t i = 1; i < log.size(); ++i) {
        // The log gives the end of a request and its duration in milliseconds. One that ended at
        // 10.00 after 200 ms began at 9.80, so the request before it must have ended by 9.85.
        const double start = log[i].time - log[i].elapsed_ms / 1000.0;
        EXPECT_GE(start + 0.05, log[i - 1].time) << "requests overlap: " << log[i - 1].url << " / " << log[i].url;
    }
    // With more workers than connections, at least one of them must have had to wait.
    EXPECT_NE(Trace().find("Worker...... waiting for a Connection.\n"), std::string::npos);
}

TEST_F(PrewarmRun, FiltersAndLimitsKeepUrlsOut) {
    std::string links;
    for (int i = 0; i < 10; ++i) {
        links += "<a href=\"/l" + std::to_string(i) + ".html\">x</a>";
        Page("/l" + std::to_string(i) + ".html", "leaf");
    }
    Page("/index.html", links + "<a href=\"/private/p.html\">p</a><a href=\"/s.html?q=1\">s</a>"
                                "<a href=\"/other/o.html\">o</a>");
    Page("/s.html", "search");
    Page("/private/p.html", "private");
    Page("/other/o.html", "other");
    StartPeers();
    // The page in /private matches both an OnlyURL and the IgnoreURL, which shows that ignoring
    // wins. /other/o.html matches no OnlyURL at all. The start page has a pattern of its own, as
    // the others don't cover it.
    std::string conf = WriteConf("LoadURL " + kSite + "/\nDelveDepth 1\nIgnoreURL */private/*\n"
                                 "OnlyURL *site.test:8080/private*\nOnlyURL *site.test:8080/l*\nOnlyURL *site.test:8080/s*\n"
                                 "OnlyURL " + kSite + "/\nCacheQueries on */s.html*\n");
    auto result = Run({"-r", conf});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    // The 12 are the start page, ten leaves and the search page, whose query string is let through
    // by CacheQueries.
    auto counts = CountByUrl(squid_->WaitForLog(12));
    EXPECT_EQ(counts.size(), 12u);
    EXPECT_EQ(counts.count(kSite + "/private/p.html"), 0u);
    EXPECT_EQ(counts.count(kSite + "/other/o.html"), 0u);
    EXPECT_EQ(counts[kSite + "/s.html?q=1"], 1);

    // The start page counts toward both limits, so 5 means the page and four of its links. A fatal
    // failure in a helper returns only from the helper; the wrapper makes it end the test as well.
    ASSERT_NO_FATAL_FAILURE(ExpectRequests("LoadURL " + kSite + "/\nDelveDepth 1\nMaxURLs 5\n", 5));
    ExpectRequests("LoadURL " + kSite + "/\nDelveDepth 1\nMaxHostURLs 4\n", 4);
}

TEST_F(PrewarmRun, HostileSitesNeitherLoopNorGrow) {
    std::string index = "<a href=\"/chain0.html\">c</a><a href=\"/loop1\">l</a><img src=\"/big.bin\">"
                        "<a href=\"/broken.html\">b</a>";
    Page("/index.html", index);
    // The chain is far longer than the depth of 3 allows. chain0 is depth 1, so chain2 is the last
    // page requested.
    for (int i = 0; i < 30; ++i)
        Page("/chain" + std::to_string(i) + ".html", "<a href=\"/chain" + std::to_string(i + 1) + ".html\">next</a>");
    // An unclosed tag runs to the next ">"; a tag over 510 bytes is dropped.
    std::string broken = "<html><body><p <b <i>text<img src=\"/after-unclosed.gif\"><img alt=\"" +
                         std::string(100 * 1024, 'x') + "\" src=\"/in-huge-tag.gif\">";
    // NUL bytes inside and at the end of a page must not hide the tags that follow them.
    broken += std::string(3, '\0') + "<img src=\"/after-nul.gif\">" + std::string(1, '\0');
    // The last link is never closed, so the page ends inside a tag and no URL may come of it.
    broken += "<div <span><img src=\"/after-all.gif\"><a href=\"never closed";
    Page("/broken.html", broken);
    for (const char *gif : {"/after-unclosed.gif", "/after-nul.gif", "/after-all.gif", "/in-huge-tag.gif"})
        Page(gif, "GIF89a");
    {
        std::ofstream big(site_ + "/big.bin", std::ios::binary);
        // Seeking to the last position and writing one byte gives a length of exactly 200 MiB
        // without writing the data in between.
        big.seekp(200L * 1024 * 1024 - 1);
        big.put('E');
    }
    // The two redirects point at each other. Each target is queued once only, so the loop ends
    // after one request for each.
    StartPeers("    location = /loop1 { return 302 /loop2; }\n    location = /loop2 { return 302 /loop1; }\n");
    std::string conf = WriteConf("LoadURL " + kSite + "/\nDelveDepth 3\nReadTimeout 30\n");
    auto result = Run({"-r", conf});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    auto counts = CountByUrl(squid_->WaitForLog(11));
    std::map<std::string, int> want;
    for (const char *path : {"/", "/chain0.html", "/chain1.html", "/chain2.html", "/loop1", "/loop2",
                             "/big.bin", "/broken.html", "/after-unclosed.gif", "/after-nul.gif", "/after-all.gif"})
        want[kSite + path] = 1;
    EXPECT_EQ(counts, want);

    // Frames do not deepen: only the URL limit ends a frame chain.
    for (int i = 0; i < 40; ++i)
        Page("/f" + std::to_string(i) + ".html", "<frame src=\"/f" + std::to_string(i + 1) + ".html\">");
    // The 40 frame pages would allow more, but the run stops after f0 to f9.
    ExpectRequests("LoadURL " + kSite + "/f0.html\nMaxURLs 10\n", 10);
}

TEST_F(PrewarmRun, TwoRunsRequestEverythingTwiceAndLeaveTwoSummaries) {
    Page("/index.html", "<img src=\"/a.gif\"><a href=\"/b.html\">b</a>");
    Page("/a.gif", "GIF89a");
    Page("/b.html", "b");
    StartPeers();
    // The page is both linked and listed as cached, yet each run must request it once.
    rez_test::WriteWholeFile(root_ + "/logs/hitsfile.txt", "10 100.0 " + kSite + "/b.html\n");
    // A run lasts no less than its period when another follows, so the second one starts about 5
    // seconds after the first.
    const std::string conf = WriteConf("LoadURL " + kSite + "/\nDelveDepth 1\nMaxRunTime 5\nLoadTopCached 1\n");
    const auto result = Run({"-r", conf, "-rp", "2"});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    auto log = squid_->WaitForLog(6);
    std::map<std::string, int> want = {{kSite + "/", 2}, {kSite + "/a.gif", 2}, {kSite + "/b.html", 2}};
    EXPECT_EQ(CountByUrl(log), want);
    std::sort(log.begin(), log.end(), [](const auto &a, const auto &b) { return a.time < b.time; });
    ASSERT_EQ(log.size(), 6u);
    // Each run makes three requests, so in order of time entry 3 is the first of the second run.
    // Asking for 4 of the 5 seconds leaves room for timing.
    EXPECT_GE(log[3].time - log[0].time, 4.0) << "the second run started before the period was over";
    const std::string page = rez_test::ReadWholeFile(report_);
    // The second run adds its summary to the page and does not replace the first.
    EXPECT_EQ(Occurrences(page, "<title>Automatic Cache Refresh Summary</title>"), 2u);
    EXPECT_EQ(Occurrences(page, "</body></html>"), 2u);
}

TEST_F(PrewarmRun, TheReportPageRendersInChromium) {
    Page("/index.html", "<img src=\"/a.gif\">");
    Page("/a.gif", "GIF89a");
    StartPeers();
    // The URL with a script tag comes from the hits file and is printed in the report, so it must
    // arrive there escaped.
    rez_test::WriteWholeFile(root_ + "/logs/hitsfile.txt", "10 60.0 " + kSite + "/index.html\n4 40.0 " + kSite +
                                                               "/a.gif?<script>\n");
    const std::string conf = WriteConf("LoadURL " + kSite + "/\nDelveDepth 1\nLoadTopCached 2\n");
    ASSERT_EQ(Run({"-r", conf}).exit_status, 0);
    const std::string png = dir_.File("report.png");
    rez_test::ChildOptions options;
    options.timeout_ms = 120000;
    options.extra_environment = {"HOME=" + dir_.path()};
    // Chromium refuses to run as root with its sandbox on, and the private network needs root. Its
    // profile and home are kept in the test's directory.
    const auto shot = rez_test::RunChild({"chromium", "--headless", "--no-sandbox", "--disable-gpu",
                                          "--user-data-dir=" + dir_.File("chrome"), "--window-size=900,700",
                                          "--screenshot=" + png, "file://" + report_},
                                         options);
    ASSERT_TRUE(shot.started);
    const std::string image = rez_test::ReadWholeFile(png);
    ASSERT_GT(image.size(), 2000u) << shot.err;
    // A PNG file starts with one non-text byte and then these three letters.
    EXPECT_EQ(image.substr(1, 3), "PNG");
    const std::string page = rez_test::ReadWholeFile(report_);
    EXPECT_NE(page.find("/a.gif?&lt;script&gt;"), std::string::npos);
    EXPECT_EQ(page.find("<script>"), std::string::npos);
}

TEST_F(PrewarmRun, DirectModeReadsChunkedAndCloseDelimitedBodies) {
    const std::string log = dir_.File("origin-requests.log");
    // The origin picks its own port and announces it on a line starting with "PORT "; a port of 0
    // means that no such line came.
    peers::AnnouncingProcess origin({PYTHON3_BINARY, DIRECT_ORIGIN, log}, dir_.File("origin.out"), "PORT ");
    ASSERT_NE(origin.port(), 0) << origin.output();
    const std::string base = "http://127.0.0.1:" + std::to_string(origin.port());
    // No squid runs in this test. ConnectToHost sends the requests straight to the origin,
    // although the configuration still names the proxy port.
    const std::string conf = WriteConf("LoadURL " + base + "/index.html\nDelveDepth 2\nConnectToHost on\n"
                                       "TransparentProxy on\nNumClients 2\n");
    const auto result = Run({"-r", conf});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    std::map<std::string, int> lines;
    rez_test::WaitUntil([&] {
        // The map is rebuilt at each attempt, as adding to the old one would count the same log
        // lines again.
        lines.clear();
        std::istringstream requests(rez_test::ReadWholeFile(log));
        // The request line is what stands before " | ". A direct request names only the path,
        // unlike one to a proxy, which carries the whole URL.
        std::string line;
        while (std::getline(requests, line)) ++lines[line.substr(0, line.find(" | "))];
        return lines.size() >= 5;
    }, 30000);
    const std::map<std::string, int> want = {
        {"GET /index.html HTTP/1.0", 1},    {"GET /close.html HTTP/1.0", 1},   {"GET /huge.html HTTP/1.0", 1},
        {"GET /chunked2.html HTTP/1.0", 1}, {"GET /after-close.gif HTTP/1.0", 1}, {"GET /from-chunks.gif HTTP/1.0", 1}};
    EXPECT_EQ(lines, want) << rez_test::ReadWholeFile(log);
    EXPECT_NE(Trace().find("HTTP........ the Chunk size is too big, drop!\n"), std::string::npos);
}

TEST_F(PrewarmRun, ALateAnswerIsNeverReadAsTheNextUrls) {
    const std::string log = dir_.File("origin-requests.log");
    peers::AnnouncingProcess origin({PYTHON3_BINARY, DIRECT_ORIGIN, log}, dir_.File("origin.out"), "PORT ");
    ASSERT_NE(origin.port(), 0) << origin.output();
    StartPeers();
    const std::string base = "http://127.0.0.1:" + std::to_string(origin.port());
    // One worker takes both pages in turn and gives up on the slow one after a second. If its late
    // answer were then read as the answer for fast.html, the late link would be queued.
    const std::string conf = WriteConf("LoadURL " + base + "/slow.html\nLoadURL " + base + "/fast.html\n"
                                       "DelveDepth 1\nNumClients 1\nReadTimeout 1\n");
    const auto result = Run({"-r", conf});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    // The three requests are the two pages and the one link of the page that answered in time.
    const auto counts = CountByUrl(squid_->WaitForLog(3));
    EXPECT_EQ(counts.count(base + "/fast-link.gif"), 1u);
    EXPECT_EQ(counts.count(base + "/late-link.gif"), 0u);
    EXPECT_NE(Trace().find("Net.. Cache agent time out!\n"), std::string::npos);
}

TEST_F(PrewarmRun, TheLastRunEndsWhileAWorkerStillReads) {
    const std::string log = dir_.File("origin-requests.log");
    peers::AnnouncingProcess origin({PYTHON3_BINARY, DIRECT_ORIGIN, log}, dir_.File("origin.out"), "PORT ");
    ASSERT_NE(origin.port(), 0) << origin.output();
    StartPeers();
    const std::string base = "http://127.0.0.1:" + std::to_string(origin.port());
    // The read timeout is much longer than the run, so the worker is still waiting when the master
    // reaches its limit of 2 seconds.
    const std::string conf = WriteConf("LoadURL " + base + "/stalled.html\nNumClients 1\nReadTimeout 60\n"
                                       "MaxRunTime 2\n");
    const auto result = Run({"-r", conf});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_FALSE(result.timed_out);
    EXPECT_NE(Trace().find("Master...... TIME's UP! we have to go...\n"), std::string::npos);
    // Had the worker ended by itself, its exit line would be in the trace and the test would not
    // have covered the case it is for.
    EXPECT_EQ(Trace().find("Worker...... thread 0 exiting.\n"), std::string::npos);
    EXPECT_NE(rez_test::ReadWholeFile(report_).find("<td>URLs not processed:</td>"), std::string::npos);
}

TEST_F(PrewarmRun, AnIdleConnectionIsReplacedAfterThePersistTimeout) {
    Page("/index.html", "<img src=\"/a.gif\"><img src=\"/b.gif\">");
    Page("/a.gif", "GIF89a");
    Page("/b.gif", "GIF89a");
    StartPeers();
    // The delay of 2.5 seconds between requests outlasts a timeout of 1 second, so each of the
    // three requests gets its own connection. With 240 seconds one connection serves them all.
    for (const auto &[timeout, connections] : std::vector<std::pair<int, std::size_t>>{{1, 3}, {240, 1}}) {
        SCOPED_TRACE(timeout);
        rez_test::WriteWholeFile(squid_->access_log(), "");
        const std::string conf = WriteConf("LoadURL " + kSite + "/\nNumClients 1\nDelay 2500\nPersistTimeout " +
                                           std::to_string(timeout) + "\n");
        ASSERT_EQ(Run({"-r", conf}).exit_status, 0);
        std::set<std::string> clients;
        for (const auto &entry : squid_->WaitForLog(3)) clients.insert(entry.client);
        EXPECT_EQ(clients.size(), connections);
    }
}

// The count of the report's row for the message.
int ReportCount(const std::string &page, const std::string &label) {
    const std::string row = "<td>" + label + "</td>\n<td align=right>";
    const std::size_t at = page.find(row);
    // A missing row gives -1, which can't be taken for a count of 0. Otherwise the number starts
    // right after the label and ends at the next tag.
    return at == std::string::npos ? -1 : std::atoi(page.c_str() + at + row.size());
}

TEST_F(PrewarmRun, ARequestOnAConnectionTheProxyClosedIsSentAgainOnANewOne) {
    // This proxy stands in for squid and closes connections the agent expects to keep. Its port
    // goes into the configuration in place of 3128.
    const std::string log = dir_.File("proxy-requests.log");
    peers::AnnouncingProcess proxy({PYTHON3_BINARY, CLOSING_PROXY, log}, dir_.File("proxy.out"), "PORT ");
    ASSERT_NE(proxy.port(), 0) << proxy.output();
    const struct {
        const char *name;
        std::vector<std::string> urls;
        int loaded, not_processed;
    } cases[] = {
        {"every answer on a connection of its own", {"/one.gif", "/two.gif", "/three.gif"}, 3, 0},
        {"one URL never answered", {"/one.gif", "/unanswered.gif", "/two.gif", "/three.gif"}, 3, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rez_test::WriteWholeFile(log, "");
        std::string lines = "NumClients 1\n";
        for (const std::string &url : c.urls) lines += "LoadURL " + kSite + url + "\n";
        const auto result = Run({"-r", WriteConf(lines, proxy.port())});
        ASSERT_EQ(result.exit_status, 0) << result.err;
        const std::string requests = rez_test::ReadWholeFile(log);
        // Exactly one line for each URL: sending a request again must not make the proxy see it
        // twice, and an unanswered one must not be repeated without end.
        for (const std::string &url : c.urls)
            EXPECT_EQ(Occurrences(requests, "GET " + kSite + url + " HTTP/1.0\n"), 1u) << url << "\n" << requests;
        const std::string page = rez_test::ReadWholeFile(report_);
        EXPECT_EQ(ReportCount(page, "Total URLs loaded into cache:"), c.loaded) << page;
        EXPECT_EQ(ReportCount(page, "URLs not processed:"), c.not_processed);
        EXPECT_NE(Trace().find("Net......... no answer on the kept connection, retrying. . .\n"), std::string::npos);
    }
}

TEST_F(PrewarmRun, TheRunTimeLimitEndsARunWithItsSummary) {
    std::string links;
    for (int i = 0; i < 30; ++i) {
        links += "<img src=\"/t" + std::to_string(i) + ".gif\">";
        Page("/t" + std::to_string(i) + ".gif", "GIF89a");
    }
    Page("/index.html", links);
    StartPeers();
    // The page and its 30 images are 31 URLs. At one request a second and 3 seconds in all, most
    // of them must be left over.
    const std::string conf = WriteConf("LoadURL " + kSite + "/\nMaxRunTime 3\nNumClients 2\n");
    const auto result = Run({"-r", conf, "-rps", "1"});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_NE(Trace().find("Master...... TIME's UP! we have to go...\n"), std::string::npos);
    // How many requests fit in the time isn't fixed, so there is no number to wait for and the log
    // is read as it stands.
    const auto log = squid_->Log();
    EXPECT_LT(log.size(), 31u);
    const std::string page = rez_test::ReadWholeFile(report_);
    const std::string not_processed = "<td>URLs not processed:</td>\n<td align=right>";
    const std::size_t at = page.find(not_processed);
    ASSERT_NE(at, std::string::npos) << page;
    EXPECT_GT(std::atoi(page.c_str() + at + not_processed.size()), 0);
}

// These tests need no daemons and no network namespace, so they also run where PrewarmRun is
// skipped.
class PrewarmCommandLine : public ::testing::Test {
protected:
    rez_test::ChildResult Run(const std::vector<std::string> &arguments) {
        std::vector<std::string> argv = {PREWARM_BINARY};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        rez_test::ChildOptions options;
        options.working_directory = dir_.path();
        options.timeout_ms = 120000;
        return rez_test::RunChild(argv, options);
    }
    rez_test::TempDir dir_;
};

TEST_F(PrewarmCommandLine, UsageErrorsAndAMissingFileExitWithOne) {
    const std::string usage = "Usage: prewarm [ options ... ]\n       where options include:\n"
                              "         -r    <proxy config file>\n         -vv   <verbose mode>\n";
    // An unknown option, two options without their value, and a stray argument after a valid pair.
    for (const auto &arguments : std::vector<std::vector<std::string>>{
             {"-x"}, {"-rp"}, {"-r", "-vv"}, {"-r", "a.conf", "extra"}}) {
        SCOPED_TRACE(arguments.front());
        const auto result = Run(arguments);
        EXPECT_EQ(result.exit_status, 1);
        // Comparing the complete text also shows that nothing else is printed.
        EXPECT_EQ(result.err, usage);
    }
    // The relative name is resolved against the working directory, and the message shows the full
    // path.
    const auto missing = Run({"-r", "absent.conf", "-vv"});
    EXPECT_EQ(missing.exit_status, 1);
    EXPECT_NE(missing.err.find("Config...... file \"" + dir_.path() + "/absent.conf\" could not be opened.\n"),
              std::string::npos)
        << missing.err;
}

TEST_F(PrewarmCommandLine, TextsComeFromTheProxysCatalogue) {
    const std::string catalogs = rez_test::EnterPrivateCatalogRoot();
    std::string set = "1 {\n";
    // A message is found by its place in the list, so the unused ones need an entry too. Leaving
    // one out would shift all that follow.
    for (int number = 1; number <= 955; ++number) {
        std::string text = "unused";
        // The catalogue source gets a backslash and an n, which become the line end expected in
        // the output below.
        if (number >= 938 && number <= 941) text = "Aufruf " + std::to_string(number) + "\\n";
        if (number == 942) text = "Zusammenfassung";
        set += "\"" + text + "\",\n";
    }
    set += "}\n";
    for (const char *locale : {"root", "en_US"}) rez_test::WriteCatalogBundle(catalogs, "kovproxy", locale, set);
    rez_test::ChildOptions options;
    options.extra_environment = {"LANG=en_US.UTF-8", "LC_ALL=en_US.UTF-8"};
    const auto usage = rez_test::RunChild({PREWARM_BINARY, "-x"}, options);
    EXPECT_EQ(usage.exit_status, 1);
    EXPECT_EQ(usage.err, "Aufruf 938\nAufruf 939\nAufruf 940\nAufruf 941\n");

    const std::string root = dir_.File("root");
    ASSERT_EQ(system(("mkdir -p " + root + "/pub/en_US/reports").c_str()), 0);
    const std::string conf = dir_.File("k.conf");
    // ServerRoot is read before the missing file ends the start, so the report page exists and
    // carries the title from the catalogue.
    rez_test::WriteWholeFile(conf, "ServerRoot " + root + "\nConfigFile " + dir_.File("absent.conf") + "\n");
    EXPECT_EQ(rez_test::RunChild({PREWARM_BINARY, "-r", conf}, options).exit_status, 1);
    EXPECT_NE(rez_test::ReadWholeFile(root + "/pub/en_US/reports/prewarm.html").find("<title>Zusammenfassung</title>"),
              std::string::npos);
}

TEST_F(PrewarmCommandLine, ANegativeRepeatCountRunsForEver) {
    const std::string root = dir_.File("root");
    ASSERT_EQ(system(("mkdir -p " + root + "/pub/en_US/reports").c_str()), 0);
    const std::string conf = dir_.File("k.conf");
    rez_test::WriteWholeFile(conf, "ServerRoot " + root + "\nUpdateProxy 127.0.0.1:9\nCATraceLog " +
                                       dir_.File("trace.log") + "\n");
    // The locale is set here because the page is looked for under en_US.
    rez_test::ChildOptions options;
    options.extra_environment = {"LANG=en_US.UTF-8", "LC_ALL=en_US.UTF-8"};
    // A run without end can only be shown by cutting it off, so this limit is also how long the
    // test takes.
    options.timeout_ms = 15000;
    const auto result = rez_test::RunChild({PREWARM_BINARY, "-r", conf, "-rp", "-5"}, options);
    EXPECT_TRUE(result.timed_out);
    EXPECT_NE(rez_test::ReadWholeFile(dir_.File("trace.log")).find("Starting.... Will run for ever!!\n"),
              std::string::npos);
    // Killed, never ended: the placeholder stays.
    EXPECT_NE(rez_test::ReadWholeFile(root + "/pub/en_US/reports/prewarm.html").find("no data is available"),
              std::string::npos);
}

TEST_F(PrewarmCommandLine, AFailedStartLeavesThePlaceholder) {
    const std::string root = dir_.File("root");
    ASSERT_EQ(system(("mkdir -p " + root + "/pub/en_US/reports").c_str()), 0);
    const std::string conf = dir_.File("k.conf");
    // The configuration itself is readable and only the file it refers to is absent, so the start
    // fails after the report's place is known.
    rez_test::WriteWholeFile(conf, "ServerRoot " + root + "\nConfigFile " + dir_.File("absent.conf") + "\n");
    std::vector<std::string> argv = {PREWARM_BINARY, "-r", conf};
    rez_test::ChildOptions options;
    options.extra_environment = {"LANG=en_US.UTF-8", "LC_ALL=en_US.UTF-8"};
    const auto result = rez_test::RunChild(argv, options);
    EXPECT_EQ(result.exit_status, 1);
    const std::string page = root + "/pub/en_US/reports/prewarm.html";
    // The placeholder is written before the run, so a failed start leaves a readable page and no
    // temporary file.
    EXPECT_NE(rez_test::ReadWholeFile(page).find("no data is available at this time"), std::string::npos);
    struct stat status {};
    EXPECT_NE(::stat((page + ".tmp").c_str(), &status), 0);
}

TEST_F(PrewarmCommandLine, NumClientsOverAHundredRunsAHundredWorkers) {
    const std::string conf = dir_.File("k.conf");
    // There is nothing to load, so the run ends by itself with success once the workers have
    // started.
    rez_test::WriteWholeFile(conf, "CATraceLog " + dir_.File("trace.log") + "\nErrorLog " + dir_.File("logs-error") +
                                       "\nUpdateProxy 127.0.0.1:9\nNumClients 500\n");
    const auto result = Run({"-r", conf});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    const std::string trace = rez_test::ReadWholeFile(dir_.File("trace.log"));
    // The traced numbers must reach 100 and go no further, which shows the limit on the threads
    // started and not just in the warning.
    EXPECT_NE(trace.find("Starting.... client thread #100.\n"), std::string::npos);
    EXPECT_EQ(trace.find("Starting.... client thread #101.\n"), std::string::npos);
    // Equality with the whole file means the warning is written once and is the only error.
    EXPECT_EQ(rez_test::ReadWholeFile(dir_.File("cacheAgent-errors")),
              "NumClients too large.  Downgraded number of cache refresh clients to 100.\n");
}

}  // namespace
