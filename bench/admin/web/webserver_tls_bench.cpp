// rez's secure ports against nginx-light with the same RSA-2048 key and
// certificate (a PKCS#12 key ring for rez, its PEM halves for nginx), on the
// same 1 KiB page in one run: openssl s_time -new (a full handshake for each
// connection) and wrk over https with one request per connection.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <string>

#include "process/child_run.h"
#include "process/loopback_port.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"
#include "web_peers.h"

namespace {

// Compares the cost of secure connections on two servers that present the same certificate. The
// constructor makes the page, then the key and certificate, then the key ring from those two, and
// only then starts the servers, because each start-up script names files that must already exist.
// Both benchmarks reach the servers through Shared(), which builds them on first use, and both
// check ready before they ask for a port or a pid. BM_Handshakes reports connections alone, while
// BM_Https adds the fetching of the page.
struct Peers : web_bench::RezAndNginx {
    Peers() {
        const std::string pages = web_bench::OneKilobytePages(directory);
        const std::string key = directory.File("key.pem"), cert = directory.File("cert.pem"),
                          ring = directory.File("ring.p12");
        // Two minutes, because the search for RSA primes takes a varying time on a busy machine.
        rez_test::ChildOptions slow;
        slow.timeout_ms = 120000;
        // The || keeps the order: the PKCS#12 export runs only once the key and certificate were
        // written. -nodes leaves the key without a passphrase, so neither the export nor nginx has
        // to ask for one. If either command fails, the constructor returns before any server is
        // started or ready is set.
        if (rez_test::RunChild({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                                "/CN=" + web_bench::ServerAddress(), "-keyout", key, "-out", cert, "-days", "2"},
                               slow)
                    .exit_status != 0 ||
            rez_test::RunChild({"openssl", "pkcs12", "-export", "-name", "bench", "-in", cert, "-inkey", key,
                                "-passout", "pass:bench", "-out", ring},
                               slow)
                    .exit_status != 0)
            return;
        rez_port = rez_test::FreeLoopbackPort();
        nginx_port = rez_test::FreeLoopbackPort();
        const std::string temp = directory.File("tmp");
        mkdir(temp.c_str(), 0700);
        // Both 'bench' arguments match what the export above was given, where the entry name and
        // the password are the same word; change them together. enableSSL comes before
        // startListeningSSL, and its result is printed to rez's output. LD_LIBRARY_PATH lets the
        // process find shared libraries in TROKIT_DIR.
        rez = web_bench::StartRez(directory,
                                  "var w = new WebServer();\nw.map('/', '" + pages + "');\nConsole.print('ssl ' + w.enableSSL('" +
                                      ring + "', 'bench', 'bench') + '\\n');\nw.startListeningSSL(" +
                                      std::to_string(rez_port) + ");\n",
                                  {"TMPDIR=" + temp, std::string("LD_LIBRARY_PATH=") + TROKIT_DIR});
        nginx = web_bench::StartNginx(directory, " server {\n  listen " + web_bench::ServerAddress() + ":" +
                                                     std::to_string(nginx_port) + " ssl;\n  ssl_certificate " + cert +
                                                     ";\n  ssl_certificate_key " + key +
                                                     // nginx 1.22 leaves TLS 1.3 out unless told
                                                     ";\n  ssl_protocols TLSv1.2 TLSv1.3;\n  root " + pages +
                                                     ";\n }\n");
        ready = rez.pid() > 0 && web_bench::Listening(rez_port) && web_bench::Listening(nginx_port);
    }
};

Peers& Shared() {
    static Peers peers;
    return peers;
}

// Calls Shared(), so a first call from here would start the servers; the benchmarks test ready
// beforehand.
int PortOf(bool rez) { return rez ? Shared().rez_port : Shared().nginx_port; }

void BM_Handshakes(benchmark::State& state, bool rez) {
    if (!Shared().ready) {
        state.SkipWithError("peers did not start");
        return;
    }
    double rate = 0;
    // Keeps the rate of the last iteration, which is the only one with Iterations(1).
    for (auto _ : state) rate = web_bench::HandshakesPerSecond(PortOf(rez), "/1k.html", 10);
    state.counters["handshakes_per_s"] = rate;
    // A rate of 0 is turned into an error, so that a server that refused the connections is not
    // reported as a very slow one.
    if (rate == 0) state.SkipWithError("s_time made no connection");
}

void BM_Https(benchmark::State& state, bool rez) {
    if (!Shared().ready) {
        state.SkipWithError("peers did not start");
        return;
    }
    // 64 connections over four threads are 16 each. Connection: close makes each request set up
    // TCP and TLS anew, so the handshake weighs heavily beside a 1 KiB page.
    web_bench::Wrk(state, {"-t4", "-c64", "-d10s", "-H", "Connection: close"},
                   "https://" + web_bench::ServerAddress() + ":" + std::to_string(PortOf(rez)) + "/1k.html",
                   rez ? Shared().rez.pid() : Shared().nginx.pid());
}

BENCHMARK_CAPTURE(BM_Handshakes, rez, true)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Handshakes, nginx, false)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Https, rez_html_1k, true)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Https, nginx_html_1k, false)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
