/*
 * Holds the PDUs meant for the agent in two queues, those not yet sent and the registrations whose
 * answer is outstanding, next to the replies owed to sub-agents and the subtrees the agent has
 * accepted. A PDU enters through push and leaves through pop; a registration then goes through
 * sent and answered, and agent_answered records its outcome. Nothing in an answer is compared with
 * a queue entry, so sent has to be called in the order of transmission. Losing the association
 * empties what depends on it, but not the queued traps or the owed replies.
 */
#include "snmp/dorrik/agent_outbox.h"

#include <algorithm>

#include "snmp/dorrik/smux_codec.h"

namespace snmp {
namespace {

bool is_trap(const OwnPdu& pdu) { return pdu.kind == OwnPdu::Kind::Trap; }

bool registers(const OwnPdu& pdu, const Oid& subtree) {
    return pdu.kind == OwnPdu::Kind::Registration && pdu.subtree == subtree;
}

}  // namespace

AgentOutbox::Pushed AgentOutbox::push(OwnPdu pdu) {
    Pushed result = Pushed::Queued;
    // With 1000 PDUs queued and one trap among them, a new registration evicts that trap and the
    // size stays 1000. With no trap among them, a withdrawal makes it 1001.
    if (queued_.size() >= kLimit) {
        const auto oldest_trap = std::find_if(queued_.begin(), queued_.end(), is_trap);
        if (oldest_trap != queued_.end()) {
            queued_.erase(oldest_trap);
            result = Pushed::DroppedOldestTrap;
        } else if (is_trap(pdu)) {
            return Pushed::DroppedThisTrap;
        } else if (pdu.operation != kOperationDelete) {
            return Pushed::Refused;
        }
        // a withdrawal goes beyond the limit: there is one per registered subtree at most
    }
    // A PDU that arrives with its time set keeps it, so its age still counts from the first time
    // it was queued.
    if (pdu.queued == std::chrono::steady_clock::time_point{}) pdu.queued = std::chrono::steady_clock::now();
    queued_.push_back(std::move(pdu));
    return result;
}

std::optional<OwnPdu> AgentOutbox::pop(Take take) {
    // TrapsOnly steps over registrations without moving them, so their order among themselves
    // survives.
    const auto next = take == Take::Everything ? queued_.begin() : std::find_if(queued_.begin(), queued_.end(), is_trap);
    if (next == queued_.end()) return std::nullopt;
    OwnPdu pdu = std::move(*next);
    queued_.erase(next);
    return pdu;
}

bool AgentOutbox::holds_registrations() const {
    return std::any_of(queued_.begin(), queued_.end(), [](const OwnPdu& pdu) { return !is_trap(pdu); });
}

// Compares the times instead of taking the first registration, because a pushed PDU may carry an
// earlier time than those ahead of it.
std::optional<std::chrono::steady_clock::time_point> AgentOutbox::oldest_registration() const {
    std::optional<std::chrono::steady_clock::time_point> oldest;
    for (const OwnPdu& pdu : queued_)
        if (!is_trap(pdu) && (!oldest || pdu.queued < *oldest)) oldest = pdu.queued;
    return oldest;
}

void AgentOutbox::put_back(OwnPdu pdu) { queued_.push_front(std::move(pdu)); }

void AgentOutbox::sent(OwnPdu pdu) { awaiting_.push_back(std::move(pdu)); }

std::optional<OwnPdu> AgentOutbox::answered() {
    if (awaiting_.empty()) return std::nullopt;
    OwnPdu pdu = std::move(awaiting_.front());
    awaiting_.pop_front();
    return pdu;
}

void AgentOutbox::requeue_oldest_awaiting() {
    if (auto pdu = answered()) queued_.push_front(std::move(*pdu));
}

// Searches the unsent queue first, each queue from its back, since what is still queued reaches
// the agent after what was already sent.
std::optional<std::int32_t> AgentOutbox::last_operation_for(const Oid& subtree) const {
    for (auto it = queued_.rbegin(); it != queued_.rend(); ++it)
        if (registers(*it, subtree)) return it->operation;
    for (auto it = awaiting_.rbegin(); it != awaiting_.rend(); ++it)
        if (registers(*it, subtree)) return it->operation;
    return std::nullopt;
}

bool AgentOutbox::erase_queued_registration(const Oid& subtree) {
    for (auto it = queued_.rbegin(); it != queued_.rend(); ++it) {
        if (!registers(*it, subtree)) continue;
        // When the newest entry for the subtree is a withdrawal, the search stops and an older
        // registration ahead of it stays queued.
        if (it->operation == kOperationDelete) return false;
        // The base of a reverse iterator points one element behind the one it denotes, so the
        // iterator is advanced once before it is converted for erase.
        queued_.erase(std::next(it).base());
        return true;
    }
    return false;
}

void AgentOutbox::association_lost() {
    // An entry left here would be matched with the first answer of the next association and shift
    // every later match.
    awaiting_.clear();
    agent_subtrees_.clear();
    std::erase_if(queued_, [](const OwnPdu& pdu) { return !is_trap(pdu); });
}

// Keeps each subtree in the list at most once, so a repeated registration changes nothing and a
// single withdrawal removes it.
void AgentOutbox::agent_answered(const OwnPdu& pdu) {
    const auto known = std::find(agent_subtrees_.begin(), agent_subtrees_.end(), pdu.subtree);
    if (pdu.operation == kOperationDelete) {
        if (known != agent_subtrees_.end()) agent_subtrees_.erase(known);
    } else if (known == agent_subtrees_.end()) {
        agent_subtrees_.push_back(pdu.subtree);
    }
}

bool AgentOutbox::ends_get_next(const Oid& asked, const Oid& answered) const {
    // Returns a pointer into agent_subtrees_, or null when no subtree holds the name. As the list
    // has no duplicates, equal pointers below mean the same subtree.
    const auto longest_holding = [this](const Oid& name) {
        const Oid* best = nullptr;
        for (const Oid& subtree : agent_subtrees_)
            if (oid_in_subtree(name, subtree) && (!best || subtree.size() > best->size())) best = &subtree;
        return best;
    };
    const Oid* where = longest_holding(answered);
    if (!where) return false;
    if (const Oid* start = longest_holding(asked)) return start == where;
    // Asked from outside our subtrees, the agent means the first one after the name.
    if (!(asked < *where)) return false;
    // With 1.3.6.1.4.1.2 and 1.3.6.1.4.1.5 accepted and 1.3.6.1.4.1.1 asked, an answer under the
    // first gives true. One under the second gives false, because the first lies between.
    return std::none_of(agent_subtrees_.begin(), agent_subtrees_.end(),
                        [&](const Oid& subtree) { return asked < subtree && subtree < *where; });
}

std::vector<PendingReply> AgentOutbox::take_replies(const Oid& subtree) {
    std::vector<PendingReply> taken;
    std::vector<PendingReply> kept;
    // One pass splits the list and keeps the arrival order in both halves; the moved-from elements
    // vanish when kept replaces the list.
    for (PendingReply& reply : replies_) (reply.subtree == subtree ? taken : kept).push_back(std::move(reply));
    replies_ = std::move(kept);
    return taken;
}

void AgentOutbox::drop_replies(int fd) {
    std::erase_if(replies_, [fd](const PendingReply& reply) { return reply.fd == fd; });
}

bool AgentOutbox::has_reply(int fd, const Oid& subtree) const {
    return std::any_of(replies_.begin(), replies_.end(),
                       [&](const PendingReply& reply) { return reply.fd == fd && reply.subtree == subtree; });
}

}  // namespace snmp
