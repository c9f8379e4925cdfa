// The list of the machine's own IPv4 addresses, from the interface list.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include "library/core/errors.h"
#include "library/core/ht_alloc.h"
#include "library/core/source_ids.h"
#include "library/dns/inet.h"
#include "library/trace/trace.h"

namespace {

const char kSourceId[] = HT_SOURCE_ID("HTSRVIPS");

struct ServerAddress {
    char *text;
    ServerAddress *next;
};

// Head and tail are both null or both set, and the tail's next is null. No lock guards the list,
// so it has to be filled before threads search it.
ServerAddress *ServerIPList = nullptr;
ServerAddress *ServerIPListTail = nullptr;

}  // namespace

extern "C" {

// The text is copied, so the caller may reuse its buffer. Duplicates are not filtered: an address
// found on two interfaces is stored twice, and a search stops at the first.
void ServerIPListAdd(const char *address, int trace) {
    if (address == nullptr || *address == '\0') return;
    auto *node = static_cast<ServerAddress *>(HTAlloc_calloc(1, sizeof(ServerAddress)));
    if (node == nullptr) out_of_memory(kSourceId, "ServerIPListAdd new", __LINE__, sizeof(ServerAddress));
    node->text = HTAlloc_strdup(address);
    if (node->text == nullptr) {
        HTAlloc_free(node);
        out_of_memory(kSourceId, "ServerIPListAdd address", __LINE__, std::strlen(address) + 1);
    }
    if (ServerIPListTail != nullptr)
        ServerIPListTail->next = node;
    else
        ServerIPList = node;
    ServerIPListTail = node;
    if (trace) tfprintf(stderr, "RCA CFG..... Adding new address:  %s\n", address);
}

int checkServerIPList(const char *address, int trace) {
    if (address == nullptr) return 0;
    for (const ServerAddress *node = ServerIPList; node != nullptr; node = node->next) {
        if (trace) tfprintf(stderr, "RCA CFG..... Current address:  %s, Destination address:  %s\n", node->text, address);
        if (std::strcmp(node->text, address) == 0) return 1;
    }
    return 0;
}

void InitIPAddresses(int *fd) {
    // The descriptor only decides whether anything is done; the addresses come from getifaddrs.
    if (fd == nullptr || *fd < 0) return;
    const int trace = HTTrace_module(HT_TRACE_tcp);
    ifaddrs *interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) {
        HT_TRACE(HT_TRACE_tcp, "TCP......... ioctl fails return code %d errno %d\n", -1, errno);
        return;
    }
    for (const ifaddrs *entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        // An interface may have no address, and one of another family must not be read as a
        // sockaddr_in.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN];
        const auto *address = reinterpret_cast<const sockaddr_in *>(entry->ifa_addr);
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) ServerIPListAdd(text, trace);
    }
    freeifaddrs(interfaces);
    // The wildcard address also counts as the machine's own, but it is added only after the
    // interfaces could be listed.
    ServerIPListAdd("0.0.0.0", trace);
}

}  // extern "C"
