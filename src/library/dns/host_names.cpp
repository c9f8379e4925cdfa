// The local host and domain names, resolved once on first use, and the
// reverse lookup of a peer. Set up during start-up, before worker threads.

#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>

#include "library/core/errors.h"
#include "library/core/ht_alloc.h"
#include "library/core/source_ids.h"
#include "library/dns/inet.h"
#include "library/dns/resolver.h"
#include "library/text/strings.h"
#include "library/trace/trace.h"

namespace {

const char kSourceId[] = HT_SOURCE_ID("HTHOSTNM");
constexpr size_t kSystemNameSize = 65;

// Both names are null or memory that HTAlloc_free can release. No lock guards them, so changing
// them while other threads read them is not allowed.
char *host_name = nullptr;
char *domain_name = nullptr;
// True once a look-up was tried, even in vain, or a full name was set.
bool details_known = false;

char *copy_of(const char *text) {
    char *copy = HTAlloc_strdup(text);
    if (copy == nullptr) out_of_memory(kSourceId, "get_host_details", __LINE__, std::strlen(text) + 1);
    return copy;
}

void get_host_details() {
    if (details_known) return;
    // Set before the look-up, so a failed one is not repeated on every call; HTUnSetHostName
    // allows a new try.
    details_known = true;
    char name[kSystemNameSize] = "";
    if (gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
    // gethostname may cut a long name without terminating it, so the last byte is forced to zero.
    name[sizeof name - 1] = '\0';
    // The short name is stored first, so that HTHostName has an answer even if the resolver finds
    // nothing.
    HTSACopy(&host_name, name);
    HT_TRACE(HT_TRACE_tcp, "TCP......... Local host name is %s\n", host_name);
    const rez_library_dns::Resolved resolved = rez_library_dns::ResolveName(name);
    if (!resolved.found || resolved.official_name.empty()) {
        HT_TRACE(HT_TRACE_tcp, "TCP......... Can't find my own internet node address for `%s'!!\n", name);
        return;
    }
    HTSACopy(&host_name, resolved.official_name.c_str());
    HT_TRACE(HT_TRACE_tcp, "TCP......... Full local host name is %s\n", host_name);
    DetermineDomainName();
}

}  // namespace

extern "C" {

void DetermineDomainName(void) {
    if (host_name == nullptr) return;
    const char *dot = std::strchr(host_name, '.');
    HTSACopy(&domain_name, dot != nullptr ? dot : "");
}

const char *HTHostName(void) {
    get_host_details();
    return host_name;
}

const char *HTDomainName(void) {
    get_host_details();
    return domain_name;
}

// A name with a dot is taken whole. A bare one gets the local domain: "proxy" on "box.example.org"
// becomes "proxy.example.org".
void HTSetHostName(const char *name) {
    if (name == nullptr) return;
    if (std::strchr(name, '.') != nullptr) {
        details_known = true;
        HTSACopy(&host_name, name);
        DetermineDomainName();
        return;
    }
    // The local name must be known here because it supplies the domain, and a look-up made later
    // would overwrite the name being set.
    get_host_details();
    const char *dot = host_name != nullptr ? std::strchr(host_name, '.') : nullptr;
    // dot points into host_name, so the joined text is built before the old name is freed.
    char *joined = copy_of(name);
    if (dot != nullptr) HTSACat(&joined, dot);
    HTAlloc_free(host_name);
    host_name = joined;
    DetermineDomainName();
}

// Pointers handed out earlier by HTHostName and HTDomainName are invalid after this call.
void HTUnSetHostName(void) {
    HTAlloc_free(host_name);
    HTAlloc_free(domain_name);
    host_name = nullptr;
    domain_name = nullptr;
    details_known = false;
}

// Gives a new copy that belongs to the caller, or null when the peer has no name.
char *HTGetHostName(const struct sockaddr_in *address) {
    if (address == nullptr) return nullptr;
    const auto *bytes = reinterpret_cast<const unsigned char *>(&address->sin_addr);
    HT_TRACE(HT_TRACE_dns, "DNS......... Looking up name for client %d.%d.%d.%d\n", bytes[0], bytes[1], bytes[2],
             bytes[3]);
    const rez_library_dns::Resolved resolved = rez_library_dns::ResolveAddress(address->sin_addr);
    if (!resolved.found || resolved.official_name.empty()) {
        HT_TRACE(HT_TRACE_dns, "DNS......... Can't find internet node name for peer!!\n");
        return nullptr;
    }
    HT_TRACE(HT_TRACE_dns, "DNS......... Peer name is `%s'\n", resolved.official_name.c_str());
    return copy_of(resolved.official_name.c_str());
}

}  // extern "C"
