/*
 * Keeps the registered subtrees in a sorted list and finds the entry that serves a name. insert
 * maintains the order that find_for depends on, since its scan from the front returns the first
 * hit.
 */
#include "snmp/dorrik/registration_table.h"

namespace snmp {

RegistrationTable::Entries::iterator RegistrationTable::insert(Oid subtree, int fd) {
    // The strict comparison stops in front of an equal subtree; with <= the newest would land
    // behind older ones.
    auto position = entries_.begin();
    while (position != entries_.end() && compare_oid_subids(position->subtree, subtree) < 0) ++position;
    return entries_.insert(position, Registration{std::move(subtree), fd});
}

std::list<Registration> RegistrationTable::remove_fd(int fd) {
    std::list<Registration> removed;
    for (auto it = entries_.begin(); it != entries_.end();) {
        // Taken before the splice, after which the iterator would walk the removed list.
        auto next = std::next(it);
        if (it->fd == fd) removed.splice(removed.end(), entries_, it);
        it = next;
    }
    return removed;
}

void RegistrationTable::remove_subagent_entries(const Oid& subtree) {
    entries_.remove_if([&](const Registration& entry) { return entry.fd >= 0 && entry.subtree == subtree; });
}

bool RegistrationTable::contains(const Oid& subtree, int fd) const {
    for (const Registration& entry : entries_)
        if (entry.fd == fd && entry.subtree == subtree) return true;
    return false;
}

int RegistrationTable::count_subtree(const Oid& subtree) const {
    int count = 0;
    for (const Registration& entry : entries_) count += entry.subtree == subtree ? 1 : 0;
    return count;
}

RegistrationTable::Entries::const_iterator RegistrationTable::find_for(const Oid& name, bool get_next) const {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        // With 1.3 and 1.3.6 registered, a name below 1.3.6 finds 1.3, because prefixes sort
        // first.
        if (oid_in_subtree(name, it->subtree)) return it;
        if (get_next && compare_oid_subids(it->subtree, name) > 0) return it;
    }
    return entries_.end();
}

}  // namespace snmp
