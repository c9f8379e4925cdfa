#pragma once
// pac.conf, pacpolicy.conf and paccp.conf: one stanza syntax, the records they
// fill, and the checks the daemon and the clients run before using them.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace acl {

enum StanzaKind { kStanzaUnknown = -1, kStanzaCache = 0, kStanzaLdapServer = 1, kStanzaPacManControl = 2,
                  kStanzaPacManServer = 3, kStanzaPaczalPlugin = 4, kStanzaPolicy = 5 };

enum Sequence { kSequenceNone = 0, kSequencePrimary = 1, kSequenceSecondary = 2, kSequenceInvalid = 3 };

enum RuleType { kRuleGroup = 0, kRuleUserDn = 1, kRuleClientIp = 2, kRuleClientHost = 3, kRuleUrl = 4 };

inline constexpr int kPolicyListCount = 100;
inline constexpr int kTruthInvalid = 2;

struct PolicyEntry {
    int type = 0;
    std::string text;  // normalised like a DN
};

struct PacPolicy {
    std::string id;  // normalised; a leading or trailing "*" stays and marks a wildcard rule
    int stanza = 0;
    bool wildcard = false;
    bool has_id = false;
    int type = -1;
    int grant = 0;
    int propagate = 0;  // 0, 1, or kTruthInvalid
    int exception_type = 0;
    std::vector<PolicyEntry> exceptions;
    std::vector<std::string> stop_entries;
};

struct PolicyList {
    int number = 0;  // list number 1..100, for policy number - 1
    bool default_grant = false;
    std::vector<std::string> client_hosts;  // resolved to address texts by the verification
    std::vector<PacPolicy> rules;
};

struct CacheSettings {
    int enabled = 0;  // 0, 1, or kTruthInvalid
    long min_size = 0;
    long max_size = 0;
    long expiration = 0;
};

struct DaemonConfig {
    // [PAC_MAN_SERVER]
    std::optional<std::string> own_hostname;
    std::optional<std::string> port_text;
    std::string own_canonical_name;
    std::string own_address;
    bool ldap_over_ssl = false;
    std::string log_dir;
    int authentication_sequence = kSequencePrimary;
    int authorization_sequence = kSequenceSecondary;
    // Client addresses served beside loopback ("allowed_clients", blank or comma separated).
    std::vector<std::string> allowed_clients;
    // [LDAP_SERVER]
    std::optional<std::string> ldap_hostname;
    std::string ldap_resolved_name;
    std::optional<std::string> ldap_port_text;
    std::optional<std::string> ldap_ssl_port_text;
    std::optional<std::string> admin_dn;
    std::string search_base;
    std::optional<std::string> search_key;
    std::string ldap_server_id;
    // [CACHE]
    CacheSettings cred_cache;
    CacheSettings policy_cache;
    // [PACZAL_PLUGIN]
    int hostname_check = 0;
    std::array<PolicyList, kPolicyListCount> policy_lists{};
    // Secrets, from the password files (never logged).
    std::string admin_password;

    int port() const;
    int ldap_port() const;
    int ldap_ssl_port() const;
};

DaemonConfig make_default_daemon_config();

int pac_map_stanza(std::string_view header);
int pac_policy_list_hash(std::string_view header);

// Reads the stanzas of one file's text into the record; 1 when a header is unknown.
int pac_process_stanzas(std::string_view content, DaemonConfig& config);
// The file names the search looks for beside the given paths.
inline constexpr const char* kPacConfName = "pac.conf";
inline constexpr const char* kPacPolicyName = "pacpolicy.conf";
// The file to read for a configuration path: the path when something exists
// there, else the named file in the directory PAC_CONFIG names, else the named
// file in the working directory; none (message 38 with the name) when no such
// file exists.
std::optional<std::string> pac_locate_config_file(const std::string& path, const std::string& name);
// Both files, each found by pac_locate_config_file; 39 when one cannot be
// found or opened, 1 when a header is unknown, else 0.
int pac_process_conf_files(DaemonConfig& config, const std::string& conf_path, const std::string& policy_path);
// 0 when everything is valid; each fault is logged.
int pac_config_verification(DaemonConfig& config);

// Client side (paccp.conf).
struct PacZalServer {
    int number = 0;
    std::optional<std::string> hostname;
    std::optional<std::string> port_text;
    int rotation_index = 0;
};
struct PacConf {
    std::vector<PacZalServer> servers;  // the last stanza's server first
    int hostname_check = 0;
    int qos = 0;
};
int paczal_process_stanzas(std::string_view content, PacConf& conf);
int pac_server_list_verify(PacConf& conf);
int paczal_read_conf_file(PacConf& conf, const std::string& path);

// The whole text of a file opened read-only; nullopt when it cannot be read.
std::optional<std::string> read_whole_file(const std::string& path);

}  // namespace acl
