/*
 * Carries authorisation requests and one-frame inquiries to the daemon over pooled connections and
 * checks that what comes back answers what was sent. An authorisation borrows a free slot, numbers
 * and packs the request, sends its frames, reads the reply and gives the slot back. Inquiries run
 * the same steps on a slot their caller already holds. A connection that may hold stray bytes must
 * be dropped before its slot is released, or the next user could read them as its own reply.
 */
#include "acl/client/acld_exchange.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "acl/client/timeout_table.h"
#include "acl/messages.h"
#include "acl/pac_utils.h"
#include "acl/text_utils.h"

namespace acl {
namespace {

// The value of the last "EM:" field, or -1.
int end_marker_of(const std::string& text) {
    // The marker counts only at the start of the text or right after a '|', and only when a later
    // '|' closes it: "x|EM:12|" gives 12, while "xEM:12|" and "x|EM:12" give -1.
    const std::size_t at = text.rfind("EM:");
    if (at == std::string::npos || (at > 0 && text[at - 1] != '|')) return -1;
    const std::size_t end = text.find('|', at);
    if (end == std::string::npos) return -1;
    const auto value = parse_decimal(std::string_view(text).substr(at + 3, end - at - 3));
    return value ? static_cast<int>(*value) : -1;
}

// Sends a one-frame inquiry and reads its reply; the reply text when it parsed and
// answers the inquiry.
std::optional<std::string> inquiry(PacZalSocBind& slot, const std::string& text, int type, int end_marker, Say say,
                                   PacMsg& reply) {
    const bool logged = say == Say::Yes;
    if (logged) pac_msg(4, 13, text.c_str());
    // The frame is zero-filled and at most one byte less than its size is copied in, so a NUL
    // always ends the text; longer text is cut.
    std::string frame(kPacFrameSize, '\0');
    std::memcpy(frame.data(), text.data(), std::min(text.size(), kPacFrameSize - 1));
    if (!pac_send_all(slot.socket.load(), frame.data(), frame.size())) {
        if (logged) pac_msg(1, 20, errno, "send");
        return std::nullopt;
    }
    ReceivedReply received = paczal_receive_reply(slot, 1);
    if (received.status == ReceiveStatus::ClosedBeforeReply) {
        pac_msg(6, 3, static_cast<unsigned>(slot.socket.load()));
        return std::nullopt;
    }
    if (received.status != ReceiveStatus::Reply) {
        if (logged) pac_msg(1, 20, errno, "recv");
        return std::nullopt;
    }
    if (logged) pac_msg(4, 14, received.text.c_str());
    if (pac_parse_socket_msg(received.text, reply) != 0 ||
        !paczal_reply_matches(received.text, reply, type, end_marker, nullptr))
        return std::nullopt;
    return std::move(received.text);
}

void wait_for_slot(int seconds) {
    pac_msg(6, 32, pac_get_thread_id(), seconds);
    pac_thread_delay(seconds);
}

}  // namespace

unsigned paczal_next_message_number() {
    // Threads share the counter without a lock. A failed exchange reloads current, so next is
    // worked out afresh and two callers do not get the same number: 1999999999 is followed by
    // 2000000000, then 0.
    static std::atomic<unsigned> counter{0};
    unsigned current = counter.load();
    unsigned next;
    do {
        next = current >= 2000000000u ? 0u : current + 1;
    } while (!counter.compare_exchange_weak(current, next));
    return next;
}

// Stops at the first frame that fails, when earlier frames may already be out, so the caller must
// drop the connection after false.
bool paczal_send_frames(PacZalSocBind& slot, const std::string& request_text) {
    for (const std::string& frame : pac_split_frames(request_text))
        if (!pac_send_all(slot.socket.load(), frame.data(), frame.size())) return false;
    return true;
}

ReceivedReply paczal_receive_reply(PacZalSocBind& slot, int frames) {
    ReceivedReply result;
    const int fd = slot.socket.load();
    std::string buffer;
    // Two frames of 512 bytes make wanted 1024; if these hold no NUL it grows to 1536, and so on
    // up to the frame limit. A count below 1 is taken as 1.
    std::size_t wanted = static_cast<std::size_t>(frames < 1 ? 1 : frames) * kPacFrameSize;
    char chunk[kPacFrameSize];
    paczal_timeout_on(&slot);
    for (;;) {
        // The text is examined only at a whole frame boundary, so the padding after the NUL is
        // read too and does not linger for the next reply.
        if (buffer.size() == wanted) {
            // The text ends at the first NUL; a reply that fills its frames goes on in the next one.
            if (buffer.find('\0') != std::string::npos) {
                result.status = ReceiveStatus::Reply;
                break;
            }
            if (wanted >= static_cast<std::size_t>(kPacMaxFrameCount) * kPacFrameSize) break;
            wanted += kPacFrameSize;
        }
        const ssize_t got = ::recv(fd, chunk, std::min(sizeof chunk, wanted - buffer.size()), 0);
        if (got < 0 && errno == EINTR && !slot.timed_out) continue;
        if (got > 0) {
            buffer.append(chunk, static_cast<std::size_t>(got));
            continue;
        }
        // Only a connection that ends before the first byte counts as closed, which
        // paczal_send_to_acld answers with another attempt; once part of a reply has come, the
        // status stays Failed.
        const bool reset = got < 0 && (errno == ECONNRESET || errno == EPIPE);
        if (buffer.empty() && !slot.timed_out && (got == 0 || reset)) result.status = ReceiveStatus::ClosedBeforeReply;
        break;
    }
    const int saved = errno;
    paczal_timeout_off(&slot);
    if (slot.timed_out && result.status == ReceiveStatus::Reply) result.status = ReceiveStatus::Failed;
    if (result.status == ReceiveStatus::Reply) result.text = buffer.substr(0, buffer.find('\0'));
    errno = slot.timed_out ? ETIMEDOUT : saved;
    return result;
}

bool paczal_reply_matches(const std::string& reply_text, const PacMsg& reply, int type, int end_marker,
                          const AuthRequest* request) {
    if (reply.type != type || end_marker_of(reply_text) != end_marker) return false;
    // Without a request, or with a detail level from 0 to 8, type and end marker decide alone; at
    // 9 or -1 the echoed message number and thread must agree too.
    if (request == nullptr || (request->detail_level >= 0 && request->detail_level <= 8)) return true;
    return reply.client_message == request->client_message && reply.client_thread == request->client_thread;
}

AuthExchange paczal_send_to_acld(PacZalPool& pool, AuthRequest request) {
    AuthExchange result;
    // Set once, so the waiting in all attempts shares the same 34 seconds.
    const std::time_t give_up = pac_get_time() + kSlotWaitSeconds;
    for (int attempt = 0; attempt < kSlotAttempts; ++attempt) {
        SlotChoice choice;
        for (;;) {
            // Read before the search: a slot handed back between a failed search and the wait has
            // then already moved the count, and the wait ends at once instead of sleeping a
            // second.
            const unsigned long released = paczal_release_count();
            if (paczal_connect_to_acld(pool, choice) == 0) break;
            if (pac_get_time() >= give_up) return result;
            // Up to a second, less when another request hands its slot back: a busy pool
            // must not refuse good credentials after a few quick looks.
            pac_msg(6, 32, pac_get_thread_id(), 1);
            paczal_wait_for_release(released, 1000);
        }
        PacZalSocBind& slot = *choice.slot;
        request.client_message = paczal_next_message_number();
        request.client_thread = pac_get_thread_id();
        const auto text = paczal_package_auth_info(request);
        if (!text) {
            paczal_release_slot(slot);
            continue;
        }
        if (!paczal_send_frames(slot, *text)) {
            pac_msg(1, 20, errno, "send");
            // Dropped while still busy: once released, the slot could be picked by another thread.
            paczal_drop_connection(slot);
            paczal_release_slot(slot);
            wait_for_slot(1);
            continue;
        }
        AuthRequest masked = request;
        masked.password = "xxxx";
        pac_msg(4, 13, paczal_package_auth_info(masked).value_or("").c_str());
        ReceivedReply received = paczal_receive_reply(slot, pac_frame_count(text->size()));
        if (received.status == ReceiveStatus::ClosedBeforeReply) {
            // The daemon went away between two requests: another slot may still be good.
            pac_msg(6, 3, static_cast<unsigned>(slot.socket.load()));
            paczal_drop_connection(slot);
            paczal_release_slot(slot);
            continue;
        }
        // A time-out or a reply cut short is final: no further slot is tried, and the result keeps
        // ok false.
        if (received.status != ReceiveStatus::Reply) {
            pac_msg(1, 20, errno, "recv");
            paczal_drop_connection(slot);
            paczal_release_slot(slot);
            return result;
        }
        pac_msg(4, 14, received.text.c_str());
        // Moved before parsing, since the parsed reply points into this string.
        result.reply_text = std::move(received.text);
        const bool parsed = pac_parse_socket_msg(result.reply_text, result.reply) == 0;
        if (parsed && paczal_reply_matches(result.reply_text, result.reply, kAuthPolicy, kAuthPolicyAck, &request)) {
            slot.last_activity = pac_get_time();
            result.ok = true;
        } else {
            // Whatever follows on this connection could belong to this reply: never reuse it.
            paczal_drop_connection(slot);
        }
        paczal_release_slot(slot);
        return result;
    }
    return result;
}

bool paczal_send_ping_inq(PacZalSocBind& slot, Say say) {
    PacMsg reply;
    if (!inquiry(slot, pac_build_simple_request(kPing), kPing, kPingAck, say, reply)) return false;
    slot.last_activity = pac_get_time();
    return true;
}

bool paczal_send_terminate_thread_inq(PacZalSocBind& slot, Say say) {
    PacMsg reply;
    if (!inquiry(slot, pac_build_simple_request(kTerminateThread), kTerminateThread, kTerminateThreadAck, say, reply))
        return false;
    // The connection goes only after the daemon has acknowledged; without that the slot stays
    // connected.
    paczal_drop_connection(slot);
    slot.connect_time = pac_get_time();
    return true;
}

std::optional<std::string> paczal_send_cache_stats_inq(PacZalSocBind& slot, int cache, PacMsg& reply) {
    return inquiry(slot, pac_build_cache_stats_request(cache), kCacheStats, kCacheStatsAck, Say::Yes, reply);
}

// The reply to a reconfigure is recognised by the authorisation end marker together with its own
// message type.
std::optional<std::string> paczal_send_reconfigure_inq(PacZalSocBind& slot, PacMsg& reply) {
    return inquiry(slot, pac_build_simple_request(kReconfigure), kReconfigure, kAuthPolicyAck, Say::Yes, reply);
}

bool paczal_send_ping_to_acld(PacZalPool& pool) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        SlotChoice choice;
        if (paczal_connect_to_acld(pool, choice) != 0) continue;
        const bool ok = paczal_send_ping_inq(*choice.slot, Say::No);
        // Dropped before release, so a later try passes this slot over unless upkeep has
        // reconnected it.
        if (!ok) paczal_drop_connection(*choice.slot);
        paczal_release_slot(*choice.slot);
        if (ok) return true;
    }
    return false;
}

}  // namespace acl
