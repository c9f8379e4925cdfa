/*
 * Builds the text of pac.conf from a port, the test's slapd and the varied settings, as three
 * stanzas in a row.
 */
#include "pac_conf_text.h"

namespace acl_test {

std::string acld_pac_conf(int port, const SlapdServer& slapd, const AcldSettings& s) {
    // extra_server_lines lands at the end of the server stanza. It has to bring its own line ends,
    // or [LDAP_SERVER] would be glued to its last line.
    std::string text = "[PAC_MAN_SERVER]\nhostname:127.0.0.1\nport:" + std::to_string(port) +
                       "\nauthentication_sequence:" + s.authentication + "\nauthorization_sequence:" + s.authorization +
                       "\n" + (s.ssl ? "conn_type:ssl\n" : "") + s.extra_server_lines +
                       "[LDAP_SERVER]\nhostname:127.0.0.1\nport:" + std::to_string(slapd.port()) +
                       "\nssl_port:" + std::to_string(slapd.tls_port()) + "\nadmin_dn:" + s.admin_dn +
                       "\nsearch_base:" + kBaseDn + "\nsearch_key:uid\n[CACHE]\n";
    // Sizes and expiration are written only for an enabled cache, with equal minimum and maximum.
    text += s.cred_cache ? "cred_cache_enabled:TRUE\ncred_cache_min_size:100\ncred_cache_max_size:100\n"
                           "cred_cache_expiration:600\n"
                         : "cred_cache_enabled:FALSE\n";
    text += s.policy_cache ? "policy_cache_enabled:TRUE\npolicy_cache_min_size:100\npolicy_cache_max_size:100\n"
                             "policy_cache_expiration:600\n"
                           : "policy_cache_enabled:FALSE\n";
    return text;
}

}  // namespace acl_test
