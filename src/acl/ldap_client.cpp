/*
 * Opens plain and SSL LDAP sessions, binds on them and runs searches, using the system LDAP
 * library. Both init functions build a URI and hand it to one routine that sets the protocol
 * version, the time-outs and, for SSL, the certificate check. The certificate path is shared by
 * the whole process, so ldap_ssl_client_init has to succeed before ldap_ssl_init is called. Binds,
 * searches and ldap_get_lderrno convert their codes in one place, so callers see a single
 * numbering.
 */
#include "acl/ldap_client.h"

#include <ldap.h>
#include <sys/time.h>

#include <cstdio>

namespace acl {
namespace {

// The certificate file named by ldap_ssl_client_init; each SSL session gets its own
// context made from it, since a session's TLS settings do not come from the global ones.
std::string& trusted_certificates() {
    static std::string* path = new std::string;
    return *path;
}

std::string host_for_uri(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// Nothing goes over the network here. ldap_initialize only creates the handle, so an unreachable
// server shows up at the first bind; null means the handle could not be made.
LdapSession open_session(const std::string& uri, bool tls) {
    LDAP* raw = nullptr;
    if (::ldap_initialize(&raw, uri.c_str()) != LDAP_SUCCESS || raw == nullptr) return nullptr;
    LdapSession session(raw);
    int version = LDAP_VERSION3;
    ::ldap_set_option(raw, LDAP_OPT_PROTOCOL_VERSION, &version);
    // A server that does not answer must not hold ConnectMutex for long.
    timeval network_timeout{4, 0};
    ::ldap_set_option(raw, LDAP_OPT_NETWORK_TIMEOUT, &network_timeout);
    ::ldap_set_option(raw, LDAP_OPT_TIMEOUT, &network_timeout);
    ::ldap_set_option(raw, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    if (tls) {
        int demand = LDAP_OPT_X_TLS_DEMAND;
        ::ldap_set_option(raw, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
        ::ldap_set_option(raw, LDAP_OPT_X_TLS_CACERTFILE, trusted_certificates().c_str());
        // Must come after the other TLS options, since the new context is built from what is set
        // by then; 0 asks for a client context.
        int new_context = 0;
        ::ldap_set_option(raw, LDAP_OPT_X_TLS_NEWCTX, &new_context);
    }
    return session;
}

}  // namespace

void LdapUnbind::operator()(LDAP* session) const noexcept { ::ldap_unbind_ext_s(session, nullptr, nullptr); }

// -1 gives 80 + 1 = 81 and -5 gives 85, while a protocol code such as 49 stays 49.
int ldap_classic_code(int code) { return code < 0 ? 80 - code : code; }

LdapSession ldap_init(const std::string& host, int port) {
    return open_session("ldap://" + host_for_uri(host) + ":" + std::to_string(port), false);
}

// Only tests that the file can be opened and keeps its path; the certificates are read when a
// session makes its context. On failure the earlier path stays in force.
int ldap_ssl_client_init(const std::string& key_database, const std::string& /*key_database_password*/,
                         int /*reserved*/, int* status) {
    FILE* probe = std::fopen(key_database.c_str(), "r");
    if (probe == nullptr) {
        if (status != nullptr) *status = 1;
        return 1;
    }
    std::fclose(probe);
    trusted_certificates() = key_database;
    if (status != nullptr) *status = 0;
    return 0;
}

LdapSession ldap_ssl_init(const std::string& host, int port, int /*reserved*/) {
    return open_session("ldaps://" + host_for_uri(host) + ":" + std::to_string(port), true);
}

int ldap_simple_bind_s(LDAP* session, const char* dn, const char* password) {
    berval credentials{};
    if (password != nullptr) {
        credentials.bv_val = const_cast<char*>(password);
        credentials.bv_len = std::char_traits<char>::length(password);
    }
    const int rc = ::ldap_sasl_bind_s(session, dn, LDAP_SASL_SIMPLE, &credentials, nullptr, nullptr, nullptr);
    return ldap_classic_code(rc);
}

int ldap_get_lderrno(LDAP* session) {
    int code = 0;
    if (session == nullptr || ::ldap_get_option(session, LDAP_OPT_RESULT_CODE, &code) != LDAP_OPT_SUCCESS)
        return kLdapServerDown;
    return ldap_classic_code(code);
}

LdapSearchResult ldap_search_dns(LDAP* session, const std::string& base, int scope, const std::string& filter,
                                 const std::vector<std::string>& attributes, int time_limit_seconds) {
    LdapSearchResult result;
    std::vector<char*> attribute_list;
    for (const std::string& attribute : attributes) attribute_list.push_back(const_cast<char*>(attribute.c_str()));
    // The library finds the end of the list by this null. The other pointers borrow the caller's
    // strings, which outlive the blocking search.
    attribute_list.push_back(nullptr);
    timeval limit{time_limit_seconds, 0};
    LDAPMessage* message = nullptr;
    const int rc = ::ldap_search_ext_s(session, base.c_str(), scope, filter.c_str(),
                                       attributes.empty() ? nullptr : attribute_list.data(), 0, nullptr, nullptr,
                                       &limit, 0, &message);
    result.code = ldap_classic_code(rc);
    // Entries can arrive along with an error code, for example when a limit cuts the search short,
    // so the message is read and freed whatever rc says.
    if (message != nullptr) {
        for (LDAPMessage* entry = ::ldap_first_entry(session, message); entry != nullptr;
             entry = ::ldap_next_entry(session, entry)) {
            char* dn = ::ldap_get_dn(session, entry);
            if (dn == nullptr) continue;
            result.dns.emplace_back(dn);
            ::ldap_memfree(dn);
        }
        ::ldap_msgfree(message);
    }
    return result;
}

std::string ldap_escape_filter_value(const std::string& value) {
    std::string out;
    // Each input byte is looked at once, so an added backslash is not escaped again: a*(b) becomes
    // a\2a\28b\29.
    for (char c : value) {
        switch (c) {
            case '*': out += "\\2a"; break;
            case '(': out += "\\28"; break;
            case ')': out += "\\29"; break;
            case '\\': out += "\\5c"; break;
            case '\0': out += "\\00"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace acl
