#pragma once
// Choosing, opening, testing and renewing the pooled connections to the daemons.
// Slot choice and busy marking happen under ConnectMutex; a busy slot is used by its
// owner only.
#include <ctime>

#include "acl/client/connection_slot.h"

namespace acl {

inline constexpr int kClientUpkeepSeconds = 20;
inline constexpr int kPingAfterIdleSeconds = 11;
inline constexpr std::time_t kRenewAfterSeconds = 86401;

struct SlotChoice {
    PacZalServerList* server = nullptr;
    PacZalSocBind* slot = nullptr;
};

// 0 with a slot marked busy, 1 when no slot is usable, connected and free. Each call
// moves the pool's rotation pointer on by one server.
int paczal_connect_to_acld(PacZalPool& pool, SlotChoice& choice);
// Hands a slot back (under ConnectMutex) and wakes the requests waiting for one.
void paczal_release_slot(PacZalSocBind& slot);
// Counts the slots handed back; a waiter reads it before its search and then waits for
// it to move on, at most timeout_ms.
unsigned long paczal_release_count();
void paczal_wait_for_release(unsigned long seen, int timeout_ms);
// Closes the slot's socket and marks it not connected; its owner keeps it busy.
void paczal_drop_connection(PacZalSocBind& slot);

// Pings an idle connection, renews an old one, connects a slot that is not connected.
void paczal_maintain_connection(PacZalServerList& server, PacZalSocBind& slot, std::time_t now);
// One round of the upkeep thread over every usable slot that is not busy.
void paczal_upkeep_round(PacZalPool& pool);
// Never returns: a round every 20 seconds.
void paczal_sleeper_thread(PacZalPool* pool);

// A terminate-thread request on every usable connected slot.
void paczal_close_connections(PacZalPool& pool);

}  // namespace acl
