#pragma once
// The client side's view of its daemons: one record per [PAC_MAN_SERVER] stanza of
// paccp.conf, each with ten connection slots.
#include <netinet/in.h>

#include <array>
#include <atomic>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "acl/config.h"

namespace acl {

inline constexpr int kSlotsPerServer = 10;

struct PacZalSocBind {
    std::atomic<int> socket{-1};
    bool connected = false;
    bool busy = false;    // a request or the upkeep thread owns the slot (under ConnectMutex)
    bool usable = false;  // cleared for good when the server's name does not resolve
    std::atomic<bool> timed_out{false};
    std::atomic<std::time_t> io_start{0};  // 0 when not waiting
    std::time_t last_activity = 0;
    std::time_t connect_time = 0;
    sockaddr_in address{};
    // Links of the time-out list the slot waits in (under that list's mutex).
    PacZalSocBind* previous = nullptr;
    PacZalSocBind* next = nullptr;
    bool listed = false;
};

struct PacZalServerList {
    int number = 0;
    std::string hostname;
    int port = 0;
    int rotation_index = 0;  // the slot the next search looks at
    std::array<PacZalSocBind, kSlotsPerServer> slots;
};

// The servers of a verified PacConf in its order (the last stanza first), and the
// server at which the next slot search starts.
struct PacZalPool {
    PacConf conf;
    std::vector<std::unique_ptr<PacZalServerList>> servers;
    std::size_t rotation = 0;
};

// Builds the pool from a verified configuration: every slot usable, not connected.
std::unique_ptr<PacZalPool> paczal_make_pool(const PacConf& conf);

}  // namespace acl
