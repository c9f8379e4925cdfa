#pragma once
// Thin layer over the LDAP client library: session set-up (plain and SSL), simple
// binds, timed searches, and result codes in the classic numbering the protocol
// reports (81 server down, 85 time-out, 91 connect error ...).
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct ldap LDAP;

namespace acl {

struct LdapUnbind {
    void operator()(LDAP* session) const noexcept;
};
using LdapSession = std::unique_ptr<LDAP, LdapUnbind>;

inline constexpr int kLdapSuccess = 0;
inline constexpr int kLdapServerDown = 81;
inline constexpr int kLdapTimeout = 85;
inline constexpr int kLdapConnectError = 91;
inline constexpr int kLdapUnavailable = 52;

// Library codes below 0 map onto 80 + |code|; protocol codes stay as they are.
int ldap_classic_code(int code);

LdapSession ldap_init(const std::string& host, int port);
// Trusts the certificates in the key database (a PEM file of CA certificates); 0 on success.
int ldap_ssl_client_init(const std::string& key_database, const std::string& key_database_password, int reserved,
                         int* status);
LdapSession ldap_ssl_init(const std::string& host, int port, int reserved);
// A DN of none binds anonymously.
int ldap_simple_bind_s(LDAP* session, const char* dn, const char* password);
int ldap_get_lderrno(LDAP* session);

struct LdapSearchResult {
    int code = 0;
    std::vector<std::string> dns;  // entry DNs in result order
};
LdapSearchResult ldap_search_dns(LDAP* session, const std::string& base, int scope, const std::string& filter,
                                 const std::vector<std::string>& attributes, int time_limit_seconds);

// RFC 4515 escaping of an assertion value: "*", "(", ")", "\" and NUL.
std::string ldap_escape_filter_value(const std::string& value);

}  // namespace acl
