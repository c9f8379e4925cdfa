#pragma once

#include <list>

#include "snmp/dorrik/snmp_value.h"

namespace snmp {

struct Registration {
    Oid subtree;  // without a trailing dot
    int fd = -1;  // sub-agent connection; -1 for the multiplexer's own subtree
};

// Registered subtrees in ascending OID order, a prefix before its
// extensions; among equal subtrees the newest comes first.
class RegistrationTable {
public:
    using Entries = std::list<Registration>;

    Entries::iterator insert(Oid subtree, int fd);
    void erase(Entries::iterator entry) { entries_.erase(entry); }
    // Removes the entries of sub-agents (not our own) for exactly `subtree`.
    void remove_subagent_entries(const Oid& subtree);
    // Removes every entry of `fd`, returning them in table order.
    std::list<Registration> remove_fd(int fd);

    [[nodiscard]] const Entries& entries() const { return entries_; }
    [[nodiscard]] bool contains(const Oid& subtree, int fd) const;
    // Entries with this exact subtree.
    [[nodiscard]] int count_subtree(const Oid& subtree) const;

    // First entry whose subtree holds `name`; for GetNext also the first whose
    // subtree comes after it. End when there is none.
    [[nodiscard]] Entries::const_iterator find_for(const Oid& name, bool get_next) const;

private:
    Entries entries_;
};

}  // namespace snmp
