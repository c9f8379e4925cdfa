// One SMUX association per sub-agent subtree. The agent serves a peer one
// request at a time and takes the next PDU it reads on that association as
// the answer, so a registration sent on an association that may be relayed a
// request can be taken for its answer. An association with nothing registered
// is never relayed a request: each subtree is registered on a new one, which
// then serves it, and is withdrawn by closing that association (the agent
// drops a closed peer's registrations, and a request it had just relayed there
// fails like one for a subtree that is gone). Traps go on the first
// association: the agent reads them even while it waits for an answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "snmp/dorrik/multiplexer.h"
#include "snmp/dorrik/value_text.h"
#include "snmp/dpisa/dpi_builders.h"

namespace snmp {

SubtreeAssociation* Multiplexer::association_for(const Oid& subtree) {
    const auto link = std::find_if(subtree_links_.begin(), subtree_links_.end(),
                                   [&](const SubtreeAssociation& each) { return each.subtree == subtree; });
    return link == subtree_links_.end() ? nullptr : &*link;
}

SubtreeAssociation* Multiplexer::association_on(int fd) {
    const auto link = std::find_if(subtree_links_.begin(), subtree_links_.end(),
                                   [fd](const SubtreeAssociation& each) { return each.fd == fd; });
    return link == subtree_links_.end() ? nullptr : &*link;
}

bool Multiplexer::register_with_agent(const Oid& subtree, bool first_only) {
    if (!first_only && open_subtree_association(subtree)) return true;
    return queue_towards_agent(OwnPdu::registration(subtree, kOperationReadWrite));
}

bool Multiplexer::open_subtree_association(const Oid& subtree) {
    if (smux_fd_ < 0 || subtree_links_.size() >= link_capacity_) return false;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in agent{};
    agent.sin_family = AF_INET;
    agent.sin_port = htons(settings_.agent_port);
    if (fd >= FD_SETSIZE || inet_pton(AF_INET, settings_.agent_address.c_str(), &agent.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&agent), sizeof agent) != 0) {
        ::close(fd);
        return false;
    }
    const SmuxEncoded registration = encode_registration(subtree, kOperationReadWrite);
    MUX_RESULT(console_, registration.code, "smux_encode_message");
    if (registration.code != kCodecOk) {
        ::close(fd);
        return false;
    }
    if (send_open(fd) != 0 || send_to_agent(fd, registration.bytes) != 0) {
        ::close(fd);  // the agent at its peer limit closes at once
        no_more_associations();
        return false;
    }
    MUX_TRACE(console_, "Registration of %s sent on an association of its own (fd %d)\n",
              oid_to_string(subtree).c_str(), fd);
    subtree_links_.push_back(SubtreeAssociation{fd, subtree, false, {}});
    watch(fd);
    return true;
}

// An association closed before it answered the registration: the agent takes
// no more of ours (each of its peer lines holds one, and it has a peer limit).
void Multiplexer::no_more_associations() {
    link_capacity_ = subtree_links_.size();
    MUX_MESSAGE(console_, "Agent refused association %d, registrations go on the first one\n",
                static_cast<int>(subtree_links_.size()) + 2);
}

void Multiplexer::close_subtree_association(int fd) {
    const auto link = std::find_if(subtree_links_.begin(), subtree_links_.end(),
                                   [fd](const SubtreeAssociation& each) { return each.fd == fd; });
    if (link == subtree_links_.end()) return;
    MUX_TRACE(console_, "Association of %s closed (fd %d)\n", oid_to_string(link->subtree).c_str(), fd);
    unwatch(fd);
    ::close(fd);
    subtree_links_.erase(link);
}

void Multiplexer::handle_subtree_association(int fd) {
    SubtreeAssociation* link = association_on(fd);
    if (!link) return;
    if (read_from_agent(fd, link->buffer) != 0) {
        subtree_association_lost(fd);
        return;
    }
    // What is handled leaves the buffer first; the association may be closed
    // by what a PDU leads to.
    while ((link = association_on(fd)) && !link->buffer.empty()) {
        SmuxDecoded decoded = decode_smux_message(link->buffer);
        if (decoded.status == DecodeStatus::NeedMore) return;
        if (decoded.status == DecodeStatus::Malformed) {
            MUX_MESSAGE(console_, "Malformed SMUX packet from agent (rc=%d), closing the association\n", decoded.code);
            subtree_association_lost(fd);
            return;
        }
        link->buffer.erase(link->buffer.begin(), link->buffer.begin() + static_cast<std::ptrdiff_t>(decoded.consumed));
        if (dispatch_subtree(fd, decoded.message) != 0) {
            subtree_association_lost(fd);
            return;
        }
    }
}

int Multiplexer::dispatch_subtree(int fd, SmuxMessage& message) {
    switch (message.type) {
    case kSmuxClose: MUX_MESSAGE(console_, "SMUX CLOSE received\n"); return -1;
    case kSmuxRRsp: return subtree_registration_answered(fd, message.value);
    case kSmuxSOut: MUX_TRACE(console_, "SMUX SOUT received\n"); return 0;
    case kGetRequest:
    case kGetNextRequest:
    case kSetRequest: {
        // Traps of sub-agents wait meanwhile, like on the first association.
        request_outstanding_ = true;
        std::vector<std::uint8_t> answer;
        const int status = relay_and_answer(message, answer);
        request_outstanding_ = false;
        if (status != 0) return status;
        // Withdrawn while we relayed: the agent goes on without our answer.
        if (!association_on(fd)) return 0;
        return send_to_agent(fd, answer);
    }
    default: MUX_TRACE(console_, "Unexpected SMUX request\n"); return 0;
    }
}

int Multiplexer::subtree_registration_answered(int fd, std::int32_t value) {
    SubtreeAssociation* link = association_on(fd);
    const Oid subtree = link->subtree;
    if (link->accepted) {
        MUX_TRACE(console_, "Unexpected SMUX request\n");
        return 0;
    }
    if (value < 0) {
        MUX_MESSAGE(console_, "Registration failed\n");
        MUX_TRACE(console_, "Registration of %s refused by the agent\n", oid_to_string(subtree).c_str());
        close_subtree_association(fd);
        reply_registrations(outbox_.take_replies(subtree), dpi::kOtherError);
        table_.remove_subagent_entries(subtree);
        return 0;
    }
    link->accepted = true;
    process_dpi_trapv1(0, 0, std::nullopt, {});  // a coldStart for every accepted registration
    reply_registrations(outbox_.take_replies(subtree), dpi::kNoError);
    // Every sub-agent that wanted it left while the agent was deciding.
    if (table_.count_subtree(subtree) == 0) close_subtree_association(fd);
    return 0;
}

void Multiplexer::subtree_association_lost(int fd) {
    SubtreeAssociation* link = association_on(fd);
    if (!link) return;
    if (link->accepted) {
        // The agent drops an association it has accepted only when it goes
        // away (or breaks with us): start over, as after a lost first one.
        MUX_MESSAGE(console_, "Lost connection to agent\n");
        close_smux();
        return;
    }
    const Oid subtree = link->subtree;
    close_subtree_association(fd);
    no_more_associations();
    if (smux_fd_ < 0 || table_.count_subtree(subtree) == 0) return;
    if (!register_with_agent(subtree, true)) {
        MUX_MESSAGE(console_, "%d PDUs wait for the agent, registration of %s refused\n",
                    static_cast<int>(AgentOutbox::kLimit), oid_to_string(subtree).c_str());
        reply_registrations(outbox_.take_replies(subtree), dpi::kOtherError);
        table_.remove_subagent_entries(subtree);
    }
}

}  // namespace snmp
