/*
 * Runs forward and reverse host look-ups through one retry loop. Each public function wraps its C
 * library call in a lambda, and the loop repeats that call with a larger buffer while it reports
 * ERANGE. The hostent points into the buffer, so its name and addresses are copied out before the
 * buffer is released. A failure comes back as found false with the call's h_error.
 */
#include "library/dns/resolver.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>

namespace rez_library_dns {
namespace {

constexpr size_t kFirstBuffer = 4096;
constexpr size_t kLargestBuffer = 1 << 20;

Resolved collect(const hostent *entry) {
    Resolved result;
    result.found = true;
    if (entry->h_name != nullptr) result.official_name = entry->h_name;
    // Only IPv4 addresses are copied; an entry of another family gives found true with no
    // addresses.
    if (entry->h_addrtype == AF_INET && entry->h_length == static_cast<int>(sizeof(in_addr)))
        for (char **address = entry->h_addr_list; *address != nullptr; ++address) {
            in_addr value;
            std::memcpy(&value, *address, sizeof value);
            result.addresses.push_back(value);
        }
    return result;
}

template <typename Call>
Resolved with_growing_buffer(Call call) {
    std::vector<char> buffer(kFirstBuffer);
    for (;;) {
        hostent entry{};
        hostent *found = nullptr;
        int h_error = 0;
        const int status = call(&entry, buffer.data(), buffer.size(), &found, &h_error);
        // The buffer doubles from 4096 to 1048576 bytes in eight steps; ERANGE at that size counts
        // as a failure.
        if (status == ERANGE && buffer.size() < kLargestBuffer) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (status != 0 || found == nullptr) {
            Resolved failed;
            failed.h_error = h_error;
            return failed;
        }
        return collect(found);
    }
}

}  // namespace

Resolved ResolveName(const char *name) {
    return with_growing_buffer([name](hostent *entry, char *buffer, size_t size, hostent **found, int *h_error) {
        return gethostbyname_r(name, entry, buffer, size, found, h_error);
    });
}

Resolved ResolveAddress(in_addr address) {
    return with_growing_buffer([&address](hostent *entry, char *buffer, size_t size, hostent **found, int *h_error) {
        return gethostbyaddr_r(&address, sizeof address, AF_INET, entry, buffer, size, found, h_error);
    });
}

}  // namespace rez_library_dns
