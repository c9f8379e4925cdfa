#pragma once
// A private slapd for one test: its own configuration, database and certificates in a
// temp directory, plain LDAP and LDAPS on free loopback ports, seeded through ldapadd.
#include <sys/types.h>

#include <string>
#include <thread>

#include "process/temp_dir.h"

namespace acl_test {

inline constexpr const char* kBaseDn = "dc=example,dc=test";
inline constexpr const char* kAdminDn = "cn=admin,dc=example,dc=test";
inline constexpr const char* kAdminPassword = "adminsecret";

class SlapdServer {
public:
    SlapdServer();  // starts it; throws when it cannot
    ~SlapdServer();
    SlapdServer(const SlapdServer&) = delete;
    SlapdServer& operator=(const SlapdServer&) = delete;

    int port() const { return port_; }
    int tls_port() const { return tls_port_; }
    const std::string& ca_file() const { return ca_file_; }
    std::string uri() const { return "ldap://127.0.0.1:" + std::to_string(port_); }

    // Adds entries (LDIF) as the directory's administrator.
    void add(const std::string& ldif);
    // Replaces a user's password (as administrator).
    void set_password(const std::string& dn, const std::string& password);
    void stop();
    void start();  // again, on the same ports
    bool running() const { return pid_ > 0; }

private:
    bool try_start();
    void make_certificates();
    void write_config();

    rez_test::TempDir dir_;
    int port_ = 0;
    int tls_port_ = 0;
    pid_t pid_ = -1;
    std::string ca_file_;
    std::thread drain_;  // reads slapd's standard error until it ends
};

// The users and groups most tests use: alice/alicepw and bob/bobpw in ou=people,
// "jörg"/joergpw with a non-ASCII DN; cn=staff (member alice, jörg) and cn=admins
// (uniqueMember bob) in ou=groups.
std::string standard_directory_ldif();

}  // namespace acl_test
