/*
 * Lends out the pooled daemon connections and keeps them alive. Requests search for a connected,
 * idle slot and do not open one themselves; the sleeper thread connects, pings and renews slots in
 * rounds. The busy flag decides ownership: it is set under ConnectMutex, and its holder may then
 * use the socket without the lock until paczal_release_slot. A release also bumps a counter under
 * a second mutex, which lets a request sleep until a slot comes back.
 */
#include "acl/client/connection_pool.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "acl/client/acld_exchange.h"
#include "acl/client/timeout_table.h"
#include "acl/messages.h"
#include "acl/pac_utils.h"
#include "acl/text_utils.h"

namespace acl {
namespace {

struct ReleaseSignal {
    std::mutex mutex;
    std::condition_variable released;
    unsigned long count = 0;
};
ReleaseSignal& release_signal() {
    static ReleaseSignal* signal = new ReleaseSignal;  // detached threads outlive statics
    return *signal;
}

bool slot_is_free(const PacZalSocBind& slot) { return !slot.busy && slot.usable && slot.connected; }

// The slot that the server's rotation index points at; the index moves on by one.
PacZalSocBind& next_slot(PacZalServerList& server) {
    // The index moves on even when the slot turns out busy, so the next search sees a different
    // one; 9 is followed by 0.
    PacZalSocBind& slot = server.slots[static_cast<std::size_t>(server.rotation_index)];
    server.rotation_index = (server.rotation_index + 1) % kSlotsPerServer;
    return slot;
}

// Looks at one slot per call and must run under ConnectMutex, as the test and the busy mark have
// to be one step.
bool take_from(PacZalServerList& server, SlotChoice& choice) {
    PacZalSocBind& slot = next_slot(server);
    if (!slot_is_free(slot)) return false;
    slot.busy = true;
    choice.server = &server;
    choice.slot = &slot;
    pac_msg(6, 29, "acld", static_cast<unsigned>(slot.socket.load()), server.hostname.c_str(), server.port);
    return true;
}

void connect_slot(PacZalServerList& server, PacZalSocBind& slot, std::time_t now) {
    const auto resolved = pac_gethostbyname(server.hostname);
    in_addr address{};
    if (!resolved || ::inet_pton(AF_INET, resolved->address.c_str(), &address) != 1) {
        pac_msg(1, 30, server.hostname.c_str());
        // Upkeep skips the slot from now on; a failed socket or connect below leaves it usable for
        // the next round.
        slot.usable = false;
        return;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        pac_msg(1, 21, errno);
        return;
    }
    slot.socket = fd;
    slot.address = sockaddr_in{};
    slot.address.sin_family = AF_INET;
    slot.address.sin_port = htons(static_cast<std::uint16_t>(server.port));
    slot.address.sin_addr = address;
    pac_msg(6, 31, static_cast<unsigned>(fd), server.hostname.c_str(), server.port);
    paczal_timeout_on(&slot);
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&slot.address), sizeof slot.address);
    } while (rc != 0 && errno == EINTR && !slot.timed_out);
    const int error = errno;
    paczal_timeout_off(&slot);
    // A connect that succeeds after its time-out has struck is still given up.
    if (rc == 0 && !slot.timed_out) {
        slot.last_activity = slot.connect_time = now;
        slot.connected = true;
        return;
    }
    pac_msg(1, 21, rc == 0 ? ETIMEDOUT : error);
    paczal_drop_connection(slot);
}

}  // namespace

std::unique_ptr<PacZalPool> paczal_make_pool(const PacConf& conf) {
    auto pool = std::make_unique<PacZalPool>();
    pool->conf = conf;
    for (const PacZalServer& entry : conf.servers) {
        auto server = std::make_unique<PacZalServerList>();
        server->number = entry.number;
        server->hostname = entry.hostname.value_or("");
        server->port = static_cast<int>(parse_decimal(entry.port_text.value_or("")).value_or(0));
        server->rotation_index = 0;
        for (PacZalSocBind& slot : server->slots) slot.usable = true;
        pool->servers.push_back(std::move(server));
    }
    return pool;
}

int paczal_connect_to_acld(PacZalPool& pool, SlotChoice& choice) {
    choice = SlotChoice{};
    PMutex* mutex = pac_connect_mutex();
    if (pac_mutex_lock(mutex) != 0) {
        pac_msg(62, 13, pac_get_thread_id());
        return 1;
    }
    pac_msg(62, 12, pac_get_thread_id());
    const std::size_t count = pool.servers.size();
    const std::size_t start = count > 0 ? pool.rotation % count : 0;
    bool found = false;
    // Two passes: with three servers and start 1 the order is 1, 2, 0, 1, 2. A server met twice
    // shows its next slot the second time, so a failed search has seen at most two slots of a
    // server, and callers search again.
    for (std::size_t i = start; i < count && !found; ++i) found = take_from(*pool.servers[i], choice);
    for (std::size_t i = 0; i < count && !found; ++i) found = take_from(*pool.servers[i], choice);
    if (!found) pac_msg(6, 30, "acld");
    if (count > 0) pool.rotation = (start + 1) % count;
    if (pac_mutex_unlock(mutex) != 0) pac_msg(62, 15, pac_get_thread_id());
    else pac_msg(62, 14, pac_get_thread_id());
    return found ? 0 : 1;
}

void paczal_release_slot(PacZalSocBind& slot) {
    {
        PMutexLock lock(pac_connect_mutex());
        // Freed before the count moves, so a woken request can find the slot free. The two mutexes
        // are not held together, so there is no lock order to keep.
        slot.busy = false;
    }
    ReleaseSignal& signal = release_signal();
    {
        std::lock_guard lock(signal.mutex);
        ++signal.count;
    }
    signal.released.notify_all();
}

unsigned long paczal_release_count() {
    ReleaseSignal& signal = release_signal();
    std::lock_guard lock(signal.mutex);
    return signal.count;
}

void paczal_wait_for_release(unsigned long seen, int timeout_ms) {
    ReleaseSignal& signal = release_signal();
    std::unique_lock lock(signal.mutex);
    // Returns at once when the count has already left seen. A time-out is not reported, so the
    // caller has to search again either way.
    signal.released.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return signal.count != seen; });
}

void paczal_drop_connection(PacZalSocBind& slot) {
    // Taking the number out in one step means that a second drop gets -1 and cannot close a
    // descriptor opened since under the same number.
    int fd = slot.socket.exchange(-1);
    pac_tcp_close(fd);
    slot.connected = false;
}

void paczal_maintain_connection(PacZalServerList& server, PacZalSocBind& slot, std::time_t now) {
    if (!slot.usable) return;
    if (slot.connected && slot.last_activity != 0) {
        // The steps feed one another: a failed ping or an acknowledged renewal leaves the slot
        // unconnected, and the last line reconnects it in the same call. Last activity at 100
        // brings a ping at 111, not at 110.
        if (now - slot.last_activity >= kPingAfterIdleSeconds && !paczal_send_ping_inq(slot, Say::No)) {
            pac_msg(1, 89, static_cast<unsigned>(slot.socket.load()));
            paczal_drop_connection(slot);
        }
        if (slot.connected && now - slot.connect_time >= kRenewAfterSeconds)
            paczal_send_terminate_thread_inq(slot, Say::Yes);
    }
    if (!slot.connected) connect_slot(server, slot, now);
}

void paczal_upkeep_round(PacZalPool& pool) {
    for (auto& server : pool.servers) {
        for (PacZalSocBind& slot : server->slots) {
            {
                // The lock covers just the claim. Pinging or connecting may take long, and
                // requests can take other slots meanwhile.
                PMutexLock lock(pac_connect_mutex());
                if (!slot.usable || slot.busy) continue;
                slot.busy = true;
            }
            paczal_maintain_connection(*server, slot, pac_get_time());
            paczal_release_slot(slot);
        }
    }
}

void paczal_sleeper_thread(PacZalPool* pool) {
    for (;;) {
        pac_msg(6, 16, pac_get_thread_id());
        // The first round comes before the first pause, as nothing is connected until it runs.
        paczal_upkeep_round(*pool);
        pac_thread_delay(kClientUpkeepSeconds);
    }
}

void paczal_close_connections(PacZalPool& pool) {
    for (auto& server : pool.servers) {
        for (PacZalSocBind& slot : server->slots) {
            {
                PMutexLock lock(pac_connect_mutex());
                // A slot in use is passed over and keeps its connection. While the sleeper thread
                // runs, its next round connects the closed slots again.
                if (!slot.usable || !slot.connected || slot.busy) continue;
                slot.busy = true;
            }
            paczal_send_terminate_thread_inq(slot, Say::No);
            paczal_release_slot(slot);
        }
    }
}

}  // namespace acl
