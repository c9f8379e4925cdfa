// The price of a server's output filters: a 1 KiB page with 10 message
// references and 3 event includes, served through a Messages filter and the
// include pass, against the same reply served unfiltered (the filtered text
// stored as a file, on a second server of the same rez that has no filters).
// Two rows in between split the cost: the original page on the server without
// filters (includes only), and the stored text on the server with filters
// (its pattern does not match: a pass that finds nothing to do).
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <string>

#include "process/child_run.h"
#include "process/loopback_port.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"
#include "web_peers.h"

namespace {

std::string Page() {
    std::string page = "<html><head><title>@1</title></head><body>\n<h1>@2</h1>\n";
    for (int i = 3; i <= 10; ++i) {
        page += "<p>@" + std::to_string(i) + ": " + std::string(50, 'x') + "</p>\n";
        if (i % 3 == 0) page += "<div><!--#exec cgi=\"event://part/p" + std::to_string(i) + "\"--></div>\n";
    }
    page += "</body></html>\n";
    while (page.size() < 1024) page.insert(page.size() - 15, " ");
    return page;
}

struct Peers {
    rez_test::TempDir directory;
    int filtered_port = 0;
    int plain_port = 0;
    web_bench::Peer rez;
    std::string expanded;
    bool ready = false;

    Peers() {
        const std::string pages = directory.File("pages");
        mkdir(pages.c_str(), 0755);
        rez_test::WriteWholeFile(pages + "/page.html", Page());
        filtered_port = rez_test::FreeLoopbackPort();
        plain_port = rez_test::FreeLoopbackPort();
        std::string catalogue = "<messages>";
        for (int i = 1; i <= 10; ++i)
            catalogue += "<AUTO" + std::to_string(i) + ">message " + std::to_string(i) + "</AUTO" + std::to_string(i) + ">";
        catalogue += "</messages>";
        rez = web_bench::StartRez(directory, "var m = new Messages();\nm.loadText('" + catalogue +
                                                 "');\nfunction part(s, a) { return '<b>part ' + a + '</b>'; }\n"
                                                 "var f = new WebServer();\nf.map('/', '" + pages +
                                                 "');\nf.onLoad('page\\\\.html$', m);\nf.listen('part', part);\n"
                                                 "f.startListening(" + std::to_string(filtered_port) +
                                                 ");\nvar p = new WebServer();\np.map('/', '" + pages +
                                                 "');\np.listen('part', part);\np.startListening(" +
                                                 std::to_string(plain_port) + ");\n");
        if (rez.pid() <= 0 || !web_bench::Listening(filtered_port) || !web_bench::Listening(plain_port)) return;
        const rez_test::ChildResult got = rez_test::RunChild(
            {"curl", "-s", "--max-time", "60", Url(filtered_port, "/page.html")});
        expanded = got.out;
        rez_test::WriteWholeFile(pages + "/expanded.html", expanded);
        ready = got.exit_status == 0 && expanded.find("message 10") != std::string::npos &&
                expanded.find("part p9") != std::string::npos && expanded.find('@') == std::string::npos;
    }
    static std::string Url(int port, const std::string& path) {
        return "http://" + web_bench::ServerAddress() + ":" + std::to_string(port) + path;
    }
};

Peers& Shared() {
    static Peers peers;
    return peers;
}

void BM_Page(benchmark::State& state, bool filters, const char* path) {
    Peers& peers = Shared();
    if (!peers.ready) {
        state.SkipWithError("rez did not serve the filtered page");
        return;
    }
    web_bench::Wrk(state, {"-t4", "-c64", "-d10s", "-H", "Connection: close"},
                   Peers::Url(filters ? peers.filtered_port : peers.plain_port, path), peers.rez.pid());
    state.counters["reply_bytes"] = static_cast<double>(peers.expanded.size());
}

BENCHMARK_CAPTURE(BM_Page, filtered, true, "/page.html")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Page, unfiltered, false, "/expanded.html")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Page, includes_only, false, "/page.html")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Page, no_match_on_filtered_server, true, "/expanded.html")
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
