#pragma once
// An SSL environment: attributes set one by one, then init builds the
// Context from the keyring. Attributes are frozen after init.

#include <array>
#include <memory>
#include <mutex>
#include <string>

#include "context.h"
#include "ldap_crl.h"
#include "secret.h"
#include "trokit.h"

namespace trokit {

struct EnvironmentSettings {
    std::string keyring, label, stash, v2_specs, v3_specs;
    std::string pkcs11_driver, pkcs11_token;
    Secret password, pkcs11_password;
    // CRL servers by number; the server, port, user and password attributes go to crl_number's.
    static constexpr int kCrlServers = 10;
    std::array<LdapServer, kCrlServers> crl_servers;
    int crl_number = 1;
    int v2_timeout = 100, session_timeout = 300;
    int deadline_ms = 30000, min_tls = 0x0303;
    int sslv2 = TRO_SSLV2_OFF, sslv3 = TRO_SSLV3_OFF, tls = TRO_TLS_ON, role = 0;
    int crl_required = TRO_CRL_LDAP_REQUIRED_OFF, session_cache = TRO_SESSION_CACHE_ON;
    int card1 = TRO_CARD1_OFF, card2 = TRO_CARD2_OFF, system_trust = 0;  // 0: by role
    int partner_check = TRO_PARTNER_CHECK_ON;
    tro_io_hooks hooks{};

    LdapServer& crl_server() { return crl_servers[crl_number - 1]; }
    const LdapServer& crl_server() const { return crl_servers[crl_number - 1]; }
};

class Environment {
public:
    int SetBuffer(int id, const char* data, int length);
    int GetBuffer(int id, const char** data, int* length);
    int SetNumber(int id, int value);
    int GetNumber(int id, int* value);
    int SetEnum(int id, int value);
    int GetEnum(int id, int* value);
    int SetHooks(int id, const tro_io_hooks* hooks);
    int Init();
    // The initialised context, or null before init.
    std::shared_ptr<Context> context();

private:
    std::mutex mutex_;
    EnvironmentSettings settings_;
    std::shared_ptr<Context> context_;
    std::string text_;  // the last text handed out by GetBuffer
};

}  // namespace trokit
