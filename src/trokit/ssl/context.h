#pragma once
// What an initialised environment hands its secure sockets: the SSL_CTX, the
// personal keys by label, the trust stores and the client session cache. It
// does not change after init; sockets share it, so it outlives a closed
// environment while they live.

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "cert_info.h"
#include "ldap_crl.h"
#include "openssl_types.h"
#include "trokit.h"

namespace trokit {

struct PersonalKey {
    X509Ptr cert;
    EvpPkeyPtr key;
};

// Sessions of the client role, by peer address and host name; least recently used go first.
class ClientSessionCache {
public:
    void Put(const std::string& peer, SSL_SESSION* session);  // takes the reference
    SslSessionPtr Get(const std::string& peer);               // a new reference, or null
    ~ClientSessionCache();

private:
    static constexpr std::size_t kCapacity = 256;
    std::mutex mutex_;
    std::list<std::pair<std::string, SSL_SESSION*>> order_;
};

struct Context {
    SslCtxPtr ssl_ctx;
    X509StorePtr client_store;  // keyring anchors plus the system's, for the client role
    bool system_trust_for_servers = false;
    bool check_partner = true;  // clients: the server certificate must verify
    int default_role = 0;        // 0: each socket says
    int deadline_ms = 30000;
    int session_timeout = 300;
    std::unique_ptr<LdapCrlSource> ldap_crls;  // null: partner certificates' CRLs are not fetched
    tro_io_hooks hooks{};
    bool has_own_key = false;
    std::map<std::string, PersonalKey> personal;  // every personal key, for a socket's label
    std::unique_ptr<CertInfo> local_info;         // the environment's own certificate
    ClientSessionCache sessions;
};

}  // namespace trokit
