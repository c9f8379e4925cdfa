// proxyconfig per request on a 5,000-line chain of 20 includes, run directly
// with the CGI environment, against cat of the page already rendered; and
// helppages through lighttpd against the same page served as a file (wrk).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "browser_run.h"
#include "cgi_site.h"
#include "process/child_run.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"

namespace {

// Times a CGI program that is started afresh for each request, next to cheaper ways of delivering
// a page. SharedChain() generates the configuration once and renders one page to disk while doing
// so. Run() then starts one child per iteration, in the environment that Options() builds, and the
// cat benchmark copies the rendered page to show the cost of a process and the output alone.
// BM_WrkHelppages uses none of this: it starts its own lighttpd site, saves the help page as a
// plain file and loads either the program or the file.
constexpr int kIncludes = 20;

struct Chain {
    rez_test::TempDir scratch;
    std::string main_file;
    std::string rendered;
    std::string detail_body;

    Chain() {
        serverconfig_test::CatalogRoot();
        main_file = scratch.File("kovproxy.conf");
        // The module section is more than padding: its EarName /apps/a.ear is the application that
        // the POST body below names.
        std::string text = "Port 80\nFilterCyberPatrolList CyberYES\nFilterCyberPatrolRuleMask 0x801\n"
                           "FilterActivePeriodOneFrom 8:30\nFilterAdditionalURL http://a/\n"
                           "<ModuleBegin> ApplicationProxy\n\t\tApprouterRetryInterval 60\n\t\t<Application> {\n"
                           "\t\tEarName /apps/a.ear\n\t\tEnable yes\n\t\t}\n<ModuleEnd>\n";
        // 5000 / 21 is 238. The 21 files thus hold 4998 generated lines, plus the opening
        // directives and the 20 Include lines.
        const int per_file = 5000 / (kIncludes + 1);
        for (int n = 0; n < per_file; ++n) text += "Pass /main" + std::to_string(n) + "/* /d/*\n";
        for (int file = 0; file < kIncludes; ++file) {
            const std::string name = scratch.File("inc" + std::to_string(file) + ".conf");
            std::string body;
            for (int n = 0; n < per_file; ++n)
                body += (n % 3 == 0 ? "Map /m" : n % 3 == 1 ? "Fail /f" : "FilterExceptionURL /x") +
                        std::to_string(file * 1000 + n) + (n % 3 == 2 ? "\n" : "/* /t/*\n");
            rez_test::WriteWholeFile(name, body);
            text += "Include " + name + "\n";
        }
        rez_test::WriteWholeFile(main_file, text);
        rendered = scratch.File("rendered.html");
        // Options() reads scratch and main_file, so it can be used in the constructor only from
        // here on, with the main file named and written. The output path is then changed, since
        // the default throws the page away.
        rez_test::ChildOptions options = Options("GET", "/CYBERPATROL");
        options.output_path = rendered;
        rez_test::RunChild({PROXYCONFIG_BINARY}, options);
        detail_body = scratch.File("detail-body");
        // %2Fapps%2Fa.ear decodes to /apps/a.ear, the EarName in the main file; the two must
        // agree.
        rez_test::WriteWholeFile(detail_body, "CURROW=1&APPEAR=%2Fapps%2Fa.ear&APPDIST=preloaded&CONROOT1=%2Fa");
    }

    // The defaults describe a request without a body: input from /dev/null and a length of 0. A
    // POST has to pass both a body file and its exact size.
    rez_test::ChildOptions Options(const char *method, const char *page, const std::string &input = "/dev/null",
                                   const std::string &length = "0") const {
        rez_test::ChildOptions options;
        options.environment = std::vector<std::string>{
            "PACKAGE_TYPE=3", "SERVER_ROOT=" + scratch.path(), std::string("REQUEST_METHOD=") + method,
            std::string("PATH_INFO=") + page, "RULE_FILE=" + main_file, "CONTENT_LENGTH=" + length};
        options.input_path = input;
        options.output_path = "/dev/null";
        options.timeout_ms = 60000;
        return options;
    }
};

// The first caller pays for building the chain, but does so while preparing its arguments, before
// the timed loop in Run() begins.
Chain &SharedChain() {
    static Chain chain;
    return chain;
}

void Run(benchmark::State &state, const std::vector<std::string> &argv, const rez_test::ChildOptions &options,
         int expected_status = 0) {
    for (auto _ : state) {
        const rez_test::ChildResult result = rez_test::RunChild(argv, options);
        if (result.exit_status != expected_status) state.SkipWithError("the program failed");
    }
}

void BM_GetCyberpatrol(benchmark::State &state) {
    Run(state, {PROXYCONFIG_BINARY}, SharedChain().Options("GET", "/CYBERPATROL"));
}
// The work happens in child processes, whose CPU time is not the benchmark's own, so wall time is
// what counts.
BENCHMARK(BM_GetCyberpatrol)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PostAppOffloadDetail(benchmark::State &state) {
    Chain &chain = SharedChain();
    // CONTENT_LENGTH is taken from the file, 63 bytes as it stands, so the body can be edited
    // without adjusting a number here.
    const std::string length = std::to_string(rez_test::ReadWholeFile(chain.detail_body).size());
    Run(state, {PROXYCONFIG_BINARY}, chain.Options("POST", "/APPOFFLOADDET", chain.detail_body, length));
}
BENCHMARK(BM_PostAppOffloadDetail)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CatRenderedFloor(benchmark::State &state) {
    rez_test::ChildOptions options;
    options.output_path = "/dev/null";
    Run(state, {"cat", SharedChain().rendered}, options);
}
BENCHMARK(BM_CatRenderedFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

// lighttpd with helppages, as its tests run it, for wrk.
struct HelpSite : serverconfig_test::CgiSite {
    HelpSite() : CgiSite("helppages", HELPPAGES_BINARY) {}
    // CgiSite is a test fixture; this empty body makes it possible to create one outside a test
    // runner. The using lines below open its members to the benchmark, which has to call SetUp and
    // TearDown itself.
    void TestBody() override {}
    using CgiSite::Scratch;
    using CgiSite::SetUp;
    using CgiSite::Start;
    using CgiSite::TearDown;
    using CgiSite::Url;
};


void BM_WrkHelppages(benchmark::State &state) {
    HelpSite site;
    site.SetUp();
    site.Start("4");
    rez_test::ChildOptions options;
    options.timeout_ms = 60000;
    // Fetched once through the program and stored under docs, so both arguments serve the same
    // page.
    const std::string page = rez_test::RunChild({"curl", "-sS", site.Url("/HLPPROXG")}, options).out;
    rez_test::WriteWholeFile(site.Scratch() + "/docs/hlpproxg.html", page);
    const std::string url = state.range(0) == 0 ? site.Url("/HLPPROXG")
                                                : site.Url("").substr(0, site.Url("").find("/cgi-bin")) + "/hlpproxg.html";
    for (auto _ : state) state.counters["requests_per_s"] = serverconfig_test::WrkRequestsPerSecond(url);
    site.TearDown();
}
BENCHMARK(BM_WrkHelppages)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
