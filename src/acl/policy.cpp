/*
 * Answers one request by finding the user's DN, checking the password and weighing the policy
 * lists, in the order the configuration sets. evaluate_request runs these steps on the shared
 * PacMsg, writes each finding into it and stops at the first step that fails. The policy step
 * copies the message into a PolicyRequest for pac_policy_check, where a single Evaluation carries
 * the decision and the user's groups through the lists and rules. Cached credentials and groups
 * spare the directory where they can. If the directory session turns out to be gone, the binds are
 * renewed and the evaluation runs once more.
 */
#include "acl/policy.h"

#include <cstring>

#include "acl/ldap_access.h"
#include "acl/messages.h"
#include "acl/text_utils.h"

namespace acl {
namespace {

// The pattern must end the value, and (unless it began with "*") start at a component
// boundary, so that "o=acme" does not match "...,co=acme" nor "example.com" "badexample.com".
int suffix_match(const std::string& value, std::string pattern, char boundary) {
    if (pattern == "*") return 1;
    bool partial = false;
    if (!pattern.empty() && pattern.front() == '*') {
        pattern.erase(0, 1);
        partial = true;
    }
    if (pattern.size() > value.size()) return -1;
    if (value.compare(value.size() - pattern.size(), pattern.size(), pattern) != 0) return -1;
    if (value.size() == pattern.size()) return partial ? 1 : 0;
    // The character just before the matched tail must be the boundary. For "cn=a,o=acme" and
    // "o=acme" the sizes are 11 and 6, so index 4 is looked at and holds the comma. Equal sizes
    // returned above, so the index cannot fall below zero.
    if (!partial && !pattern.empty() && value[value.size() - pattern.size() - 1] != boundary) return -1;
    return 1;
}

int prefix_match(const std::string& value, std::string pattern) {
    bool partial = false;
    if (!pattern.empty() && pattern.back() == '*') {
        pattern.pop_back();
        partial = true;
    }
    if (!partial && value == pattern) return 0;
    if (value.compare(0, pattern.size(), pattern) == 0 && value.size() >= pattern.size()) return 1;
    return -1;
}

struct Evaluation {
    const PolicyRequest& request;
    GroupSource& source;
    PolicyDecision decision;
    std::optional<std::vector<std::string>> groups;
    bool groups_looked_up = false;

    // Asks the source on first use and remembers the outcome, a failure included, so many group
    // rules still cause one lookup. Null means that the lookup failed; an empty list is a valid
    // answer.
    const std::vector<std::string>* user_groups() {
        if (!groups_looked_up) {
            groups_looked_up = true;
            bool from_cache = false;
            groups = source.groups_of(request.user_id, request.dn, from_cache);
            if (from_cache) decision.groups_from_cache = 1;
        }
        return groups ? &*groups : nullptr;
    }

    const std::string& value_of_type(int type) {
        switch (type) {
            case kRuleClientIp: return request.ip_address;
            case kRuleClientHost: return request.host_name;
            case kRuleUrl: return request.url;
            default: return request.dn;
        }
    }

    // A group lookup that failed refuses: a rule must never be skipped because the
    // directory could not be asked.
    void refuse_for_failed_lookup(const PacPolicy& rule) {
        decision.decision = 0;
        decision.status = rule.stanza;
        decision.lookup_failed = true;
    }

    bool exception_matches(const PolicyEntry& entry) {
        if (entry.type == kRuleGroup) {
            const auto* list = user_groups();
            if (list == nullptr) return false;
            for (const std::string& group : *list)
                if (pac_match_type(kRuleGroup, group, entry.text) >= 0) return true;
            return false;
        }
        if (entry.type < 0 || entry.type > 4) return false;
        return pac_match_type(entry.type, value_of_type(entry.type), entry.text) >= 0;
    }

    // Runs after the rule has set its decision. The first matching exception flips it and ends the
    // search: a granting rule of stanza 3 becomes a refusal with status 0x9803.
    void look_at_exceptions(const PacPolicy& rule) {
        for (const PolicyEntry& entry : rule.exceptions) {
            if (!exception_matches(entry)) {
                // exception_matches also gives false when the groups are unknown. The exception
                // might have turned a grant round, so this case refuses instead of moving on.
                if (entry.type == kRuleGroup && groups_looked_up && !groups) {
                    refuse_for_failed_lookup(rule);
                    return;
                }
                continue;
            }
            decision.decision = pac_inverse_policy_check(decision.decision);
            decision.status = rule.stanza + kStatusException;
            return;
        }
    }

    // Tests the rule against a single name. A partial match counts for a wildcard rule; otherwise
    // the match must be exact or the id "*". If the rule does not apply, the decision of an
    // earlier rule stands.
    void id_check(const PacPolicy& rule, const std::string& value) {
        const int match = pac_match_type(rule.type == kRuleGroup ? kRuleUserDn : rule.type, value, rule.id);
        const bool applies = match == 0 || (rule.wildcard && match >= 0) || rule.id == "*";
        if (!applies) return;
        decision.decision = rule.grant;
        decision.status = rule.stanza;
        look_at_exceptions(rule);
    }

    // With propagate 1 the rule holds for whatever matches rule.id, less its stop entries.
    // Otherwise id_check decides on id_value with its stricter test. A return without a match
    // leaves the decision untouched.
    void subtree_check(const PacPolicy& rule, int propagate, const std::string& value, const std::string& id_value) {
        const int match_type = rule.type == kRuleGroup ? kRuleUserDn : rule.type;
        if (rule.id.empty() || rule.id.front() != '*')
            if (pac_match_type(match_type, value, rule.id) < 0) return;
        if (propagate != 1) {
            id_check(rule, id_value);
            return;
        }
        // A stop entry gives its branch the opposite of the rule's grant. If stanza 2 grants
        // "o=acme" and stops at "ou=lab,o=acme", then "cn=a,ou=lab,o=acme" is refused with status
        // 0x9702. The exceptions are not consulted in that case.
        for (const std::string& stop : rule.stop_entries)
            if (pac_match_type(match_type, value, stop) >= 0) {
                decision.decision = rule.grant ? 0 : 1;
                decision.status = rule.stanza + kStatusStopEntry;
                return;
            }
        decision.decision = rule.grant;
        decision.status = rule.stanza;
        look_at_exceptions(rule);
    }

    // Passes propagate 0, so the rule's own setting has no effect here. A refusal ends the loop:
    // it outweighs a grant through an earlier group, and a later group cannot undo it.
    void group_check(const PacPolicy& rule) {
        const auto* list = user_groups();
        if (list == nullptr) {
            refuse_for_failed_lookup(rule);
            return;
        }
        for (const std::string& group : *list) {
            subtree_check(rule, 0, group, group);
            if (decision.decision == 0) return;
        }
    }

    void evaluate(const PacPolicy& rule) {
        switch (rule.type) {
            case kRuleUrl: id_check(rule, request.url); break;
            case kRuleGroup: group_check(rule); break;
            case kRuleUserDn: subtree_check(rule, rule.propagate, request.dn, request.dn); break;
            case kRuleClientIp: subtree_check(rule, rule.propagate, request.ip_address, request.dn); break;
            case kRuleClientHost: subtree_check(rule, rule.propagate, request.host_name, request.dn); break;
            default: break;
        }
    }
};

bool list_serves(const PolicyList& list, const std::string& client_address) {
    for (const std::string& host : list.client_hosts)
        if (host == client_address) return true;
    return false;
}

}  // namespace

// DNs are normalised on both sides and compared from the end, where the parents of an entry stand.
// The other types are compared as given, and an unknown type matches nothing.
int pac_match_type(int type, const std::string& value, const std::string& pattern) {
    switch (type) {
        case kRuleGroup:
        case kRuleUserDn: {
            const std::string normal_value = pac_normalize_dn(value);
            const std::string normal_pattern = pac_normalize_dn(pattern);
            return suffix_match(normal_value, normal_pattern, ',');
        }
        case kRuleClientHost: return suffix_match(value, pattern, '.');
        case kRuleClientIp:
        case kRuleUrl: return prefix_match(value, pattern);
        default: return -1;
    }
}

int pac_is_password_valid(const char* a, const char* b) {
    return (a != nullptr && b != nullptr && std::strcmp(a, b) == 0) ? 0 : 1;
}

// Anything but 1 turns into 1, kDecisionNone included, so the rule must have set its own decision
// before this is called.
int pac_inverse_policy_check(int decision) { return decision == 1 ? 0 : 1; }

// A request passes when no list that serves the client refuses it. A refusal returns at once,
// while a grant leaves later rules and lists free to refuse: if rule 1 grants a subtree and rule 2
// refuses one user in it, that user is refused.
PolicyDecision pac_policy_check(const DaemonConfig& config, const PolicyRequest& request, GroupSource& groups) {
    Evaluation evaluation{request, groups, {}, std::nullopt, false};
    PolicyDecision& d = evaluation.decision;
    for (const PolicyList& list : config.policy_lists) {
        // Each list starts undecided; a grant left over from the list before would hide that no
        // rule of this one applied.
        d.decision = kDecisionNone;
        d.index = list.number - 1;  // the policy number nn of the list
        if (!list_serves(list, request.client_address)) continue;
        for (const PacPolicy& rule : list.rules) {
            d.status = 0;
            evaluation.evaluate(rule);
            if (d.decision == 0) {
                if (d.status == 0) d.status = rule.stanza;
                return d;
            }
        }
        if (d.decision == kDecisionNone && !list.default_grant) {
            d.decision = 0;
            d.status = kStatusNoRule;
            return d;
        }
    }
    // Reached when no serving list refused, and also when no list serves the address. Status and
    // index get these fixed values whichever rule granted.
    d.decision = 1;
    d.status = kStatusNoRule;
    d.index = 0;
    return d;
}

// Tries the policy cache, then the list kept from an earlier search, then LDAP. The kept list is
// not keyed by user, so one object must serve one user; evaluate_request makes a new one each
// time. A failed search is not remembered here.
std::optional<std::vector<std::string>> DirectoryGroupSource::groups_of(const std::string& user_id,
                                                                        const std::string& dn, bool& from_cache) {
    from_cache = false;
    auto& cache = block_.caches.policies;
    if (cache) {
        if (PolicyItem* item = cache->find(user_id)) {
            from_cache = true;
            return item->groups;
        }
    }
    if (uncached_) return uncached_;
    GroupSearch search = pac_ldap_group_search(block_, dn);
    if (search.code != 0) {
        last_ldap_result_ = search.ldap_result;
        return std::nullopt;
    }
    if (cache) {
        PolicyItem item;
        item.user_id = user_id;
        item.dn = dn;
        item.groups = search.groups;
        PolicyItem* stored = nullptr;
        const int status = cache->insert(std::move(item), pac_get_time(), &stored);
        if (status == kPolicyCacheFull) pac_msg(1, 49);  // evaluated without caching
        if (status == kCacheFound) from_cache = true;
    }
    uncached_ = search.groups;
    return search.groups;
}

namespace {

bool credential_check(AuthContext& c) {
    PacMsg& m = c.msg;
    DaemonBlock& block = c.block;
    // An LDAP simple bind with a DN and an empty password is an unauthenticated bind, which a
    // server may accept without proving anything, so it must not get that far.
    if (!m.password || m.password->empty()) {
        m.credential_check = 0;
        return false;
    }
    const std::string password(*m.password);
    const std::string& user = *m.user_id;
    auto& cache = block.caches.credentials;
    const PasswordDigest digest = pac_password_digest(password);
    if (cache) {
        const CredentialItem* item = cache->find(user);
        // A different digest is no refusal: the password may have changed in the directory since
        // it was cached, so the bind below decides.
        if (item != nullptr && item->digest == digest) {
            m.credential_cached = 1;
            m.credential_check = 1;
            return true;
        }
    }
    BindSlot& slot = block.slots[kAuthenticationSlot];
    const int rc = pac_ldap_user_bind(block, m.dn, password);
    if (rc == kLdapSuccess) {
        slot.last_use = pac_get_time();
        m.credential_check = 1;
        if (cache) {
            CredentialItem item;
            item.user_id = user;
            item.dn = m.dn;
            item.digest = digest;
            CredentialItem* stored = nullptr;
            const int status = cache->insert(std::move(item), pac_get_time(), &stored);
            if (status == kCredCacheFull) pac_msg(1, 15);
            if (status == kCacheFound && stored != nullptr) {
                // The directory just accepted this password: an older one must stop matching.
                m.credential_cached = stored->digest == digest ? 1 : 0;
                stored->digest = digest;
                stored->dn = m.dn;
            }
        }
        return true;
    }
    const LdapErrorInfo error = pac_ldap_process_error(rc);
    m.credential_status = error.message;
    m.ldap_result = rc;
    // With these three codes the directory was not available, so the slot no longer counts as
    // bound. Another error, such as a wrong password, is still an answer and renews the slot's
    // last use.
    if (rc == kLdapUnavailable || rc == kLdapServerDown || rc == kLdapConnectError)
        slot.bound = false;
    else
        slot.last_use = pac_get_time();
    return false;
}

// An empty DN in the cache counts as missing and leads to a search. On failure the lookup's codes
// go into the message, where session_was_gone reads them.
bool assign_dn(AuthContext& c) {
    PacMsg& m = c.msg;
    auto& cache = c.block.caches.credentials;
    if (cache && m.user_id) {
        if (const CredentialItem* item = cache->find(*m.user_id); item != nullptr && !item->dn.empty()) {
            m.dn = item->dn;
            return true;
        }
    }
    const DnLookup lookup = pac_dn_lookup_by_uid(c.block, m.user_id);
    if (lookup.code == 0 && !lookup.dn.empty()) {
        m.dn = lookup.dn;
        return true;
    }
    pac_msg(6, 36, m.user_id ? m.user_id->c_str() : "Unknown");
    m.dn = "Unknown";
    m.credential_status = lookup.code;
    m.ldap_result = lookup.ldap_result;
    return false;
}

bool policy_step(AuthContext& c, DirectoryGroupSource& groups) {
    PacMsg& m = c.msg;
    PolicyRequest request;
    request.user_id = m.user_id.value_or("");
    request.dn = m.dn;
    request.client_address = c.client_address;
    request.ip_address = std::string(m.ip_address.value_or(""));
    request.host_name = std::string(m.host_name.value_or(""));
    request.url = std::string(m.url.value_or(""));
    const PolicyDecision decision = pac_policy_check(c.block.config, request, groups);
    m.policy_decision = decision.decision;
    m.policy_status = decision.status;
    m.policy_index = decision.index;
    m.policy_cached = decision.groups_from_cache;
    if (decision.lookup_failed) {
        m.ldap_result = groups.last_ldap_result();
        // 63 marks a failure for which LDAP left no code. session_was_gone looks for this pair of
        // 0 and 63 and then allows the second try.
        m.credential_status = m.ldap_result != 0 ? pac_ldap_process_error(m.ldap_result).message : 63;
    }
    return decision.decision == 1;
}

}  // namespace

namespace {

int evaluate_request(AuthContext& c, std::string& group_list) {
    PacMsg& m = c.msg;
    const DaemonConfig& config = c.block.config;
    m.general_status = 0;
    m.credential_check = 0;
    m.policy_decision = 0;
    const int authentication = config.authentication_sequence;
    const int authorization = config.authorization_sequence;
    // With both checks switched off and qos 0 the request is granted without touching the
    // directory. A nonzero qos goes on, since the group list needs the DN.
    if (authentication == kSequenceNone && authorization == kSequenceNone && m.qos == 0) {
        m.policy_decision = 1;
        m.credential_check = 1;
        m.general_status = 1;
        return 0;
    }
    if (!assign_dn(c)) return 1;
    DirectoryGroupSource groups(c.block);
    if (authentication == kSequencePrimary) {
        if (!credential_check(c)) return 1;
        if (authorization != kSequenceNone && !policy_step(c, groups)) return 1;
    } else if (authorization != kSequenceNone) {
        // Policy comes first in this branch, so a request that it refuses causes no bind with the
        // user's password.
        if (!policy_step(c, groups)) return 1;
        if (authentication == kSequenceSecondary && !credential_check(c)) return 1;
    } else if (authentication == kSequenceSecondary) {
        if (!credential_check(c)) return 1;
    }
    // A check that the configuration leaves out has not set its field, so both are marked as
    // passed here.
    m.policy_decision = 1;
    m.credential_check = 1;
    if (m.user_id && m.qos == 1) {
        bool from_cache = false;
        const auto list = groups.groups_of(*m.user_id, m.dn, from_cache);
        if (from_cache) m.policy_cached = 1;
        // The request is already granted at this point: a failed lookup or a list over the limit
        // leaves the list text out and does not refuse.
        if (list) {
            const auto text = pac_group_list_text(*list);
            if (text) group_list = *text;
            else pac_msg(1, 82, static_cast<int>(kPacGroupListLimit));
        }
    }
    m.general_status = 1;
    return 0;
}

// The directory went away under the session (a restart, a dropped connection):
// the request's answer would be a refusal that says nothing about the user.
bool session_was_gone(const PacMsg& m) {
    const int code = m.ldap_result;
    return code == kLdapServerDown || code == kLdapConnectError || code == kLdapUnavailable ||
           (code == 0 && m.credential_status == 63);
}

}  // namespace

int pac_process_auth_policy_request(AuthContext& c, std::string& group_list) {
    // evaluate_request writes into c.msg, for example the DN "Unknown" after a failed lookup, so
    // the second try needs the message as it arrived.
    const PacMsg request = c.msg;
    const int result = evaluate_request(c, group_list);
    if (result == 0 || !session_was_gone(c.msg)) return result;
    // Once, on fresh binds; a directory that is still away is then refused with 63.
    pac_ldap_rebind_all(c.block);
    c.msg = request;
    group_list.clear();
    return evaluate_request(c, group_list);
}

}  // namespace acl
