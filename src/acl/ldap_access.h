#pragma once
// The daemon's two LDAP sessions: binds as administrator, their upkeep thread,
// the DN and group searches, the error map and the password files.
#include <optional>
#include <string>
#include <vector>

#include "acl/daemon_block.h"

namespace acl {

inline constexpr int kSearchTimeLimitSeconds = 4;
inline constexpr int kUpkeepIntervalSeconds = 20;
inline constexpr int kRebindAfterSeconds = 300;
inline constexpr int kNoDnFound = 0x7208;
// Marks a password file entry as scrambled; shared by every program of the suite.
inline constexpr const char* kScrambledEntryMarker = "{PAC_SCRAMBLE_V1}";

struct LdapErrorInfo {
    int message;
    bool stays_bound;
};
// Logs the message of an LDAP result code (not for the catch-all 68).
LdapErrorInfo pac_ldap_process_error(int code);

// 0 and the clear password, or the failure (1 or 56). A clear entry is rewritten scrambled.
struct PasswordFileResult {
    int code = 1;
    std::string password;
};
PasswordFileResult pac_read_pw_file(const std::string& path);
PasswordFileResult pac_read_keyring_pw_file(const std::string& key_database_path);

int pac_ldap_server_bind(DaemonBlock& block, BindSlot& slot, int* message, int* code);
void pac_ldap_unbind(BindSlot& slot);
int pac_ldap_ping(BindSlot& slot);
// Binds both slots; 1 when a permanent failure (not 60, 63 or 69) makes configuration fail.
int pac_create_binds(DaemonBlock& block);
void pac_destroy_initial_binds(DaemonBlock& block);
void pac_auth_maintain_bind(DaemonBlock& block);
// New sessions and binds for both slots, whatever their state.
void pac_ldap_rebind_all(DaemonBlock& block);
// Starts the detached upkeep thread once.
void pac_start_sleeper_thread(DaemonBlock& block);

struct DnLookup {
    int code = 0;  // 0, or the message number / 0x7208
    int ldap_result = 0;
    std::string dn;  // normalised
};
DnLookup pac_dn_lookup_by_uid(DaemonBlock& block, const std::optional<std::string>& user_id);

struct GroupSearch {
    int code = 0;
    int ldap_result = 0;
    std::vector<std::string> groups;  // normalised, in the reverse of the result order
};
GroupSearch pac_ldap_group_search(DaemonBlock& block, const std::string& dn);

// Binds as the user on the authentication slot; the LDAP result code.
int pac_ldap_user_bind(DaemonBlock& block, const std::string& dn, const std::string& password);

}  // namespace acl
