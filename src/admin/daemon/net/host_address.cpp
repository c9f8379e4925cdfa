// Host names and addresses for BaseSocket, the token binding and the host rules.
#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "admin/daemon/net/base_socket.h"

namespace {

// Accepts the full four-part form only; a short form such as "10.1" is not parsed and goes to the
// resolver as a name.
std::optional<std::uint32_t> ParseDotted(const std::string& text) {
    in_addr address{};
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
    return address.s_addr;
}

// An empty list shares nothing, so two names that don't resolve count as different even when they
// are the same text.
bool Shares(const std::vector<std::uint32_t>& first, const std::vector<std::uint32_t>& second) {
    for (std::uint32_t address : first)
        for (std::uint32_t other : second)
            if (address == other) return true;
    return false;
}

}  // namespace

// The record returned is the caller's own, and its pointers lead into the caller's buffer, so both
// must live as long as the result is used. A buffer that is too small gives none, with no retry.
hostent* net_gethostbyname(const char* name, hostent* result, char* buffer, int size) {
    if (name == nullptr || result == nullptr || buffer == nullptr || size <= 0) return nullptr;
    hostent* found = nullptr;
    int error = 0;
    if (::gethostbyname_r(name, result, buffer, static_cast<std::size_t>(size), &found, &error) != 0) return nullptr;
    return found;
}

// The address is raw bytes in network order, not text: four of them for AF_INET.
hostent* net_gethostbyaddr(const char* address, unsigned int length, int family, hostent* result, char* buffer,
                           int size) {
    if (address == nullptr || result == nullptr || buffer == nullptr || size <= 0) return nullptr;
    hostent* found = nullptr;
    int error = 0;
    if (::gethostbyaddr_r(address, length, family, result, buffer, static_cast<std::size_t>(size), &found,
                          &error) != 0)
        return nullptr;
    return found;
}

// Dotted text is answered without asking the resolver. Failure of any kind gives an empty list.
std::vector<std::uint32_t> ResolveIPv4Addresses(const std::string& name) {
    if (auto dotted = ParseDotted(name)) return {*dotted};
    std::vector<std::uint32_t> addresses;
    if (name.empty()) return addresses;
    std::vector<char> buffer(2048);
    // The buffer grows fourfold after each ERANGE: 2048, 8192, 32768 and so on up to 2097152 bytes
    // on the sixth and last try.
    for (int attempt = 0; attempt < 6; ++attempt, buffer.resize(buffer.size() * 4)) {
        hostent record{};
        hostent* found = nullptr;
        int error = 0;
        const int status = ::gethostbyname_r(name.c_str(), &record, buffer.data(), buffer.size(), &found, &error);
        // The continue passes through the loop header, which is where the buffer grows.
        if (status == ERANGE) continue;
        if (status != 0 || found == nullptr || found->h_addrtype != AF_INET || found->h_length != 4) return addresses;
        for (char** entry = found->h_addr_list; *entry != nullptr; ++entry) {
            std::uint32_t address = 0;
            // The list holds char pointers with no promise of alignment for a 32-bit read, so the
            // bytes are copied. The copies also outlive the buffer.
            std::memcpy(&address, *entry, sizeof address);
            addresses.push_back(address);
        }
        return addresses;
    }
    return addresses;
}

std::optional<std::uint32_t> getValidAddress(sstring name) {
    const std::vector<std::uint32_t> addresses = ResolveIPv4Addresses(name.c_str());
    if (addresses.empty()) return std::nullopt;
    return addresses.front();
}

sstring BaseSocket::GetHostName() {
    // The array is zeroed and its last byte is withheld from gethostname, so the name is
    // terminated even if it was cut short.
    char name[1025] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return sstring("localhost");
    return sstring(name);
}

unsigned long BaseSocket::GetNumIPAddrs(sstring name) {
    return static_cast<unsigned long>(ResolveIPv4Addresses(name.c_str()).size());
}

// The name is resolved again on each call, so an index can mean another address if the resolver's
// order changes in between.
std::uint32_t BaseSocket::GetIPAddrAsNum(sstring name, unsigned long index) {
    const std::vector<std::uint32_t> addresses = ResolveIPv4Addresses(name.c_str());
    return index < addresses.size() ? addresses[index] : 0;
}

bool BaseSocket::AreIPAddrsEqual(sstring first, sstring second) {
    return Shares(ResolveIPv4Addresses(first.c_str()), ResolveIPv4Addresses(second.c_str()));
}
