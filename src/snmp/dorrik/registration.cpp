// Registration table operations that also tell the agent.
#include "snmp/dorrik/multiplexer.h"
#include "snmp/dorrik/value_text.h"

namespace snmp {

int Multiplexer::register_object(const std::string& text, int fd, const dpi::Packet& request) {
    MUX_TRACE(console_, "Register object: %s\n", text.c_str());
    std::string subtree_text = text;
    if (!subtree_text.empty() && subtree_text.back() == '.') subtree_text.pop_back();
    auto subtree = oid_from_text(subtree_text);
    if (!subtree) {
        MUX_MESSAGE(console_, "Out of memory\n");
        return -4;
    }
    const auto entry = table_.insert(*subtree, fd);
    // The agent knows each subtree once: a second registration of the same
    // subtree could be refused. One it has accepted serves this sub-agent at once.
    if (const SubtreeAssociation* link = association_for(*subtree)) {
        if (link->accepted) return 0;
        outbox_.add_reply(PendingReply{fd, *subtree, request});
        return kReplyWhenAnswered;
    }
    const std::optional<std::int32_t> pending = outbox_.last_operation_for(*subtree);
    if (smux_fd_ >= 0 && !pending && table_.count_subtree(*subtree) > 1) return 0;
    // While the agent is away the table is registered again with the next
    // association. A withdrawal still on its way on the first association
    // keeps the subtree there.
    if (smux_fd_ >= 0 && pending != kOperationReadWrite && !register_with_agent(*subtree, pending.has_value())) {
        MUX_MESSAGE(console_, "%d PDUs wait for the agent, registration of %s refused\n",
                    static_cast<int>(AgentOutbox::kLimit), subtree_text.c_str());
        table_.erase(entry);
        return -4;
    }
    outbox_.add_reply(PendingReply{fd, *subtree, request});
    return kReplyWhenAnswered;
}

void Multiplexer::unregister_fd(int fd) {
    outbox_.drop_replies(fd);
    for (const Registration& entry : table_.remove_fd(fd)) {
        // Withdraw from the agent only when no other sub-agent still serves the subtree.
        if (smux_fd_ < 0 || table_.count_subtree(entry.subtree) > 0) continue;
        if (const SubtreeAssociation* link = association_for(entry.subtree)) {
            close_subtree_association(link->fd);
            continue;
        }
        // Still queued, it never reaches the agent; one the agent has yet to
        // answer is withdrawn when accepted (and a withdrawal is on its way).
        if (outbox_.erase_queued_registration(entry.subtree) || outbox_.last_operation_for(entry.subtree)) continue;
        (void)queue_towards_agent(OwnPdu::registration(entry.subtree, kOperationDelete));
    }
    del_sa_fd(fd);
}

// Our own subtree on the first association; the others each on one of its
// own while the agent takes them, else queued in table order behind it.
int Multiplexer::register_subtrees() {
    const Oid* previous = nullptr;
    for (const Registration& entry : table_.entries()) {
        if (previous && *previous == entry.subtree) continue;  // equal subtrees sit side by side
        previous = &entry.subtree;
        if (!register_with_agent(entry.subtree, table_.contains(entry.subtree, -1))) {
            MUX_RESULT(console_, -4, "SMUXregister");
            return -4;
        }
    }
    return 0;
}

}  // namespace snmp
