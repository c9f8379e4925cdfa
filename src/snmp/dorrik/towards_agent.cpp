// Our own PDUs towards the agent: registrations, withdrawals and traps. The
// agent handles its SMUX peer one request at a time and reads the next PDU
// after a request it relayed to us as the answer, so while a request is
// outstanding they wait in the outbox; the answer goes first, then they follow
// in arrival order.
#include <poll.h>

#include <algorithm>

#include "snmp/dorrik/multiplexer.h"
#include "snmp/dorrik/value_text.h"
#include "snmp/dpisa/dpi_builders.h"

namespace snmp {

bool Multiplexer::queue_towards_agent(OwnPdu pdu) {
    switch (outbox_.push(std::move(pdu))) {
    case AgentOutbox::Pushed::Queued: return true;
    case AgentOutbox::Pushed::DroppedOldestTrap:
    case AgentOutbox::Pushed::DroppedThisTrap:
        MUX_MESSAGE(console_, "%d PDUs wait for the agent, oldest trap dropped\n", static_cast<int>(AgentOutbox::kLimit));
        return true;
    case AgentOutbox::Pushed::Refused: break;
    }
    return false;
}

// Bytes of the agent not yet handled, or waiting in the socket: most likely a
// request, which must be answered before anything of ours goes out.
bool Multiplexer::agent_input_pending() {
    if (!smux_buffer_.empty()) return true;
    pollfd entry{smux_fd_, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
}

namespace {

// How much of a quiet is still to come since an event; nothing when it never happened.
std::chrono::steady_clock::duration QuietLeft(std::chrono::milliseconds quiet,
                                              const std::optional<std::chrono::steady_clock::time_point>& since,
                                              std::chrono::steady_clock::time_point now) {
    if (!since) return std::chrono::steady_clock::duration::zero();
    return quiet - (now - *since);
}

}  // namespace

std::optional<std::chrono::milliseconds> Multiplexer::hold_left() const {
    // Woken by the agent's answer to the registration in flight, not by a timer.
    if (!outbox_.holds_registrations() || outbox_.awaiting_answer()) return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    const auto waited = now - *outbox_.oldest_registration();
    const bool long_wait = waited >= settings_.long_wait;
    const std::chrono::milliseconds short_quiet = std::min(settings_.agent_quiet, kAgentShortQuiet);
    const auto request_quiet = long_wait ? short_quiet : settings_.agent_quiet;
    const auto left = std::max(QuietLeft(request_quiet, last_request_, now), QuietLeft(short_quiet, last_rrsp_, now));
    if (left <= std::chrono::steady_clock::duration::zero()) return std::nullopt;
    // After a long wait a short quiet will do.
    const auto until_long_wait = long_wait ? left : std::min<std::chrono::steady_clock::duration>(left, settings_.long_wait - waited);
    return std::chrono::ceil<std::chrono::milliseconds>(std::max<std::chrono::steady_clock::duration>(until_long_wait, std::chrono::milliseconds(1)));
}

// One registration or withdrawal at a time: a second one the agent has not yet
// read could be taken as the answer to a request it relays in between.
bool Multiplexer::registration_may_go() const {
    if (outbox_.awaiting_answer()) return false;
    return registration_moment_ || !hold_left();
}

// The agent reads our connection before its network in each pass, but while
// it handles a network request for us it takes whatever comes next as the
// answer, traps excepted (those it handles at any time). So traps go as soon
// as the answer has gone, and a registration or withdrawal goes when the
// agent is known to read it first: in the same write as an answer that ends
// its lookup (it reads the answer alone and finds the registration waiting at
// its next pass, before any network request), or once it has been quiet.
int Multiplexer::flush_towards_agent(std::vector<std::uint8_t> bytes) {
    std::vector<OwnPdu> going;
    bool registering = false;
    while (smux_fd_ >= 0 && !request_outstanding_ && !outbox_.empty() && !agent_input_pending()) {
        const bool registration = !registering && registration_may_go();
        std::optional<OwnPdu> next = outbox_.pop(registration ? AgentOutbox::Take::Everything : AgentOutbox::Take::TrapsOnly);
        if (!next) break;
        if (next->kind == OwnPdu::Kind::Trap) {
            bytes.insert(bytes.end(), next->trap_bytes.begin(), next->trap_bytes.end());
        } else {
            const SmuxEncoded encoded = encode_registration(next->subtree, next->operation);
            MUX_RESULT(console_, encoded.code, "smux_encode_message");
            if (encoded.code != kCodecOk) continue;  // a subtree the codec cannot carry
            bytes.insert(bytes.end(), encoded.bytes.begin(), encoded.bytes.end());
            MUX_TRACE(console_, "%s of %s sent %s\n", next->operation == kOperationDelete ? "Withdrawal" : "Registration",
                      oid_to_string(next->subtree).c_str(), registration_moment_ ? "after an answer" : "to a quiet agent");
            registering = true;
        }
        going.push_back(std::move(*next));
    }
    if (bytes.empty()) return 0;
    const int status = SMUXsend(bytes);
    if (registering) MUX_RESULT(console_, status, "SMUXregister");
    if (status != 0) {
        // Kept for the next association: traps wait, registrations come back with the table.
        for (auto pdu = going.rbegin(); pdu != going.rend(); ++pdu) {
            if (pdu->kind != OwnPdu::Kind::Trap) continue;
            MUX_TRACE(console_, "Could not send trap\n");
            outbox_.put_back(std::move(*pdu));
        }
        MUX_MESSAGE(console_, "Lost connection to agent\n");
        close_smux();
        return status;
    }
    for (OwnPdu& pdu : going)
        if (pdu.kind != OwnPdu::Kind::Trap) outbox_.sent(std::move(pdu));
    if (registering) registration_moment_ = false;
    return 0;
}

void Multiplexer::reply_registrations(std::vector<PendingReply> replies, int error_code) {
    std::vector<int> failed;
    for (const PendingReply& reply : replies) {
        const auto response = dpi::mkDPIresp(reply.request, error_code, 0, {});
        if (!response) MUX_TRACE(console_, "could not create DPI response packet\n");
        if (!response || DPIsend(reply.fd, response) != 0) failed.push_back(reply.fd);
    }
    for (int fd : failed)
        if (std::find(sa_fds_.begin(), sa_fds_.end(), fd) != sa_fds_.end()) unregister_fd(fd);
}

int Multiplexer::registration_answered(std::int32_t value) {
    // The agent may serve a network request in the pass that answered us.
    last_rrsp_ = std::chrono::steady_clock::now();
    std::optional<OwnPdu> asked = outbox_.answered();
    if (!asked) {
        // Nothing of ours awaits an answer: a refusal ends the association.
        if (value < 0) {
            MUX_MESSAGE(console_, "Registration failed\n");
            return -1;
        }
        process_dpi_trapv1(0, 0, std::nullopt, {});
        return 0;
    }
    const Oid& subtree = asked->subtree;
    const bool withdrawal = asked->operation == kOperationDelete;
    if (value < 0) {
        MUX_MESSAGE(console_, "Registration failed\n");
        MUX_TRACE(console_, "%s of %s refused by the agent\n", withdrawal ? "Withdrawal" : "Registration",
                  oid_to_string(subtree).c_str());
        if (withdrawal) return 0;
        // Without our own subtree there is no point in the association.
        if (table_.contains(subtree, -1)) return -1;
        reply_registrations(outbox_.take_replies(subtree), dpi::kOtherError);
        table_.remove_subagent_entries(subtree);
        return 0;
    }
    outbox_.agent_answered(*asked);
    process_dpi_trapv1(0, 0, std::nullopt, {});  // a coldStart for every accepted registration
    if (withdrawal) return 0;
    reply_registrations(outbox_.take_replies(subtree), dpi::kNoError);
    // Every sub-agent that wanted it left while the agent was deciding.
    if (table_.count_subtree(subtree) == 0 && !outbox_.last_operation_for(subtree))
        (void)queue_towards_agent(OwnPdu::registration(subtree, kOperationDelete));
    return 0;
}

}  // namespace snmp
