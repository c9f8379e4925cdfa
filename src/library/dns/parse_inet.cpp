// Host texts to socket addresses, dotted texts, and failed network calls.
// The caller's text is never written: the host part is copied first.

#include <arpa/inet.h>
#include <netdb.h>

#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "library/core/thread_record.h"
#include "library/dns/inet.h"
#include "library/dns/resolver.h"
#include "library/time/clock.h"
#include "library/trace/trace.h"

namespace {

// Longer host texts cannot be DNS names (253 characters at most).
constexpr size_t kHostBuffer = 256;

bool is_dotted(const char *host) {
    if (!std::isdigit(static_cast<unsigned char>(host[0]))) return false;
    for (const char *p = host; *p != '\0'; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p)) && *p != '.') return false;
    return true;
}

}  // namespace

extern "C" {

int HTParseInet(struct sockaddr_in *address, const char *text, HTThdGlobals *record) {
    // Whatever fails before the resolver is asked names no host.
    h_errno = HOST_NOT_FOUND;
    if (address == nullptr || text == nullptr) return -1;
    const char *colon = std::strchr(text, ':');
    const size_t host_length = colon != nullptr ? static_cast<size_t>(colon - text) : std::strlen(text);
    if (host_length >= kHostBuffer) return -1;
    char host[kHostBuffer];
    std::memcpy(host, text, host_length);
    host[host_length] = '\0';
    if (colon != nullptr && std::isdigit(static_cast<unsigned char>(colon[1])))
        address->sin_port = htons(static_cast<uint16_t>(std::strtoul(colon + 1, nullptr, 10)));

    if (is_dotted(host)) {
        // A malformed dotted text is refused rather than read as 255.255.255.255.
        if (inet_aton(host, &address->sin_addr) == 0) return -1;
    } else if (!HTDNSCache_lookup(host, &address->sin_addr)) {
        HT_TRACE(HT_TRACE_dns, "calling..... gethostbyname(%s)\n", host);
        const rez_library_dns::Resolved resolved = rez_library_dns::ResolveName(host);
        if (!resolved.found || resolved.addresses.empty()) {
            HT_TRACE(HT_TRACE_dns, "lookup...... for '%s' failed; h_errno=%d.\n", host, resolved.h_error);
            // Callers tell a host that does not exist from a failing look-up.
            h_errno = resolved.found ? NO_DATA : resolved.h_error != 0 ? resolved.h_error : HOST_NOT_FOUND;
            return -1;
        }
        if (record != nullptr) record->activity_time = HTtime();
        address->sin_addr = resolved.addresses.front();
        HTDNSCache_add(host, address->sin_addr, record);
    }
    if (HTTrace_module(HT_TRACE_dns)) {
        const auto *bytes = reinterpret_cast<const unsigned char *>(&address->sin_addr);
        tfprintf(stderr, "resolved.... address %d.%d.%d.%d:%d\n", bytes[0], bytes[1], bytes[2], bytes[3],
                 ntohs(address->sin_port));
    }
    return 0;
}

char *HTInetString(const struct sockaddr_in *address, char *buffer) {
    if (buffer == nullptr) return nullptr;
    if (address == nullptr) {
        buffer[0] = '\0';
        return buffer;
    }
    const auto *bytes = reinterpret_cast<const unsigned char *>(&address->sin_addr);
    std::snprintf(buffer, 16, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return buffer;
}

int HTInetStatus(const char *call) {
    const int error = errno;
    const char *text = std::strerror(error);
    HT_TRACE(HT_TRACE_tcp, "TCP......... Error %d in `errno' after call to %s() failed.\n\t%s\n", error,
             call != nullptr ? call : "(unknown)", text != nullptr ? text : "Unknown error");
    return -error;
}

}  // extern "C"
