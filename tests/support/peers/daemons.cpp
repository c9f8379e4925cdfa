/*
 * Runs real servers as children of the test. Each constructor settles the address and port, writes
 * a configuration into the given directory, starts the program through Daemon::Start and then
 * polls with TCP connects until it listens. When either step fails it calls Stop, so running()
 * tells the test whether the server is usable. The programs are kept in the foreground, so that
 * pid_ names the server itself and signals and reaping reach it.
 */
#include "daemons.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>

#include "process/child_run.h"
#include "process/whole_file.h"

namespace peers {
namespace {

// Binds to port 0 so that the kernel chooses a free port, reads the number back and closes the
// socket, which lets the daemon bind that port itself. Returns 0 when the bind fails.
int free_port(const std::string &address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in local = {};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) == 0) {
        socklen_t length = sizeof local;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length);
        port = ntohs(local.sin_port);
    }
    ::close(fd);
    return port;
}

}  // namespace

// Each try uses a new socket, as one whose connect failed can't be relied on for another. The
// server sees the successful try as a client that leaves without sending anything, which may show
// up in its log. A timeout of 0 returns false without trying.
bool WaitForListener(const std::string &address, int port, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in target = {};
        target.sin_family = AF_INET;
        target.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, address.c_str(), &target.sin_addr);
        const bool connected = ::connect(fd, reinterpret_cast<sockaddr *>(&target), sizeof target) == 0;
        ::close(fd);
        if (connected) return true;
        // A poll without descriptors is just a 20 ms sleep; with the default 30000 ms that makes
        // at most about 1500 tries.
        struct pollfd none = {-1, 0, 0};
        ::poll(&none, 0, 20);
    }
    return false;
}

// Stop needs nothing but pid_, so it still works here, after the members of a derived class are
// gone.
Daemon::~Daemon() { Stop(); }

bool Daemon::Start(const std::vector<std::string> &argv, const std::string &log_path) {
    log_path_ = log_path;
    // Opened for appending, not truncated: output already in the file from an earlier run stays in
    // front of the new.
    const int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    pid_ = rez_test::StartChild(argv, fd);
    if (fd >= 0) ::close(fd);
    return pid_ > 0;
}

void Daemon::Stop() {
    // Covers a start that failed and a second call, for instance from the destructor after a
    // constructor has already stopped the daemon.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (rez_test::WaitChild(pid_, std::chrono::seconds(20)) < 0) {
        ::kill(pid_, SIGKILL);
        // SIGKILL can't be caught, so this second wait is there to reap the child.
        rez_test::WaitChild(pid_, std::chrono::seconds(20));
    }
    pid_ = -1;
}

NginxOrigin::NginxOrigin(const std::string &directory, const std::string &root_directory, const std::string &address,
                         int port, const std::string &extra_server_lines) {
    port_ = port != 0 ? port : free_port(address);
    const std::string config = directory + "/nginx.conf";
    // Without daemon and master mode nginx stays a single process, the one that was started. The
    // extra lines are pasted unchanged into the server block, so they must be whole directives
    // with their semicolons. Both access logs are written; in nginx-connections.log a line "/a 3
    // 2" means that /a was the second request on connection 3.
    rez_test::WriteWholeFile(config,
                             "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                             "pid " + directory + "/nginx.pid;\n"
                             "error_log " + directory + "/nginx-error.log info;\n"
                             "events { worker_connections 1024; }\n"
                             "http {\n"
                             "  access_log " + directory + "/nginx-access.log;\n"
                             // which client connection served which request, for reuse tests
                             "  log_format connections '$request_uri $connection $connection_requests';\n"
                             "  access_log " + directory + "/nginx-connections.log connections;\n"
                             "  client_body_temp_path " + directory + "/body;\n"
                             "  proxy_temp_path " + directory + "/proxy;\n"
                             "  fastcgi_temp_path " + directory + "/fastcgi;\n"
                             "  default_type application/octet-stream;\n"
                             "  keepalive_requests 10000;\n"
                             "  server {\n"
                             "    listen " + address + ":" + std::to_string(port_) + ";\n"
                             "    root " + root_directory + ";\n" + extra_server_lines +
                             "  }\n"
                             "}\n");
    // A failed start skips the wait, and Stop then finds no pid and returns at once.
    if (!Start({"nginx", "-c", config, "-p", directory}, directory + "/nginx-stdout.log") ||
        !WaitForListener(address, port_))
        Stop();
}

DantedServer::DantedServer(const std::string &directory, const std::string &address) {
    const std::string config = directory + "/danted.conf";
    // The events go to danted-events.log, while log() names the file with the program's own output
    // streams. The port is fixed at 1080, so two servers need different addresses or network
    // namespaces.
    rez_test::WriteWholeFile(config,
                             "logoutput: " + directory + "/danted-events.log\n"
                             "internal: " + address + " port = 1080\n"
                             "external: " + address + "\n"
                             "clientmethod: none\n"
                             "socksmethod: none\n"
                             "user.privileged: root\n"
                             "user.unprivileged: nobody\n"
                             "client pass { from: 0.0.0.0/0 to: 0.0.0.0/0 }\n"
                             "socks pass { from: 0.0.0.0/0 to: 0.0.0.0/0 }\n");
    if (!Start({"danted", "-f", config, "-p", directory + "/danted.pid", "-N", "1"}, directory + "/danted-stdout.log") ||
        !WaitForListener(address, 1080))
        Stop();
}

SquidProxy::SquidProxy(const std::string &directory, const std::string &address) {
    port_ = free_port(address);
    const std::string config = directory + "/squid.conf";
    ::chmod(directory.c_str(), 0777);
    // The directory was opened to all users above because squid, when started as root, drops to
    // another account that must still create its logs here. A shutdown lifetime of 0 lets SIGTERM
    // end it without waiting for open clients; squid's default of 30 seconds is longer than the 20
    // that Stop allows. The last two lines keep squid from adding Via and X-Forwarded-For to the
    // requests it passes on.
    rez_test::WriteWholeFile(config, "http_port " + address + ":" + std::to_string(port_) +
                                         "\n"
                                         "http_access allow all\n"
                                         "cache deny all\n"
                                         "cache_mem 8 MB\n"
                                         "shutdown_lifetime 0 seconds\n"
                                         "pid_filename " + directory + "/squid.pid\n"
                                         "access_log stdio:" + directory + "/access.log\n"
                                         "cache_log " + directory + "/cache.log\n"
                                         "cache_store_log none\n"
                                         "coredump_dir " + directory + "\n"
                                         "dns_nameservers 127.0.0.1\n"
                                         "forwarded_for delete\n"
                                         "via off\n");
    // squid names its shared memory after its service name: one per instance
    const std::string service = "rez" + std::to_string(std::hash<std::string>{}(directory));
    // -N keeps squid from going to the background, where pid_ would no longer name it.
    if (!Start({"squid", "-N", "-n", service, "-f", config}, directory + "/squid-stdout.log") ||
        !WaitForListener(address, port_, 60000))
        Stop();
}

TinyProxy::TinyProxy(const std::string &directory, const std::string &address) {
    port_ = free_port(address);
    const std::string config = directory + "/tinyproxy.conf";
    ::chmod(directory.c_str(), 0777);
    // The port and address are the ones polled below, so the wait tests this very instance.
    rez_test::WriteWholeFile(config, "Port " + std::to_string(port_) + "\nListen " + address +
                                         "\nTimeout 60\nMaxClients 100\nLogFile \"" + directory +
                                         "/tinyproxy.log\"\nLogLevel Info\nDisableViaHeader Yes\n");
    // -d keeps tinyproxy in the foreground, as -N does for squid.
    if (!Start({"tinyproxy", "-d", "-c", config}, directory + "/tinyproxy-stdout.log") ||
        !WaitForListener(address, port_, 60000))
        Stop();
}

}  // namespace peers
