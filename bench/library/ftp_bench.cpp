// The FTP gateway through proxyhost against squid's FTP gateway and curl
// talking FTP itself, all to one vsftpd in the same run: a 1 MiB file and
// the listing page of a 50,000-entry directory, one curl per request, time
// per request. Needs root (a private network namespace).

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "peers/announcing_process.h"
#include "peers/daemons.h"
#include "peers/ftp_server.h"
#include "peers/private_network.h"
#include "process/child_run.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"

namespace {

// Times single FTP downloads by starting one curl process per iteration, either straight to the
// FTP server or through one of two proxies. The benchmarks share one Peers object, built at first
// use, which enters a private network, lays out the served tree and starts the three servers. run
// checks the setup's failure text, builds the curl command line, and judges a reply by the status
// code and size that curl prints. The sizes add up to the reported bytes.
constexpr int kEntries = 50000;

// When the private network cannot be entered, the three process pointers stay null, so failure
// must be read before they are used. dir is declared ahead of the processes and is therefore
// destroyed after them, which keeps their files in place until they are gone.
struct Peers {
    std::string failure;
    rez_test::TempDir dir;
    std::unique_ptr<peers::VsftpdServer> vsftpd;
    std::unique_ptr<peers::SquidProxy> squid;
    std::unique_ptr<peers::AnnouncingProcess> host;
    Peers() {
        failure = peers::EnterPrivateNetwork();
        if (!failure.empty()) return;
        ::chmod(dir.path().c_str(), 0755);
        // Parents come before their children, since mkdir makes one level at a time.
        for (const char *name : {"root", "root/pub", "root/many", "vsftpd", "squid"}) ::mkdir(dir.File(name).c_str(), 0755);
        rez_test::WriteWholeFile(dir.File("root/pub/big.bin"), std::string(1 << 20, 'b'));
        for (int i = 0; i < kEntries; ++i)
            rez_test::WriteWholeFile(dir.File("root/many/entry-" + std::to_string(i) + ".dat"), "");
        vsftpd = std::make_unique<peers::VsftpdServer>(dir.File("vsftpd"), dir.File("root"), "127.0.0.2");
        squid = std::make_unique<peers::SquidProxy>(dir.File("squid"), "127.0.0.3");
        rez_test::WriteWholeFile(dir.File("lib.conf"), "Set ftp-home-base 0\n");
        host = std::make_unique<peers::AnnouncingProcess>(
            std::vector<std::string>{PROXYHOST_BINARY, "--listen", "127.0.0.1:0", "--threads", "4", "--lib-conf",
                                     dir.File("lib.conf")},
            dir.File("host-out.txt"), "listening 127.0.0.1:");
        if (!vsftpd->running() || !squid->running() || host->port() == 0) failure = "the peers did not start";
    }
};

// Stopped when the program ends, so that no peer outlives the run.
Peers &peers_once() {
    static Peers shared;
    return shared;
}

enum class Client { ProxyHost, Squid, Direct };

void run(benchmark::State &state, Client client, const std::string &path) {
    Peers &peers = peers_once();
    if (!peers.failure.empty()) {
        state.SkipWithError(peers.failure.c_str());
        return;
    }
    // The body goes to /dev/null and -w writes to standard output, so result.out holds just the
    // code and the size, such as "200 1048576" for the big file through a proxy.
    std::vector<std::string> argv = {"curl", "-s", "-S", "-o", "/dev/null", "-w", "%{http_code} %{size_download}"};
    if (client == Client::ProxyHost) argv.insert(argv.end(), {"-x", "127.0.0.1:" + std::to_string(peers.host->port())});
    if (client == Client::Squid) argv.insert(argv.end(), {"-x", "127.0.0.3:" + std::to_string(peers.squid->port())});
    argv.push_back(peers.vsftpd->Url(path));
    rez_test::ChildOptions options;
    options.timeout_ms = 120000;
    size_t bytes = 0;
    for (auto _ : state) {
        const rez_test::ChildResult result = rez_test::RunChild(argv, options);
        // Through a proxy curl speaks HTTP and reports 200; on a direct FTP transfer the last
        // server reply is 226. Both prefixes are four characters long with their space, so
        // substr(4) below starts at the size.
        const std::string good = client == Client::Direct ? "226 " : "200 ";
        if (result.exit_status != 0 || result.out.rfind(good, 0) != 0) {
            state.SkipWithError(("the request failed: " + result.out + " " + result.err).c_str());
            return;
        }
        bytes += std::stoul(result.out.substr(4));
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_Retr1MiBProxyHost(benchmark::State &state) { run(state, Client::ProxyHost, "/pub/big.bin"); }
void BM_Retr1MiBSquid(benchmark::State &state) { run(state, Client::Squid, "/pub/big.bin"); }
void BM_Retr1MiBCurlDirect(benchmark::State &state) { run(state, Client::Direct, "/pub/big.bin"); }
void BM_Listing50kProxyHost(benchmark::State &state) { run(state, Client::ProxyHost, "/many/"); }
void BM_Listing50kSquid(benchmark::State &state) { run(state, Client::Squid, "/many/"); }
// Real time is the measure because the transfer happens in other processes, whose work this
// process's CPU clock does not count.
BENCHMARK(BM_Retr1MiBProxyHost)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Retr1MiBSquid)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Retr1MiBCurlDirect)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Listing50kProxyHost)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Listing50kSquid)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
