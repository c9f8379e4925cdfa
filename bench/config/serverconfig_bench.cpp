// serverconfig per request on a 5,000-line chain of 20 includes, run
// directly with the CGI environment, against its floors: sed rewriting the
// Port line of the same chain, and cat of the page already rendered.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "browser_run.h"
#include "cgi_site.h"
#include "process/child_run.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"

namespace {

// Times a CGI program that is started once per request, on a configuration of about 5,000 lines
// spread over a chosen number of files. SharedChain() keeps one Chain for each include count, and
// its constructor also renders a page that serves as the lower bound for reading. Run() starts a
// child per iteration in the environment from Options(). The chains are shared and not reset: the
// sed benchmark edits the 20-include chain in place, and whatever uses that chain afterwards sees
// the edited files. BM_WrkLighttpd copies the chain into a site of its own and measures requests
// through a real server.
struct Chain {
    rez_test::TempDir scratch;
    std::string main_file;
    std::vector<std::string> files;
    std::string rendered;

    explicit Chain(int includes) {
        serverconfig_test::CatalogRoot();
        main_file = scratch.File("kovproxy.conf");
        std::string text = "Port 80\nHostName bench\nAccessLogExcludeUrl /a/*\nNoLog 10.0.0.1\n";
        // The total stays near 5,000 however it is split: 20 includes give 238 lines a file, 5
        // give 833, and 0 puts all 5000 in the main file. The division is by includes + 1, so 0 is
        // a valid count.
        const int per_file = 5000 / (includes + 1);
        for (int n = 0; n < per_file; ++n) text += "Pass /main" + std::to_string(n) + "/* /d/*\n";
        for (int file = 0; file < includes; ++file) {
            const std::string name = scratch.File("inc" + std::to_string(file) + ".conf");
            std::string body;
            // Map, Fail and AccessLogExcludeUrl lines take turns. Numbers stay distinct between
            // files while per_file is below 1000: with 5 includes the last is 4 * 1000 + 832 =
            // 4832.
            for (int n = 0; n < per_file; ++n)
                body += (n % 3 == 0 ? "Map /m" : n % 3 == 1 ? "Fail /f" : "AccessLogExcludeUrl /x") +
                        std::to_string(file * 1000 + n) + (n % 3 == 2 ? "\n" : "/* /t/*\n");
            rez_test::WriteWholeFile(name, body);
            files.push_back(name);
            text += "Include " + name + "\n";
        }
        rez_test::WriteWholeFile(main_file, text);
        // The main file goes in last, after its includes; sed is given the whole list, while
        // BM_WrkLighttpd skips this entry.
        files.push_back(main_file);
        rendered = scratch.File("rendered.html");
        // Needs main_file set and written, because Options() puts its path into RULE_FILE and the
        // program reads it at once.
        rez_test::ChildOptions options = Options("GET", "/MPFRULE");
        options.output_path = rendered;
        rez_test::RunChild({SERVERCONFIG_BINARY}, options);
    }

    // Builds a complete request: the page goes into PATH_INFO, and the body, if there is one,
    // comes from the input file with its size given as text. Output is dropped unless the caller
    // changes output_path.
    rez_test::ChildOptions Options(const char *method, const char *page, const std::string &input = "/dev/null",
                                   const std::string &length = "0") const {
        rez_test::ChildOptions options;
        options.environment = std::vector<std::string>{
            "PACKAGE_TYPE=0", "SERVER_ROOT=" + scratch.path(), std::string("REQUEST_METHOD=") + method,
            std::string("PATH_INFO=") + page, "RULE_FILE=" + main_file, "CONTENT_LENGTH=" + length};
        options.input_path = input;
        options.output_path = "/dev/null";
        options.timeout_ms = 60000;
        return options;
    }
};

Chain &SharedChain(int includes) {
    static std::map<int, std::unique_ptr<Chain>> chains;
    // Looking up a new count inserts an empty pointer, which the next line fills through the
    // reference; a copy would leave the map empty. Holding pointers also means a Chain is never
    // moved, so references handed out stay valid as the map grows.
    auto &chain = chains[includes];
    if (!chain) chain = std::make_unique<Chain>(includes);
    return *chain;
}

void Run(benchmark::State &state, const std::vector<std::string> &argv, const rez_test::ChildOptions &options) {
    for (auto _ : state) {
        // Starting the process is part of the measured time, for the program as for sed and cat.
        const rez_test::ChildResult result = rez_test::RunChild(argv, options);
        if (result.exit_status != 0) state.SkipWithError("the program failed");
    }
}

void BM_GetMpfrule(benchmark::State &state) {
    Chain &chain = SharedChain(static_cast<int>(state.range(0)));
    Run(state, {SERVERCONFIG_BINARY}, chain.Options("GET", "/MPFRULE"));
}
// The arguments are include counts, so the three results show what opening more files costs for
// the same number of lines.
BENCHMARK(BM_GetMpfrule)->Arg(20)->Arg(5)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetAccconf(benchmark::State &state) {
    Chain &chain = SharedChain(20);
    Run(state, {SERVERCONFIG_BINARY}, chain.Options("GET", "/ACCCONF"));
}
BENCHMARK(BM_GetAccconf)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PostBasicPort(benchmark::State &state) {
    Chain &chain = SharedChain(static_cast<int>(state.range(0)));
    const std::string body = chain.scratch.File("post-body");
    rez_test::WriteWholeFile(body, "PORT=8080");
    // "9" is the length of PORT=8080 in bytes and must change together with the body above.
    Run(state, {SERVERCONFIG_BINARY}, chain.Options("POST", "/BASIC", body, "9"));
}
BENCHMARK(BM_PostBasicPort)->Arg(20)->Arg(5)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SedPortFloor(benchmark::State &state) {
    Chain &chain = SharedChain(20);
    // Only the main file has a Port line in this chain, but sed -i writes each of the 21 files
    // anew.
    std::vector<std::string> argv = {"sed", "-i", "s/^Port .*/Port 8080/"};
    argv.insert(argv.end(), chain.files.begin(), chain.files.end());
    rez_test::ChildOptions options;
    options.output_path = "/dev/null";
    Run(state, argv, options);
}
// Wall time, because the benchmark process itself mostly waits for its child.
BENCHMARK(BM_SedPortFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CatRenderedFloor(benchmark::State &state) {
    Chain &chain = SharedChain(20);
    rez_test::ChildOptions options;
    options.output_path = "/dev/null";
    Run(state, {"cat", chain.rendered}, options);
}
BENCHMARK(BM_CatRenderedFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace


namespace {

// lighttpd with serverconfig, as the tests run it, for wrk.
struct BenchSite : serverconfig_test::CgiSite {
    // Lets the fixture be created without a test runner; the benchmark calls SetUp and TearDown by
    // hand.
    void TestBody() override {}
    using CgiSite::ConfPath;
    using CgiSite::Scratch;
    using CgiSite::SetUp;
    using CgiSite::Start;
    using CgiSite::TearDown;
    using CgiSite::Url;
    using CgiSite::WriteConf;
};


void BM_WrkLighttpd(benchmark::State &state) {
    Chain &chain = SharedChain(20);
    BenchSite site;
    site.SetUp();
    site.WriteConf(rez_test::ReadWholeFile(chain.main_file));
    // Only the last part of the path is kept, so .../inc3.conf is stored as inc3.conf in the
    // site's configuration directory. The main file was already written by WriteConf.
    for (const std::string &file : chain.files)
        if (file != chain.main_file) rez_test::WriteWholeFile(site.ConfPath(file.substr(file.rfind('/') + 1)), rez_test::ReadWholeFile(file));
    // the copy's includes name the chain's own files, which stay where they are
    site.Start();
    // This page was rendered when the chain was built, by running the program directly, and is
    // served here as a plain file.
    rez_test::WriteWholeFile(site.Scratch() + "/docs/mpfrule.html", rez_test::ReadWholeFile(chain.rendered));
    // Argument 0 goes through the program and 1 to the file; for the latter the address is cut
    // before /cgi-bin and the file name is added.
    const std::string url = state.range(0) == 0 ? site.Url("/MPFRULE")
                                                : site.Url("").substr(0, site.Url("").find("/cgi-bin")) + "/mpfrule.html";
    for (auto _ : state) state.counters["requests_per_s"] = serverconfig_test::WrkRequestsPerSecond(url);
    site.TearDown();
}
BENCHMARK(BM_WrkLighttpd)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
