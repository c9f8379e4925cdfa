#pragma once
// Revocation lists of partner certificates' issuers, fetched from LDAP
// servers: the entry named by the issuer's DN, attribute
// certificateRevocationList;binary, after a simple bind. The servers are
// tried in order; answers are kept a while, so that a handshake seldom waits
// for the directory and a dead server is not asked on every handshake.

#include <openssl/x509.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "secret.h"

namespace trokit {

struct LdapServer {
    std::string host;
    int port = 389;
    std::string user;  // bind DN; empty: anonymous
    Secret password;
};

enum class CrlLookup {
    Found,         // the issuer's CRL
    NotPublished,  // a server answered without one
    Unreachable,   // no server answered
};

struct CrlAnswer {
    CrlLookup outcome = CrlLookup::Unreachable;
    std::shared_ptr<X509_CRL> crl;  // with Found
};

class LdapCrlSource {
public:
    // How long answers are kept: a CRL at most until its next update.
    static constexpr std::int64_t kAnswerKeptMs = 5 * 60 * 1000;
    static constexpr std::int64_t kUnreachableKeptMs = 15 * 1000;
    // Per server: the connection, then each operation.
    static constexpr int kConnectTimeoutSeconds = 3;
    static constexpr int kOperationTimeoutSeconds = 5;

    LdapCrlSource(std::vector<LdapServer> servers, bool required);
    CrlAnswer Lookup(const X509_NAME* issuer);
    // Without an answer from any server, partner certificates fail.
    bool required() const { return required_; }

private:
    struct Kept {
        CrlAnswer answer;
        std::int64_t until_ms = 0;
    };
    CrlAnswer Fetch(const std::string& dn);
    CrlLookup FetchFrom(const LdapServer& server, const std::string& dn, std::shared_ptr<X509_CRL>* crl);

    const std::vector<LdapServer> servers_;
    const bool required_;
    std::mutex kept_mutex_;
    std::map<std::string, Kept> kept_;  // by the issuer's DER name
    std::mutex fetch_mutex_;            // one fetch at a time: the first asks, the others find its answer
};

// The RFC 4514 text of a name (UTF-8, most specific first), as LDAP names entries.
std::string LdapDn(const X509_NAME* name);

}  // namespace trokit
