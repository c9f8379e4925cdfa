// proxyhost: plays the proxy server around the web library for tests. It
// reads its options, starts the library, the worker pool and the clock, then
// accepts connections until SIGTERM.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "api_host.h"
#include "host.h"
#include "ftp_requests.h"
#include "lib_conf.h"
#include "ssl_listener.h"

namespace proxyhost {
namespace {

// Carries the stop request from the signal handler to the poll loop in run: the handler writes the
// second descriptor, the loop watches the first.
int stop_pipe[2] = {-1, -1};

// Does nothing but write one byte, because write is among the few calls allowed in a signal
// handler. The odd cast only discards the result.
void on_sigterm(int) {
    const char stop = 's';
    (void)!::write(stop_pipe[1], &stop, 1);
}

// An empty path means no log. A file that cannot be opened is reported but gives the same null, so
// the host starts without that log. Mode "ae" appends and keeps the descriptor out of programs
// started with exec.
std::FILE *open_log(const std::string &path) {
    if (path.empty()) return nullptr;
    std::FILE *file = std::fopen(path.c_str(), "ae");
    if (file == nullptr) std::fprintf(stderr, "proxyhost: open \"%s\": %s\n", path.c_str(), std::strerror(errno));
    return file;
}

// Carries the parsed options over into the library's configuration. Needs HTInitAll to have run,
// and comes before the hooks and the worker threads. A false result means the reason is a SOCKS
// file, the SSL setup or the --lib-conf file, and run then gives up.
bool configure(Host &host) {
    const Options &options = host.options;
    // Opened before anything else is configured, so that the steps below can already be traced.
    if (!options.trace_file.empty()) HTTraceLog_open(options.trace_file.c_str());
    for (const std::string &module : options.trace_modules) HTTrace_setByName(module.c_str(), 1);
    if (options.trace_level > 0) SetWWW_TraceFlag(options.trace_level);
    // Plug-in tracing: every module unless some are named.
    if (!options.library.empty() && options.trace_level > 0 && options.trace_modules.empty()) HTTrace_setAll(1);
    host.config = HTLibraryConfig_new();
    host.config->parse_output = options.parse ? 1 : 0;
    host.config->paranoia_checks = options.paranoia ? 1 : 0;
    host.config->connection_pooling = options.pooling ? 1 : 0;
    host.config->max_socket_per_server = options.pool_max;
    host.config->pooled_idle_limit = options.pool_idle;
    host.config->collector_interval = options.pool_collect;
    auto *chains = HTProxyChains_new();
    host.config->proxy_chains = chains;
    if (!options.proxy_default.empty()) proxychain_setDefaultProxy(nullptr, chains, HT_PROXYCHAIN_HTTP, options.proxy_default.c_str());
    for (const std::string &chain : options.proxy_chains) {
        const size_t space = chain.find(' ');
        proxychain_addDomains(nullptr, chains, HT_PROXYCHAIN_HTTP, chain.substr(0, space).c_str(), chain.substr(space + 1).c_str());
    }
    if (!options.no_proxy.empty()) proxychain_setNoProxyList(nullptr, chains, options.no_proxy.c_str());
    if (!options.round_robin.empty())
        proxychain_setRoundRobin(chains, options.round_robin.c_str(), options.fallback_proxy.c_str());
    // Set only when the option was given, which leaves the library's own value alone otherwise.
    // The cast fits because ParseOptions caps the number at 0x7fffffff.
    if (options.body_limit_given) host.config->request_body_limit = static_cast<int>(options.body_limit);
    if (options.paranoia) HTSocketTable_init(host.config, 4096, 1);
    if (!options.socks_conf.empty()) {
        std::FILE *file = std::fopen(options.socks_conf.c_str(), "re");
        if (file == nullptr) {
            std::fprintf(stderr, "proxyhost: open \"%s\": %s\n", options.socks_conf.c_str(), std::strerror(errno));
            return false;
        }
        Socks_loadConfiguration(file, host.config);
        std::fclose(file);
    }
    for (const auto &[from, to] : options.cookie_domains) HTRWC_AddDomainPatterns(from.c_str(), to.c_str());
    host.junction_cookies = HTList_new(nullptr);
    for (const std::string &name : options.junction_cookies)
        HTList_appendObject(host.junction_cookies, HTAlloc_strdup(name.c_str()), nullptr);
    if (!ConfigureSsl(host)) return false;
    for (const std::string &root : options.file_roots) HTFileRoot_add(root.c_str(), host.config);
    if (!options.document_root.empty()) HTFileRoot_add(options.document_root.c_str(), host.config);
    ApplyFtpOptions(options);
    // Runs after the settings made from the other options, so a line of this file works on a
    // configuration that already has them.
    if (!options.lib_conf.empty()) {
        const std::string why = LoadLibConf(options.lib_conf, host.config);
        if (!why.empty()) {
            std::fprintf(stderr, "proxyhost: %s: %s\n", options.lib_conf.c_str(), why.c_str());
            return false;
        }
    }
    host.access_log = open_log(options.access_log);
    host.error_log = open_log(options.error_log);
    host.event_log = open_log(options.event_log);
    return true;
}

// Every worker thread either serves or has stopped; false when none serves.
bool workers_started(int count) {
    // Running and failed threads are added up: of 4 asked for, 3 running and 1 failed is a
    // complete count and a success, 0 and 4 a complete count and a failure. After 60 seconds
    // without a full count a single running thread is enough.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        const int running = HTThreadPool_runningThreads();
        const int failed = HTThreadPool_failedThreads();
        if (running + failed >= count) return running > 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return HTThreadPool_runningThreads() > 0;
}

// Calls the library's timer hook about once a second, looking at the pointer anew on each pass.
// The stop flag is seen only after the sleep, so joining this thread can take up to a second.
void clock_thread(std::atomic<bool> *stop) {
    while (!stop->load()) {
        if (HTTimer_callback != nullptr) HTTimer_callback();
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

// Returns the listening socket, or null on failure, and puts the port really in use into port.
HTSocket *listen_on(const Options &options, int &port, HTThdGlobals *record) {
    struct sockaddr_in address = {};
    const std::string text = options.listen_address + ":" + std::to_string(options.listen_port);
    if (HTParseInet(&address, text.c_str(), record) != 0) return nullptr;
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(options.listen_port));
    HTSocket *listener = HTSocket_new(AF_INET, SOCK_STREAM, IPPROTO_TCP, options.listen_address.c_str(),
                                      options.listen_port, record);
    if (listener == nullptr) return nullptr;
    const int on = 1;
    // Must come before bind. It lets a new host take a port on which old connections still linger
    // in TIME_WAIT.
    HTSocket_setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on, record);
    if (HTSocket_bind(listener, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0 ||
        HTSocket_listen(listener, 1024) != 0) {
        // The error is read from the socket, so the message has to come before the close.
        std::fprintf(stderr, "proxyhost: listen on %s: %s\n", text.c_str(), std::strerror(listener->error));
        HTSOCKET_CLOSE(listener, record);
        return nullptr;
    }
    socklen_t length = sizeof address;
    // With port 0 the kernel picks a free one, and only the bound socket knows which.
    HTSocket_getsockname(listener, reinterpret_cast<struct sockaddr *>(&address), &length);
    port = ntohs(address.sin_port);
    return listener;
}

// Returns 2 for bad options and 1 when some part does not start. A host that got as far as
// accepting connections leaves through _exit after SIGTERM instead of returning.
int run(int argc, char **argv) {
    ParseResult parsed = ParseOptions(argc, argv);
    if (!parsed.options) {
        std::fprintf(stderr, "proxyhost: %s\n%s", parsed.error.c_str(), kUsage);
        return 2;
    }
    Host &host = TheHost();
    host.options = *parsed.options;
    // Made before the handler is installed, so the handler finds a valid descriptor.
    if (::pipe2(stop_pipe, O_CLOEXEC) != 0) return 1;
    struct sigaction action = {};
    action.sa_handler = on_sigterm;
    sigaction(SIGTERM, &action, nullptr);
    // Writing to a peer that has gone then fails with an error instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    HTMyStaticConfig.poll_threads = host.options.poll_threads;
    // Before the pool starts: its response queue exists only then.
    HTMyStaticConfig.connection_management = host.options.connection_management ? 1 : 0;
    std::snprintf(HTMyStaticConfig.service_user, sizeof HTMyStaticConfig.service_user, "%s", host.options.user.c_str());
    std::snprintf(HTMyStaticConfig.service_group, sizeof HTMyStaticConfig.service_group, "%s", host.options.group.c_str());
    if (!HTInitAll(0, 0)) {
        std::fprintf(stderr, "proxyhost: the web library did not start\n");
        return 1;
    }
    if (!configure(host)) return 1;
    InstallHooks();
    // The accepting thread needs a record of its own for the library calls below, and it is tied
    // to the configuration by hand.
    HTThdGlobals *record = HTInitThd(HT_THREAD_ACCEPT);
    record->config = host.config;
    HTSocketQueue_init(HT_SOCKET_BLOCK);
    if (initSessions(16384) != 0) return 1;
    int port = 0;
    HTSocket *listener = listen_on(host.options, port, record);
    if (listener == nullptr) return 1;
    host.server_port = port;
    // The port is already listening here, so clients that come while the workers start wait in the
    // backlog.
    InitializeThreads(host.options.threads);
    if (!workers_started(host.options.threads)) {
        ErrorLog("Host........ no worker thread could start as the service user; stopping.\n");
        return 1;
    }
    std::atomic<bool> stop_clock{false};
    std::thread clock(clock_thread, &stop_clock);
    if (!PluginHost_start()) return 1;
    if (!StartSslListener(host)) return 1;
    // Printed only once workers, plug-ins and the SSL listener are up, so whoever reads it can
    // connect at once, and learns the port when 0 was asked for. The flush is needed because
    // stdout is buffered when it is a pipe.
    std::printf("listening %s:%d\n", host.options.listen_address.c_str(), port);
    std::fflush(stdout);
    for (;;) {
        struct pollfd fds[2] = {{listener->socket, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
        // SIGTERM itself can interrupt the poll; the next round then finds the handler's byte in
        // the pipe.
        if (::poll(fds, 2, -1) < 0) continue;
        // Looked at before the listener, so a stop wins over a connection that waits at the same
        // moment.
        if (fds[1].revents != 0) break;
        if ((fds[0].revents & POLLIN) == 0) continue;
        struct sockaddr_in peer = {};
        socklen_t length = sizeof peer;
        HTSocket *client = HTSocket_accept(listener, reinterpret_cast<struct sockaddr *>(&peer), &length);
        if (client != nullptr) DispatchConnection(client);
    }
    // The listener goes first, so that nothing new is dispatched to a pool that is being stopped,
    // and the plug-in host is stopped after the pool.
    HTSOCKET_CLOSE(listener, record);
    KillThreadPool(1, 0);
    PluginHost_stop();
    stop_clock = true;
    clock.join();
    // _exit does not flush stdio, so the logs are written out here.
    std::fflush(nullptr);
    // Poll threads and parked connections end with the process.
    ::_exit(0);
}

}  // namespace

// Created on first use and never deleted, so no destructor pulls the state away from threads that
// still run when the process ends.
Host &TheHost() {
    static Host *host = new Host;
    return *host;
}

}  // namespace proxyhost

int main(int argc, char **argv) { return proxyhost::run(argc, argv); }
