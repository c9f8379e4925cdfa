// Registration table operations that also tell the agent.
#include "snmp/dorrik/multiplexer.h"

namespace snmp {

int Multiplexer::register_object(const std::string& text, int fd) {
    MUX_TRACE(console_, "Register object: %s\n", text.c_str());
    std::string subtree_text = text;
    if (!subtree_text.empty() && subtree_text.back() == '.') subtree_text.pop_back();
    auto subtree = oid_from_text(subtree_text);
    if (!subtree) {
        MUX_MESSAGE(console_, "Out of memory\n");
        return -4;
    }
    table_.insert(*subtree, fd);
    // The agent knows each subtree once per association: a second registration
    // of the same subtree could be refused, which would end the association.
    if (table_.count_subtree(*subtree) > 1) return 0;
    const int status = SMUXregister(*subtree, kOperationReadWrite);
    MUX_RESULT(console_, status, "SMUXregister");
    return status;
}

void Multiplexer::unregister_fd(int fd) {
    for (const Registration& entry : table_.remove_fd(fd)) {
        // Withdraw from the agent only when no other sub-agent still serves the subtree.
        if (table_.count_subtree(entry.subtree) == 0) (void)SMUXregister(entry.subtree, kOperationDelete);
    }
    del_sa_fd(fd);
}

int Multiplexer::register_subtrees() {
    const Oid* previous = nullptr;
    for (const Registration& entry : table_.entries()) {
        if (previous && *previous == entry.subtree) continue;  // equal subtrees sit side by side
        previous = &entry.subtree;
        const int status = SMUXregister(entry.subtree, kOperationReadWrite);
        MUX_RESULT(console_, status, "SMUXregister");
        if (status != 0) return status;
    }
    return 0;
}

}  // namespace snmp
