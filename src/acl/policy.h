#pragma once
// One authentication-and-authorisation request: DN lookup, credential check and the
// decision of the policy lists.
#include <optional>
#include <string>
#include <vector>

#include "acl/daemon_block.h"
#include "acl/frame.h"

namespace acl {

inline constexpr int kStatusNoRule = 0x9900;
inline constexpr int kStatusStopEntry = 0x9700;
inline constexpr int kStatusException = 0x9800;
inline constexpr int kDecisionNone = 3;

// 0 exact match, 1 partial match, -1 no match.
int pac_match_type(int type, const std::string& value, const std::string& pattern);
int pac_is_password_valid(const char* a, const char* b);
int pac_inverse_policy_check(int decision);

// The user's groups for policy evaluation; the daemon gives LDAP and the policy cache,
// tests may give a fixed list.
class GroupSource {
public:
    virtual ~GroupSource() = default;
    // nullopt when the lookup failed.
    virtual std::optional<std::vector<std::string>> groups_of(const std::string& user_id, const std::string& dn,
                                                              bool& from_cache) = 0;
};

struct PolicyRequest {
    std::string user_id;
    std::string dn;
    std::string client_address;  // the connecting proxy
    std::string ip_address;
    std::string host_name;
    std::string url;
};

struct PolicyDecision {
    int decision = 0;  // PC
    int status = 0;    // PS
    int index = 0;
    int groups_from_cache = 0;
    bool lookup_failed = false;  // a group lookup failed, which refuses
};

PolicyDecision pac_policy_check(const DaemonConfig& config, const PolicyRequest& request, GroupSource& groups);

// The daemon's group source: policy cache, then LDAP.
class DirectoryGroupSource : public GroupSource {
public:
    explicit DirectoryGroupSource(DaemonBlock& block) : block_(block) {}
    std::optional<std::vector<std::string>> groups_of(const std::string& user_id, const std::string& dn,
                                                      bool& from_cache) override;
    int last_ldap_result() const { return last_ldap_result_; }

private:
    DaemonBlock& block_;
    int last_ldap_result_ = 0;
    std::optional<std::vector<std::string>> uncached_;  // when the cache could not keep them
};

struct AuthContext {
    DaemonBlock& block;
    PacMsg& msg;
    std::string client_address;
};

// 0 when granted (GS 1), 1 otherwise; fills the reply fields of msg. group_list gets
// the reply's group list text when asked for.
int pac_process_auth_policy_request(AuthContext& context, std::string& group_list);

}  // namespace acl
