#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "snmp/dorrik/snmp_value.h"
#include "snmp/dpisa/dpi_packet.h"

namespace snmp {

// A PDU the multiplexer sends on its own initiative: a registration or
// withdrawal of a subtree, or an encoded trap.
struct OwnPdu {
    enum class Kind { Registration, Trap };
    Kind kind = Kind::Trap;
    Oid subtree;                           // Registration
    std::int32_t operation = 0;            // Registration: kOperationReadWrite or kOperationDelete
    std::vector<std::uint8_t> trap_bytes;  // Trap
    std::chrono::steady_clock::time_point queued{};  // when it first joined the queue

    static OwnPdu registration(Oid subtree, std::int32_t operation) {
        return OwnPdu{Kind::Registration, std::move(subtree), operation, {}, {}};
    }
    static OwnPdu trap(std::vector<std::uint8_t> bytes) { return OwnPdu{Kind::Trap, {}, 0, std::move(bytes), {}}; }
};

// A sub-agent's REGISTER that is answered once the agent has answered the
// registration of its subtree.
struct PendingReply {
    int fd = -1;
    Oid subtree;
    dpi::Packet request;
};

// What the multiplexer owes the agent and the sub-agents around the SMUX
// association. The agent reads the next PDU after a request it relayed to us
// as the answer, so our own PDUs wait here until no request is outstanding;
// the agent answers registrations in the order they were sent, which is how
// its answers are matched. No I/O: the multiplexer does the sending.
class AgentOutbox {
public:
    static constexpr std::size_t kLimit = 1000;

    enum class Pushed { Queued, DroppedOldestTrap, DroppedThisTrap, Refused };
    // Queues `pdu` in arrival order. At the limit the oldest queued trap makes
    // room (or this trap goes when none is queued); a registration that finds
    // no room is refused, a withdrawal is always kept.
    [[nodiscard]] Pushed push(OwnPdu pdu);
    // The next PDU to send, in arrival order; only traps when registrations must wait.
    enum class Take { Everything, TrapsOnly };
    [[nodiscard]] std::optional<OwnPdu> pop(Take take = Take::Everything);
    [[nodiscard]] bool holds_registrations() const;
    // When the registration or withdrawal that has waited longest was queued.
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> oldest_registration() const;
    // Puts a PDU that could not be sent back in front.
    void put_back(OwnPdu pdu);
    [[nodiscard]] bool empty() const { return queued_.empty(); }
    [[nodiscard]] std::size_t size() const { return queued_.size(); }

    // A registration or withdrawal has been sent and awaits the agent's answer.
    void sent(OwnPdu pdu);
    [[nodiscard]] bool awaiting_answer() const { return !awaiting_.empty(); }
    // The registration the agent's next answer belongs to.
    [[nodiscard]] std::optional<OwnPdu> answered();
    // The agent took the oldest unanswered registration as its answer to a
    // request it had sent meanwhile: that registration is sent again first.
    void requeue_oldest_awaiting();

    // Operation of the newest registration or withdrawal of `subtree` that is
    // queued or awaits its answer.
    [[nodiscard]] std::optional<std::int32_t> last_operation_for(const Oid& subtree) const;
    // Removes a queued (unsent) registration of `subtree`; true when one was there.
    bool erase_queued_registration(const Oid& subtree);
    // The association is gone: forget registrations and withdrawals (the next
    // one is opened with the whole table) and what the agent had accepted;
    // keep the traps.
    void association_lost();

    // The agent has accepted the registration (or withdrawal) of `subtree`.
    void agent_answered(const OwnPdu& pdu);
    // The agent asked GetNext for `asked` and got `answered`: true when the
    // answer lies in the subtree it asked about (the longest accepted one
    // holding `asked`, or for a name outside them the first accepted one after
    // it), so it takes the answer and does not go on to ask for another.
    [[nodiscard]] bool ends_get_next(const Oid& asked, const Oid& answered) const;

    void add_reply(PendingReply reply) { replies_.push_back(std::move(reply)); }
    // Removes and returns the replies owed for `subtree`, oldest first.
    [[nodiscard]] std::vector<PendingReply> take_replies(const Oid& subtree);
    void drop_replies(int fd);
    [[nodiscard]] bool has_reply(int fd, const Oid& subtree) const;

private:
    std::deque<OwnPdu> queued_;
    std::deque<OwnPdu> awaiting_;
    std::vector<PendingReply> replies_;
    std::vector<Oid> agent_subtrees_;
};

}  // namespace snmp
