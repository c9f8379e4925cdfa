/*
 * Decides from a request URL alone, plus the client's socket, whether the host is its own target,
 * and maps such a URL to a file: URL below the document root. AddressedToHost splits off host and
 * port, compares the port first, then the names, and resolves the host only when neither has
 * settled it. OwnPageUrl does not repeat that test; it works on the path alone. The listening
 * port, listen address and document root are read from TheHost() on each call.
 */
#include "own_pages.h"

#include <arpa/inet.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "library/dns/inet.h"
#include "library/memory/mem_pool.h"
#include "library/url/url.h"

namespace proxyhost {
namespace {

struct HostPort {
    std::string host;
    int port = 80;
};

// The authority of an http URL, without user part; false for other schemes
// and for a port that is no number.
bool authority_of(const std::string &url, HostPort &out) {
    if (strncasecmp(url.c_str(), "http://", 7) != 0) return false;
    const size_t end = url.find_first_of("/?#", 7);
    std::string authority = url.substr(7, end == std::string::npos ? std::string::npos : end - 7);
    if (const size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    const size_t colon = authority.rfind(':');
    if (colon != std::string::npos) {
        const std::string port = authority.substr(colon + 1);
        authority.erase(colon);
        if (!port.empty()) {
            char *rest = nullptr;
            const long number = std::strtol(port.c_str(), &rest, 10);
            if (*rest != '\0' || number <= 0 || number > 65535) return false;
            out.port = static_cast<int>(number);
        }
    }
    out.host = authority;
    return true;
}

bool own_name(const std::string &host) {
    if (strcasecmp(host.c_str(), "localhost") == 0) return true;
    const char *name = HTHostName();
    if (name != nullptr && strcasecmp(host.c_str(), name) == 0) return true;
    char short_name[HOST_NAME_MAX + 1] = "";
    return ::gethostname(short_name, sizeof short_name) == 0 && strcasecmp(host.c_str(), short_name) == 0;
}

// An address of this machine: one a socket can be bound to.
bool local_address(const struct in_addr &address) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // The port stays 0, so the kernel picks a free one and a port in use cannot make the bind fail
    // for a local address.
    struct sockaddr_in probe = {};
    probe.sin_family = AF_INET;
    probe.sin_addr = address;
    const bool bound = ::bind(fd, reinterpret_cast<struct sockaddr *>(&probe), sizeof probe) == 0;
    ::close(fd);
    return bound;
}

}  // namespace

std::string PathOf(const std::string &url) {
    const size_t scheme = url.find("://");
    const size_t start = scheme == std::string::npos ? std::string::npos : url.find_first_of("/?#", scheme + 3);
    if (start == std::string::npos) return "/";
    std::string path = url.substr(start);
    if (path[0] != '/') path.insert(0, "/");
    return path;
}

bool AddressedToHost(const std::string &url, HTSocket *client, HTThdGlobals *record) {
    HostPort target;
    if (!authority_of(url, target)) return false;
    if (target.host.empty()) return true;
    struct sockaddr_in local = {};
    socklen_t length = sizeof local;
    const bool known = client != nullptr &&
                       HTSocket_getsockname(client, reinterpret_cast<struct sockaddr *>(&local), &length) == 0;
    // 0 matches no target, because authority_of lets only ports 1 to 65535 through.
    const int local_port = known ? ntohs(local.sin_port) : 0;
    if (target.port != TheHost().server_port && target.port != local_port) return false;
    if (own_name(target.host)) return true;
    // Any other name or address that leads back here: the address the client
    // came to, or, when the host listens on every address, any of this machine.
    struct sockaddr_in resolved = {};
    resolved.sin_family = AF_INET;
    if (HTParseInet(&resolved, target.host.c_str(), record) != 0) return false;
    if (known && resolved.sin_addr.s_addr == local.sin_addr.s_addr) return true;
    struct in_addr any = {};
    // A listen address that is not a dotted IPv4 number makes inet_pton return something other
    // than 1, so it never counts as every address.
    const bool every_address = inet_pton(AF_INET, TheHost().options.listen_address.c_str(), &any) == 1 &&
                               any.s_addr == htonl(INADDR_ANY);
    return every_address && local_address(resolved.sin_addr);
}

std::string OwnPageUrl(const std::string &url, HTThdGlobals *record) {
    const std::string &root = TheHost().options.document_root;
    if (root.empty()) return {};
    std::string path = PathOf(url);
    if (const size_t query = path.find_first_of("?#"); query != std::string::npos) path.erase(query);
    char *simple = HTSimplify(HTMemPoolStrdup(path.c_str(), record), record);
    if (simple == nullptr || *simple != '/') return {};
    const std::string clean = simple;
    // Checked after simplifying, so only ".." segments that are left over refuse the path; a name
    // such as "/a..b" passes.
    if (clean == "/.." || clean.rfind("/../", 0) == 0 || clean.find("/../") != std::string::npos ||
        (clean.size() >= 3 && clean.compare(clean.size() - 3, 3, "/..") == 0))
        return {};
    char real[PATH_MAX];
    // If realpath fails, the root is used as configured.
    const std::string base = ::realpath(root.c_str(), real) != nullptr ? real : root;
    return "file://" + base + clean;
}

}  // namespace proxyhost
