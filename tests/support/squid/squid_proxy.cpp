/*
 * Runs a squid instance on the loopback address and turns its access log into entries. The
 * constructor writes the hosts file, an empty log and the configuration before starting squid,
 * then waits for the port to accept connections. Log and WaitForLog reread the whole file each
 * time, and ParseSquidLog depends on the field order set by the logformat line.
 */
#include "squid/squid_proxy.h"

#include <sys/stat.h>

#include <functional>
#include <sstream>

#include "netns/private_network.h"
#include "process/whole_file.h"

namespace rez_test {

SquidProxy::SquidProxy(const std::string &directory, int port, const std::vector<std::string> &hosts) : port_(port) {
    ::chmod(directory.c_str(), 0777);
    std::string host_lines;
    for (const std::string &line : hosts) host_lines += line + "\n";
    WriteWholeFile(directory + "/hosts", host_lines);
    access_log_ = directory + "/access.log";
    // The log exists before squid starts, with write access for all users because squid may run
    // under another account than the test.
    WriteWholeFile(access_log_, "");
    ::chmod(access_log_.c_str(), 0666);
    const std::string config = directory + "/squid.conf";
    // The rez logformat and ParseSquidLog must change together: seven space-separated fields, then
    // Cache-Control and the full headers in brackets. Unbuffered logging lets WaitForLog see
    // entries while squid is still running.
    WriteWholeFile(config, "http_port 127.0.0.1:" + std::to_string(port) + "\n"
                           "pid_filename none\n"
                           "cache_mem 64 MB\n"
                           "maximum_object_size_in_memory 4 MB\n"
                           "hosts_file " + directory + "/hosts\n"
                           "dns_nameservers 127.0.0.1\n"
                           "logformat rez %ts.%03tu %tr %>a:%>p %Ss/%03>Hs %rm %ru %rv [%{Cache-Control}>h] [%>h]\n"
                           "access_log stdio:" + access_log_ + " rez\n"
                           "buffered_logs off\n"
                           "strip_query_terms off\n"
                           "cache_log " + directory + "/cache.log\n"
                           "cache_store_log none\n"
                           "http_access allow all\n"
                           "coredump_dir " + directory + "\n"
                           "shutdown_lifetime 1 seconds\n"
                           "pinger_enable off\n"
                           "forwarded_for off\n"
                           "via off\n");
    // A service name of its own: squid names its shared memory after it, and
    // two instances under one name (or a segment a killed one left) stop the
    // second at its start.
    const std::string service = "rez" + std::to_string(std::hash<std::string>{}(directory));
    process_ = PeerProcess({"squid", "-N", "-n", service, "-f", config}, directory + "/squid.out");
    ready_ = process_.started() && WaitForListener("127.0.0.1", port, 90000);
}

SquidProxy::~SquidProxy() { process_.Stop(); }

std::vector<SquidLogEntry> ParseSquidLog(const std::string &text) {
    std::vector<SquidLogEntry> entries;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        SquidLogEntry entry;
        // A line with fewer than seven fields, or a number that does not parse, is skipped.
        if (!(fields >> entry.time >> entry.elapsed_ms >> entry.client >> entry.result >> entry.method >> entry.url >>
              entry.version))
            continue;
        // For a line ending in "[no-cache] [Host: a]", the first pair gives "no-cache" and the
        // second "Host: a".
        const std::size_t first = line.find('[');
        const std::size_t first_end = line.find(']', first);
        if (first != std::string::npos && first_end != std::string::npos) {
            entry.cache_control = line.substr(first + 1, first_end - first - 1);
            const std::size_t second = line.find('[', first_end);
            // Searching from the end of the line keeps any closing bracket inside the headers as
            // part of their text.
            const std::size_t second_end = line.rfind(']');
            if (second != std::string::npos && second_end > second)
                entry.headers = line.substr(second + 1, second_end - second - 1);
        }
        // Squid logs "-" for an absent value, so a missing Cache-Control becomes an empty string.
        if (entry.cache_control == "-") entry.cache_control.clear();
        // A client connection that closes without a request ("error:transaction-end-before-headers").
        if (entry.url.rfind("error:", 0) == 0) continue;
        entries.push_back(entry);
    }
    return entries;
}

std::vector<SquidLogEntry> SquidProxy::Log() const { return ParseSquidLog(ReadWholeFile(access_log_)); }

std::vector<SquidLogEntry> SquidProxy::WaitForLog(std::size_t count) const {
    std::vector<SquidLogEntry> entries;
    // Each check replaces entries with a fresh reading, so the caller gets the latest one. The
    // outcome of the wait is not reported: callers must check the size, which can be below count
    // after a timeout.
    WaitUntil([&] {
        entries = Log();
        return entries.size() >= count;
    }, 60000);
    return entries;
}

}  // namespace rez_test
