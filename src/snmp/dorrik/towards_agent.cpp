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

std::optional<std::chrono::milliseconds> Multiplexer::hold_left() const {
    if (!outbox_.holds_registrations()) return std::nullopt;
    const auto since = std::chrono::steady_clock::now() - last_request_;
    if (since >= kAgentQuiet) return std::nullopt;
    return std::chrono::ceil<std::chrono::milliseconds>(kAgentQuiet - since);
}

// The agent serves its network before our connection: a registration that
// arrives while a request for us is on its way is read as that request's
// answer. Traps it takes at any time but in the wait for an answer, so they
// go as soon as the answer has gone; registrations and withdrawals wait until
// the agent has been quiet for a moment.
void Multiplexer::flush_towards_agent() {
    while (smux_fd_ >= 0 && !request_outstanding_ && !outbox_.empty() && !agent_input_pending()) {
        const auto take = hold_left() ? AgentOutbox::Take::TrapsOnly : AgentOutbox::Take::Everything;
        std::optional<OwnPdu> next = outbox_.pop(take);
        if (!next) return;
        OwnPdu pdu = std::move(*next);
        const bool trap = pdu.kind == OwnPdu::Kind::Trap;
        const SmuxEncoded registration = trap ? SmuxEncoded{} : encode_registration(pdu.subtree, pdu.operation);
        if (!trap) {
            MUX_RESULT(console_, registration.code, "smux_encode_message");
            if (registration.code != kCodecOk) continue;  // a subtree the codec cannot carry
        }
        const int status = SMUXsend(trap ? pdu.trap_bytes : registration.bytes);
        if (!trap) MUX_RESULT(console_, status, "SMUXregister");
        if (status != 0) {
            if (trap) MUX_TRACE(console_, "Could not send trap\n");
            // Kept for the next association: traps wait, registrations come back with the table.
            outbox_.put_back(std::move(pdu));
            MUX_MESSAGE(console_, "Lost connection to agent\n");
            close_smux();
            return;
        }
        if (!trap) outbox_.sent(std::move(pdu));
    }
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
    process_dpi_trapv1(0, 0, std::nullopt, {});  // a coldStart for every accepted registration
    if (withdrawal) return 0;
    reply_registrations(outbox_.take_replies(subtree), dpi::kNoError);
    // Every sub-agent that wanted it left while the agent was deciding.
    if (table_.count_subtree(subtree) == 0 && !outbox_.last_operation_for(subtree))
        (void)queue_towards_agent(OwnPdu::registration(subtree, kOperationDelete));
    return 0;
}

}  // namespace snmp
