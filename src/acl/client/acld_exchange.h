#pragma once
// One request and its whole reply over a pooled connection: the frames of Part of the
// protocol the client speaks, read back in full before anything is believed.
#include <optional>
#include <string>

#include "acl/client/connection_pool.h"
#include "acl/frame.h"

namespace acl {

inline constexpr int kSlotAttempts = 3;
inline constexpr int kSlotWaitSeconds = 34;  // for a free slot, in all

enum class Say { No, Yes };

// How one receive ended.
enum class ReceiveStatus { Reply, ClosedBeforeReply, Failed };
struct ReceivedReply {
    ReceiveStatus status = ReceiveStatus::Failed;
    std::string text;  // up to the NUL that ends it
};
// Reads frames x 512 bytes, then further frames until one holds the NUL that ends the
// text; a time-out, an error or a connection that ends within the reply is Failed.
ReceivedReply paczal_receive_reply(PacZalSocBind& slot, int frames);
// Sends every byte of the frames; false on failure.
bool paczal_send_frames(PacZalSocBind& slot, const std::string& request_text);

// True when the parsed reply answers the request: BM and the reply's EM, and the
// echoed CM and CT where the layout carries them.
bool paczal_reply_matches(const std::string& reply_text, const PacMsg& reply, int type, int end_marker,
                          const AuthRequest* request);

struct AuthExchange {
    bool ok = false;
    PacMsg reply;
    std::string reply_text;  // the parsed reply's views point into it
};
// The authorisation exchange of one request (up to three attempts on slots).
AuthExchange paczal_send_to_acld(PacZalPool& pool, AuthRequest request);

// One-frame inquiries on a slot the caller holds busy. Ping and terminate log the
// frames only when asked; statistics and reconfigure always do.
bool paczal_send_ping_inq(PacZalSocBind& slot, Say say);
bool paczal_send_terminate_thread_inq(PacZalSocBind& slot, Say say);
std::optional<std::string> paczal_send_cache_stats_inq(PacZalSocBind& slot, int cache, PacMsg& reply);
std::optional<std::string> paczal_send_reconfigure_inq(PacZalSocBind& slot, PacMsg& reply);

// Up to three tries to get a slot and ping it.
bool paczal_send_ping_to_acld(PacZalPool& pool);

// The message counters of the client's requests, back to 0 after 2,000,000,000.
unsigned paczal_next_message_number();

}  // namespace acl
