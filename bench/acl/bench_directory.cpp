/*
 * Derives each benchmark user's name and password from an index and loads all of them into a
 * single slapd, so callers recompute credentials instead of storing them.
 */
#include "bench_directory.h"

#include <cstdio>

namespace acl_bench {

std::string user_name(int i) {
    char text[16];
    std::snprintf(text, sizeof text, "user%04d", i);
    return text;
}

std::string user_password(int i) { return "pw-" + user_name(i); }

acl_test::SlapdServer& directory() {
    // Built by the first call and never deleted, so the returned reference stays valid until exit.
    static acl_test::SlapdServer* slapd = [] {
        auto* server = new acl_test::SlapdServer;
        std::string ldif;
        for (int i = 0; i < kUsers; ++i)
            ldif += "dn: uid=" + user_name(i) + ",ou=people,dc=example,dc=test\nobjectClass: inetOrgPerson\nuid: " +
                    user_name(i) + "\ncn: " + user_name(i) + "\nsn: U\nuserPassword: " + user_password(i) + "\n\n";
        server->add(ldif);
        return server;
    }();
    return *slapd;
}

}  // namespace acl_bench
