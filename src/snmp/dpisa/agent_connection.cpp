/*
 * Finds an agent's TCP port by an SNMP query over UDP, connects to it and then exchanges packets
 * that start with a two-byte length. Every socket, including the short-lived query one, sits in a
 * slot of one fixed table, and the slot index is the handle callers use. Queries and packet reads
 * share a single receive buffer, so each overwrites what the last one left. A caller connects
 * first, then sends and awaits on the handle, and finally disconnects; a close or error while
 * reading frees the handle by itself.
 */
#include "snmp/dpisa/agent_connection.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "runtime/core/unique_fd.h"
#include "snmp/dpisa/dpi_packet.h"
#include "snmp/dpisa/port_query.h"

namespace snmp::dpi {
namespace {

enum class Kind { Free, Datagram, Stream };

// `kind` alone decides whether a slot is taken. `peer` is where a query is sent and what the
// sender of an answer is compared with.
struct Slot {
    int fd = -1;
    Kind kind = Kind::Free;
    sockaddr_in peer{};
};

constexpr int kSlotCount = 3;
// Limits each wait inside a packet, not the packet as a whole, so one that arrives in pieces may
// take longer.
constexpr int kReadStepSeconds = 3;
std::array<Slot, kSlotCount> g_slots;
std::array<std::uint8_t, kMaxPacketSize> g_receive_buffer;

bool all_digits_and_dots(const char* host) {
    // Also turns away the empty string, whose first character is the terminator. The casts matter
    // because isdigit is undefined for negative char values.
    if (!std::isdigit(static_cast<unsigned char>(host[0]))) return false;
    for (const char* c = host; *c; ++c)
        if (!std::isdigit(static_cast<unsigned char>(*c)) && *c != '.') return false;
    return true;
}

std::optional<in_addr> lookup_host(const char* host) {
    if (!host) return std::nullopt;
    in_addr address{};
    if (all_digits_and_dots(host) && inet_pton(AF_INET, host, &address) == 1 && address.s_addr != 0)
        return address;
    addrinfo hints{};
    // Restricting the answer to IPv4 is what makes the cast to sockaddr_in below valid. Only the
    // first result is used, and it is copied before the list is freed.
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return std::nullopt;
    address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return address;
}

// Opens a socket of `kind` to host:port in the lowest free slot; the handle or -1.
int open_slot(const char* host, int port, Kind kind) {
    if (port < 0 || port > 65535) return kAgentSetupFailed;
    const auto address = lookup_host(host);
    if (!address) return kAgentSetupFailed;
    UniqueFd fd(::socket(AF_INET, (kind == Kind::Stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0));
    if (!fd) return kAgentSetupFailed;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Port 0 on any local address lets the system choose the local port.
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return kAgentSetupFailed;
    int handle = 0;
    while (handle < kSlotCount && g_slots[handle].kind != Kind::Free) ++handle;
    if (handle == kSlotCount) return kAgentSetupFailed;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(port));
    peer.sin_addr = *address;
    // Only streams are connected. A datagram socket stays open to any sender, which is why
    // run_query checks where each answer came from.
    if (kind == Kind::Stream && ::connect(fd.get(), reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0)
        return kAgentSetupFailed;
    // The slot is filled last, so a failed connect leaves it free. From here on the table owns the
    // descriptor and free_slot closes it.
    g_slots[handle] = Slot{fd.release(), kind, peer};
    return handle;
}

void free_slot(int handle) {
    Slot& slot = g_slots[handle];
    if (slot.fd >= 0) ::close(slot.fd);
    slot = Slot{};
}

bool handle_in_use(int handle) { return handle >= 0 && handle < kSlotCount && g_slots[handle].kind != Kind::Free; }

// 1 readable, 0 time-out, -1 failed wait.
int wait_readable(int fd, int timeout_seconds) {
    pollfd entry{fd, POLLIN, 0};
    while (true) {
        // Any negative timeout means wait without limit. An interrupted wait starts again with the
        // full time. A hang-up or socket error also counts as ready, and the read that follows
        // reports it.
        const int ready = ::poll(&entry, 1, timeout_seconds < 0 ? -1 : timeout_seconds * 1000);
        if (ready < 0 && errno == EINTR) continue;
        return ready < 0 ? -1 : (ready == 0 ? 0 : 1);
    }
}

// Reads exactly `count` bytes with a wait before every step.
int read_exactly(int handle, std::uint8_t* into, std::size_t count) {
    Slot& slot = g_slots[handle];
    std::size_t have = 0;
    // A stream may deliver fewer bytes than asked for, so the loop goes on until all have come. A
    // count of 0 succeeds at once, which covers a packet with an empty body.
    while (have < count) {
        const int ready = wait_readable(slot.fd, kReadStepSeconds);
        if (ready == 0) return kAgentTimeout;
        if (ready < 0) return kAgentIoError;
        const ssize_t got = slot.kind == Kind::Stream ? ::recv(slot.fd, into + have, count - have, 0)
                                                      : ::recvfrom(slot.fd, into + have, count - have, 0, nullptr, nullptr);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            const int result = got == 0 ? kAgentClosed : kAgentIoError;
            // The handle is dead after an end of stream or a read error, and a later call with it
            // gets kAgentBadHandle. A time-out or failed wait leaves the slot open.
            free_slot(handle);
            return result;
        }
        have += static_cast<std::size_t>(got);
    }
    return kAgentOk;
}

int read_packet(int handle, std::size_t* length) {
    if (const int status = read_exactly(handle, g_receive_buffer.data(), 2); status != kAgentOk) return status;
    // The length is big-endian and does not count its own two bytes: 01 02 means a body of 258 and
    // a packet of 260.
    const std::size_t body = (static_cast<std::size_t>(g_receive_buffer[0]) << 8) | g_receive_buffer[1];
    // An oversized body is read and thrown away piece by piece, so that the next read starts at
    // the following packet's length bytes.
    if (body + 2 > g_receive_buffer.size()) {
        std::size_t left = body;
        while (left > 0) {
            const std::size_t piece = left < g_receive_buffer.size() ? left : g_receive_buffer.size();
            if (const int status = read_exactly(handle, g_receive_buffer.data(), piece); status != kAgentOk)
                return status;
            left -= piece;
        }
        return kAgentTooLarge;
    }
    // The body goes in behind the length bytes, so the caller gets the whole packet with its
    // prefix.
    if (const int status = read_exactly(handle, g_receive_buffer.data() + 2, body); status != kAgentOk) return status;
    *length = body + 2;
    return kAgentOk;
}

int snmp_port() {
    const char* text = std::getenv("SNMP_PORT");
    if (!text || !*text) return 161;
    char* end = nullptr;
    const long port = std::strtol(text, &end, 10);
    // The whole text must be a number from 1 to 65535; "161x" or "0" gives -1, which makes the
    // query fail rather than fall back to 161.
    return (*end == '\0' && port > 0 && port <= 65535) ? static_cast<int>(port) : -1;
}

bool same_peer(const sockaddr_in& expected, const sockaddr_in& sender) {
    return sender.sin_family == AF_INET && sender.sin_port == expected.sin_port &&
           sender.sin_addr.s_addr == expected.sin_addr.s_addr;
}

// Sends the query up to three times and takes the first answer from the agent.
std::optional<std::size_t> run_query(int handle, const std::vector<std::uint8_t>& query) {
    const Slot& slot = g_slots[handle];
    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (::sendto(slot.fd, query.data(), query.size(), 0, reinterpret_cast<const sockaddr*>(&slot.peer),
                     sizeof slot.peer) != static_cast<ssize_t>(query.size()))
            return std::nullopt;
        // The waits grow to 3, 6 and 9 seconds, so a silent agent costs about 18 seconds. Each
        // stray datagram starts the current wait afresh.
        const int wait_seconds = 3 * attempt;
        // Datagrams from anyone but the agent we asked are not its answer.
        while (wait_readable(slot.fd, wait_seconds) == 1) {
            sockaddr_in sender{};
            socklen_t sender_size = sizeof sender;
            const ssize_t got = ::recvfrom(slot.fd, g_receive_buffer.data(), g_receive_buffer.size(), 0,
                                           reinterpret_cast<sockaddr*>(&sender), &sender_size);
            if (got < 0) return std::nullopt;
            if (same_peer(slot.peer, sender)) return static_cast<std::size_t>(got);
        }
    }
    return std::nullopt;
}

}  // namespace

// Returns the port found, which may be 0, or -1 for every kind of failure. The query takes a slot
// while it runs, so it fails when all three are in use.
int qDPIport(const char* host, const char* community, int kind) {
    if (kind < 0 || kind > 255) return -1;
    const auto query = build_port_query(community ? community : "", static_cast<std::uint8_t>(kind));
    if (!query) return -1;
    const int port = snmp_port();
    if (port < 0) return -1;
    const int handle = open_slot(host, port, Kind::Datagram);
    if (handle < 0) return -1;
    const auto length = run_query(handle, *query);
    // Freed before the result is checked, so no path leaves the slot taken. The answer survives
    // because it lies in the shared buffer, not in the slot.
    free_slot(handle);
    if (!length) return -1;
    const auto found = extract_port({g_receive_buffer.data(), *length}, static_cast<std::uint8_t>(kind));
    return found ? *found : -1;
}

// The query's slot is free again before the stream is opened, so one free slot is enough. A new
// connection also overwrites the buffer that an earlier received packet points into.
int DPIconnect_to_agent_TCP(const char* host, const char* community) {
    const int port = qDPIport(host, community, static_cast<int>(PortKind::Tcp));
    if (port < 0) return kAgentQueryFailed;
    if (port == 0) return kAgentNotSupported;
    const int handle = open_slot(host, port, Kind::Stream);
    return handle < 0 ? kAgentIoError : handle;
}

// These four transports ignore their arguments and touch no slot.
int DPIconnect_to_agent_UDP(const char*, const char*) { return kAgentNotSupported; }
int DPIconnect_to_agent_UNIXstream(const char*, const char*) { return kAgentNotSupported; }
int DPIconnect_to_agent_NMQ(const char*, const char*) { return kAgentNotSupported; }
int DPIconnect_to_agent_SHM(const char*, const char*) { return kAgentNotSupported; }

int DPIsend_packet_to_agent(int handle, const std::uint8_t* packet, std::size_t length) {
    if (!handle_in_use(handle)) return kAgentBadHandle;
    if (!packet || length == 0) return kAgentNoPacket;
    if (g_slots[handle].kind != Kind::Stream) return kAgentSetupFailed;
    // MSG_NOSIGNAL turns a closed peer into an error result instead of a SIGPIPE that could end
    // the process. A short send counts as an I/O error, and the slot stays open until the caller
    // disconnects.
    const ssize_t sent = ::send(g_slots[handle].fd, packet, length, MSG_NOSIGNAL);
    return sent == static_cast<ssize_t>(length) ? kAgentOk : kAgentIoError;
}

int DPIawait_packet_from_agent(int handle, int timeout, const std::uint8_t** packet, std::size_t* length) {
    if (!handle_in_use(handle)) return kAgentBadHandle;
    if (g_slots[handle].kind != Kind::Stream) return kAgentSetupFailed;
    // The caller's timeout covers only the wait for the first byte; after that read_exactly
    // applies its own limit per step.
    const int ready = wait_readable(g_slots[handle].fd, timeout);
    if (ready == 0) return kAgentTimeout;
    if (ready < 0) return kAgentIoError;
    std::size_t received = 0;
    const int status = read_packet(handle, &received);
    if (status != kAgentOk) return status;
    if (packet) *packet = g_receive_buffer.data();
    if (length) *length = received;
    return kAgentOk;
}

void DPIdisconnect_from_agent(int handle) {
    // Unknown or already freed handles are ignored, so calling this after a read error has closed
    // the slot does no harm.
    if (handle_in_use(handle) && g_slots[handle].kind == Kind::Stream) free_slot(handle);
}

int DPIget_fd_for_handle(int handle) {
    if (!handle_in_use(handle) || g_slots[handle].kind != Kind::Stream) return kAgentBadHandle;
    // The descriptor still belongs to the slot, so a caller may poll it but must leave closing to
    // DPIdisconnect_from_agent.
    return g_slots[handle].fd;
}

}  // namespace snmp::dpi
