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
    queued_.push_back(std::move(pdu));
    return result;
}

std::optional<OwnPdu> AgentOutbox::pop(Take take) {
    const auto next = take == Take::Everything ? queued_.begin() : std::find_if(queued_.begin(), queued_.end(), is_trap);
    if (next == queued_.end()) return std::nullopt;
    OwnPdu pdu = std::move(*next);
    queued_.erase(next);
    return pdu;
}

bool AgentOutbox::holds_registrations() const {
    return std::any_of(queued_.begin(), queued_.end(), [](const OwnPdu& pdu) { return !is_trap(pdu); });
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
        if (it->operation == kOperationDelete) return false;
        queued_.erase(std::next(it).base());
        return true;
    }
    return false;
}

void AgentOutbox::association_lost() {
    awaiting_.clear();
    std::erase_if(queued_, [](const OwnPdu& pdu) { return !is_trap(pdu); });
}

std::vector<PendingReply> AgentOutbox::take_replies(const Oid& subtree) {
    std::vector<PendingReply> taken;
    std::vector<PendingReply> kept;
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
