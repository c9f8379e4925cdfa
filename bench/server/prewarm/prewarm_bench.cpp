// prewarm against wget through the same squid, on the same generated site
// (2,000 pages, 4,000 images): wall time, requests per URL in squid's access
// log and prewarm's peak RSS; and the request rate under "-rps 50". Needs
// root (a private network namespace, where ports 3128 and 8080 are free).

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "peers/daemons.h"
#include "peers/private_network.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"
#include "squid/squid_proxy.h"

namespace {

// Two images go with each page, so together with the index a full crawl covers 1 + 2000 + 4000 =
// 6001 URLs. The first benchmark to run builds the site and starts nginx and squid, and the others
// reuse them. Each then clears squid's log, runs a crawler as a child process and takes its
// request counts from that log.
constexpr int kPages = 2000;
constexpr int kRateImages = 300;

struct Site {
    rez_test::TempDir dir;
    std::unique_ptr<peers::NginxOrigin> nginx;
    std::unique_ptr<rez_test::SquidProxy> squid;
    // Empty when the site is ready. The benchmarks test it first, because nginx and squid may be
    // null otherwise.
    std::string failure;
};

Site *SharedSite() {
    // Built once, on first use. A failure is kept as well, so later benchmarks are skipped for the
    // same reason without a new attempt.
    static Site *site = [] {
        auto *s = new Site;
        // Has to come before the servers start, as they bind the fixed ports 8080 and 3128 inside
        // the private network.
        s->failure = peers::EnterPrivateNetwork();
        if (!s->failure.empty()) return s;
        ::chmod(s->dir.path().c_str(), 0755);
        const std::string root = s->dir.File("site");
        ::mkdir(root.c_str(), 0755);
        ::mkdir(s->dir.File("nginx").c_str(), 0755);
        ::mkdir(s->dir.File("squid").c_str(), 0755);
        std::string index = "<html><body>\n";
        for (int page = 0; page < kPages; ++page) {
            const std::string name = "p" + std::to_string(page) + ".html";
            index += "<a href=\"" + name + "\">page " + std::to_string(page) + "</a>\n";
            std::string body = "<html><body><h1>page</h1>";
            // Page 3 gets i6 and i7, and page 1999 gets i3998 and i3999, so no two of these pages
            // share an image.
            for (int image = 2 * page; image < 2 * page + 2; ++image) {
                body += "<img src=\"i" + std::to_string(image) + ".gif\">";
                rez_test::WriteWholeFile(root + "/i" + std::to_string(image) + ".gif", "GIF89a" + std::string(400, 'g'));
            }
            rez_test::WriteWholeFile(root + "/" + name, body + std::string(2000, ' ') + "</body></html>");
        }
        rez_test::WriteWholeFile(root + "/index.html", index + "</body></html>");
        std::string rate = "<html>";
        // Reuses the images written for pages 0 to 149, so kRateImages must not exceed twice
        // kPages.
        for (int image = 0; image < kRateImages; ++image) rate += "<img src=\"i" + std::to_string(image) + ".gif\">";
        rez_test::WriteWholeFile(root + "/rate.html", rate + "</html>");
        s->nginx = std::make_unique<peers::NginxOrigin>(s->dir.File("nginx"), root, "127.0.0.1", 8080,
                                                        "    types { text/html html; image/gif gif; }\n");
        // The host entry lets squid resolve site.test to the nginx on the loopback address.
        s->squid = std::make_unique<rez_test::SquidProxy>(s->dir.File("squid"), 3128,
                                                          std::vector<std::string>{"127.0.0.1 site.test"});
        if (!s->nginx->running() || !s->squid->running()) s->failure = "nginx or squid did not start";
        return s;
    }();
    return site;
}

struct Outcome {
    double seconds = 0;
    long peak_rss_kb = 0;
    int exit_status = -1;
};

// Runs the command as a child with its output going to a file, and measures from before the fork
// until the child has been reaped.
Outcome RunTimed(const std::vector<std::string> &argv, const std::string &output) {
    Outcome outcome;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        std::vector<char *> args;
        for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
        // execvp needs the null at the end. If the program cannot be started the child leaves with
        // 127, which the caller sees as the exit status.
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    // wait4 gives the usage of this child instead of a total over earlier ones, so each run has
    // its own peak.
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    outcome.peak_rss_kb = usage.ru_maxrss;
    // A child ended by a signal has no exit code and is reported as -1.
    outcome.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

void ReportLog(benchmark::State &state, const std::vector<rez_test::SquidLogEntry> &log) {
    std::map<std::string, int> counts;
    for (const auto &entry : log) ++counts[entry.url];
    int most = 0;
    for (const auto &[url, count] : counts) most = std::max(most, count);
    state.counters["urls"] = static_cast<double>(counts.size());
    state.counters["requests"] = static_cast<double>(log.size());
    // 1 here means that no URL was requested twice.
    state.counters["max_requests_per_url"] = most;
    double first = 0, last = 0;
    for (const auto &entry : log) {
        // Zero stands for "not set yet". The log need not be in time order, so both ends are
        // searched for.
        if (first == 0 || entry.time < first) first = entry.time;
        last = std::max(last, entry.time);
    }
    // From the first answer to the last, without start-up and shut-down.
    state.counters["busy_s"] = last - first;
}

std::string WriteConf(Site *site, const std::string &start, int clients) {
    const std::string conf = site->dir.File("bench.conf");
    rez_test::WriteWholeFile(conf, "Hostname 127.0.0.1\nPort 3128\nLoadURL http://site.test:8080/" + start +
                                       "\nDelveDepth 1\nNumClients " + std::to_string(clients) + "\n");
    return conf;
}

// Called at the start of each iteration, so the log read after the loop covers the last run only.
void ClearLog(Site *site) { rez_test::WriteWholeFile(site->squid->access_log(), ""); }

void BM_PrewarmRefresh(benchmark::State &state) {
    Site *site = SharedSite();
    if (!site->failure.empty()) return state.SkipWithError(site->failure.c_str());
    const std::string conf = WriteConf(site, "index.html", 8);
    Outcome outcome;
    for (auto _ : state) {
        ClearLog(site);
        outcome = RunTimed({PREWARM_BINARY, "-r", conf}, site->dir.File("prewarm.out"));
        // The child's own measured time is reported, which leaves clearing the log out of the
        // result.
        state.SetIterationTime(outcome.seconds);
    }
    // 6001 entries are expected: the index, 2000 pages and 4000 images.
    ReportLog(state, site->squid->WaitForLog(1 + 3 * kPages));
    state.counters["peak_rss_kb"] = static_cast<double>(outcome.peak_rss_kb);
    if (outcome.exit_status != 0) state.SkipWithError("prewarm failed");
}
BENCHMARK(BM_PrewarmRefresh)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

void BM_WgetMirror(benchmark::State &state) {
    Site *site = SharedSite();
    if (!site->failure.empty()) return state.SkipWithError(site->failure.c_str());
    Outcome outcome;
    for (auto _ : state) {
        ClearLog(site);
        // --no-cache asks squid for fresh copies instead of cached ones, and --delete-after
        // removes the downloaded files. The proxy settings send the requests through squid, so
        // they appear in the same log as those of prewarm.
        outcome = RunTimed({"wget", "--mirror", "--no-cache", "--delete-after", "-q", "-e", "use_proxy=on", "-e",
                            "http_proxy=http://127.0.0.1:3128/", "-P", site->dir.File("wget"),
                            "http://site.test:8080/index.html"},
                           site->dir.File("wget.out"));
        state.SetIterationTime(outcome.seconds);
    }
    ReportLog(state, site->squid->WaitForLog(1 + 3 * kPages));
    state.counters["peak_rss_kb"] = static_cast<double>(outcome.peak_rss_kb);
}
BENCHMARK(BM_WgetMirror)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

void BM_PrewarmRate50(benchmark::State &state) {
    Site *site = SharedSite();
    if (!site->failure.empty()) return state.SkipWithError(site->failure.c_str());
    const std::string conf = WriteConf(site, "rate.html", 8);
    Outcome outcome;
    for (auto _ : state) {
        ClearLog(site);
        outcome = RunTimed({PREWARM_BINARY, "-r", conf, "-rps", "50"}, site->dir.File("prewarm-rate.out"));
        state.SetIterationTime(outcome.seconds);
    }
    // The page itself and its 300 images.
    auto log = site->squid->WaitForLog(1 + kRateImages);
    // The window below moves forward only and needs ascending times.
    std::sort(log.begin(), log.end(), [](const auto &a, const auto &b) { return a.time < b.time; });
    ReportLog(state, log);
    if (log.size() < 2) return;
    // The busiest second, and the mean rate over the run.
    int busiest = 0;
    // For each first entry, last moves on to the first one at least a second later and never goes
    // back. With times 0.0, 0.5, 0.9 and 1.2 the window starting at 0.0 holds three entries, and
    // so does the one starting at 0.5.
    for (std::size_t first = 0, last = 0; first < log.size(); ++first) {
        while (last < log.size() && log[last].time - log[first].time < 1.0) ++last;
        busiest = std::max(busiest, static_cast<int>(last - first));
    }
    state.counters["busiest_second"] = busiest;
    // n requests span n - 1 gaps: 301 requests over 6 seconds make 50 per second.
    state.counters["mean_per_s"] = static_cast<double>(log.size() - 1) / (log.back().time - log.front().time);
}
BENCHMARK(BM_PrewarmRate50)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
