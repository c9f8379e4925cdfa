/*
 * Collects an environment's attributes one at a time and then turns them into a shared Context.
 * Setters check the id and the value before they store into settings_; Init hands those settings
 * to BuildContext and, on success, puts the result in context_. That pointer doubles as the frozen
 * flag: once it is set, the setters and a further Init return TRO_ERR_FROZEN, while the getters go
 * on working. One mutex covers the settings, the context and the text buffer, and each public call
 * holds it while it touches them.
 */
#include "environment.h"

#include "context_builder.h"
#include "trace.h"

namespace trokit {
namespace {

bool OneOf(int value, int first, int second) { return value == first || value == second; }

}  // namespace

int Environment::SetBuffer(int id, const char* data, int length) {
    if (data == nullptr || length < 0) return TRO_ERR_BAD_VALUE;
    std::lock_guard lock(mutex_);
    if (context_) return TRO_ERR_FROZEN;
    // Length 0 means that data is NUL-terminated; a positive length takes exactly that many bytes.
    // For "abcd", length 0 stores four characters and length 2 stores "ab".
    std::string text = length == 0 ? std::string(data) : std::string(data, static_cast<std::size_t>(length));
    EnvironmentSettings& s = settings_;
    switch (id) {
    case TRO_ATTR_KEYRING_FILE: s.keyring = std::move(text); break;
    case TRO_ATTR_KEYRING_PASSWORD: s.password = Secret(std::move(text)); break;
    case TRO_ATTR_CERT_LABEL: s.label = std::move(text); break;
    case TRO_ATTR_KEYRING_STASH: s.stash = std::move(text); break;
    case TRO_ATTR_V2_CIPHER_SPECS: s.v2_specs = std::move(text); break;
    case TRO_ATTR_V3_CIPHER_SPECS: s.v3_specs = std::move(text); break;
    case TRO_ATTR_PKCS11_DRIVER: s.pkcs11_driver = std::move(text); break;
    case TRO_ATTR_PKCS11_TOKEN: s.pkcs11_token = std::move(text); break;
    case TRO_ATTR_PKCS11_PASSWORD: s.pkcs11_password = Secret(std::move(text)); break;
    // The CRL server cases write to the server that crl_number selects at this moment, so
    // TRO_ATTR_CRL_LDAP_NUMBER has to be set before that server's host, user and password.
    case TRO_ATTR_CRL_LDAP_SERVER: s.crl_server().host = std::move(text); break;
    case TRO_ATTR_CRL_LDAP_USER: s.crl_server().user = std::move(text); break;
    case TRO_ATTR_CRL_LDAP_PASSWORD: s.crl_server().password = Secret(std::move(text)); break;
    default: return TRO_ERR_UNKNOWN_ID;
    }
    return TRO_OK;
}

// The returned pointer leads into text_, a copy that the next successful GetBuffer on this
// environment overwrites, so callers copy the text before they ask again. The copy also keeps a
// later SetBuffer from changing text already handed out. An unknown id leaves *data and *length as
// they were.
int Environment::GetBuffer(int id, const char** data, int* length) {
    if (data == nullptr || length == nullptr) return TRO_ERR_BAD_VALUE;
    std::lock_guard lock(mutex_);
    const EnvironmentSettings& s = settings_;
    switch (id) {
    case TRO_ATTR_KEYRING_FILE: text_ = s.keyring; break;
    case TRO_ATTR_CERT_LABEL: text_ = s.label; break;
    case TRO_ATTR_KEYRING_STASH: text_ = s.stash; break;
    case TRO_ATTR_V2_CIPHER_SPECS: text_ = s.v2_specs; break;
    case TRO_ATTR_V3_CIPHER_SPECS: text_ = s.v3_specs; break;
    case TRO_ATTR_PKCS11_DRIVER: text_ = s.pkcs11_driver; break;
    case TRO_ATTR_PKCS11_TOKEN: text_ = s.pkcs11_token; break;
    case TRO_ATTR_CRL_LDAP_SERVER: text_ = s.crl_server().host; break;
    case TRO_ATTR_CRL_LDAP_USER: text_ = s.crl_server().user; break;
    default: return TRO_ERR_UNKNOWN_ID;  // passwords are never read back
    }
    *data = text_.c_str();
    *length = static_cast<int>(text_.size());
    return TRO_OK;
}

int Environment::SetNumber(int id, int value) {
    std::lock_guard lock(mutex_);
    if (context_) return TRO_ERR_FROZEN;
    EnvironmentSettings& s = settings_;
    switch (id) {
    case TRO_ATTR_V2_TIMEOUT:
        if (value < 0) return TRO_ERR_BAD_VALUE;
        s.v2_timeout = value;
        break;
    case TRO_ATTR_SESSION_TIMEOUT:
        if (value < 1 || value > 86400) return TRO_ERR_BAD_VALUE;
        s.session_timeout = value;
        break;
    case TRO_ATTR_CRL_LDAP_NUMBER:
        // crl_server() indexes the array with crl_number - 1 and checks nothing, so this range is
        // what keeps it in bounds. Number 3 followed by port 1389 sets crl_servers[2].port and
        // leaves the other servers alone.
        if (value < 1 || value > EnvironmentSettings::kCrlServers) return TRO_ERR_BAD_VALUE;
        s.crl_number = value;
        break;
    case TRO_ATTR_CRL_LDAP_PORT:
        if (value < 1 || value > 65535) return TRO_ERR_BAD_VALUE;
        s.crl_server().port = value;
        break;
    case TRO_ATTR_HANDSHAKE_DEADLINE:
        if (value < 0) return TRO_ERR_BAD_VALUE;
        s.deadline_ms = value;
        break;
    case TRO_ATTR_MIN_TLS_VERSION:
        if (!OneOf(value, 0x0303, 0x0304)) return TRO_ERR_BAD_VALUE;
        s.min_tls = value;
        break;
    default: return TRO_ERR_UNKNOWN_ID;
    }
    return TRO_OK;
}

int Environment::GetNumber(int id, int* value) {
    if (value == nullptr) return TRO_ERR_BAD_VALUE;
    std::lock_guard lock(mutex_);
    const EnvironmentSettings& s = settings_;
    switch (id) {
    case TRO_ATTR_V2_TIMEOUT: *value = s.v2_timeout; break;
    case TRO_ATTR_SESSION_TIMEOUT: *value = s.session_timeout; break;
    case TRO_ATTR_CRL_LDAP_NUMBER: *value = s.crl_number; break;
    case TRO_ATTR_CRL_LDAP_PORT: *value = s.crl_server().port; break;
    case TRO_ATTR_HANDSHAKE_DEADLINE: *value = s.deadline_ms; break;
    case TRO_ATTR_MIN_TLS_VERSION: *value = s.min_tls; break;
    default: return TRO_ERR_UNKNOWN_ID;
    }
    return TRO_OK;
}

int Environment::SetEnum(int id, int value) {
    std::lock_guard lock(mutex_);
    if (context_) return TRO_ERR_FROZEN;
    EnvironmentSettings& s = settings_;
    // One row per attribute: its id, the values it accepts and the settings field to write. The
    // rows hold pointers into settings_, so the table is built on each call, under the lock. A
    // third of 0 marks an attribute with two values.
    struct Choice {
        int id;
        int first, second, third;
        int* field;
    } const choices[] = {
        {TRO_ATTR_SSLV2, TRO_SSLV2_ON, TRO_SSLV2_OFF, 0, &s.sslv2},
        {TRO_ATTR_SESSION_TYPE, TRO_SESSION_CLIENT, TRO_SESSION_SERVER, TRO_SESSION_SERVER_WITH_CLIENT_AUTH, &s.role},
        {TRO_ATTR_SSLV3, TRO_SSLV3_ON, TRO_SSLV3_OFF, 0, &s.sslv3},
        {TRO_ATTR_TLS, TRO_TLS_OFF, TRO_TLS_ON, 0, &s.tls},
        {TRO_ATTR_CRL_LDAP_REQUIRED, TRO_CRL_LDAP_REQUIRED_OFF, TRO_CRL_LDAP_REQUIRED_ON, 0, &s.crl_required},
        {TRO_ATTR_SERVER_SESSION_CACHE, TRO_SESSION_CACHE_OFF, TRO_SESSION_CACHE_ON, 0, &s.session_cache},
        {TRO_ATTR_CARD1, TRO_CARD1_ON, TRO_CARD1_OFF, 0, &s.card1},
        {TRO_ATTR_CARD2, TRO_CARD2_ON, TRO_CARD2_OFF, 0, &s.card2},
        {TRO_ATTR_SYSTEM_TRUST, TRO_SYSTEM_TRUST_OFF, TRO_SYSTEM_TRUST_ON, 0, &s.system_trust},
        {TRO_ATTR_PARTNER_CHECK, TRO_PARTNER_CHECK_ON, TRO_PARTNER_CHECK_OFF, 0, &s.partner_check},
    };
    for (const auto& choice : choices) {
        if (choice.id != id) continue;
        // The test on third keeps its 0 filler from passing as a value: a two-value attribute
        // accepts first and second and nothing else.
        if (value != choice.first && value != choice.second && (choice.third == 0 || value != choice.third))
            return TRO_ERR_BAD_VALUE;
        *choice.field = value;
        return TRO_OK;
    }
    return TRO_ERR_UNKNOWN_ID;
}

int Environment::GetEnum(int id, int* value) {
    if (value == nullptr) return TRO_ERR_BAD_VALUE;
    std::lock_guard lock(mutex_);
    const EnvironmentSettings& s = settings_;
    switch (id) {
    case TRO_ATTR_SSLV2: *value = s.sslv2; break;
    case TRO_ATTR_SESSION_TYPE:
        // The role has no default. Until TRO_ATTR_SESSION_TYPE is set it is 0, which is reported
        // as an error and leaves *value untouched.
        if (s.role == 0) return TRO_ERR_BAD_VALUE;
        *value = s.role;
        break;
    case TRO_ATTR_SSLV3: *value = s.sslv3; break;
    case TRO_ATTR_TLS: *value = s.tls; break;
    case TRO_ATTR_CRL_LDAP_REQUIRED: *value = s.crl_required; break;
    case TRO_ATTR_SERVER_SESSION_CACHE: *value = s.session_cache; break;
    case TRO_ATTR_CARD1: *value = TRO_CARD1_OFF; break;  // no crypto cards here
    case TRO_ATTR_CARD2: *value = TRO_CARD2_OFF; break;
    // Without an explicit choice the answer follows the role: client or unset gives ON, either
    // server role gives OFF. An explicit setting wins, so a server set to ON reads back ON.
    case TRO_ATTR_SYSTEM_TRUST:
        *value = s.system_trust != 0 ? s.system_trust
                 : s.role == TRO_SESSION_CLIENT || s.role == 0 ? TRO_SYSTEM_TRUST_ON
                                                              : TRO_SYSTEM_TRUST_OFF;
        break;
    case TRO_ATTR_PARTNER_CHECK: *value = s.partner_check; break;
    default: return TRO_ERR_UNKNOWN_ID;
    }
    return TRO_OK;
}

int Environment::SetHooks(int id, const tro_io_hooks* hooks) {
    if (id != TRO_ATTR_IO_HOOKS) return TRO_ERR_UNKNOWN_ID;
    if (hooks == nullptr) return TRO_ERR_BAD_VALUE;
    std::lock_guard lock(mutex_);
    if (context_) return TRO_ERR_FROZEN;
    // The struct is copied, so the caller's own may go away after the call; pointers in it are
    // copied as pointers, and what they lead to has to stay valid.
    settings_.hooks = *hooks;
    return TRO_OK;
}

// Runs BuildContext with the mutex held, so other calls on this environment wait until it returns.
// On failure context_ stays null: attributes can still be changed and Init called again, but the
// passwords have to be set anew, since they are wiped either way.
int Environment::Init() {
    std::lock_guard lock(mutex_);
    if (context_) return TRO_ERR_FROZEN;
    std::shared_ptr<Context> built;
    int status = BuildContext(settings_, &built);
    // Secrets are no longer needed once the keyring is read, whatever the outcome.
    settings_.password.Wipe();
    settings_.pkcs11_password.Wipe();
    for (LdapServer& server : settings_.crl_servers) server.password.Wipe();  // the context has its copies
    Trace("environment %p init: keyring \"%s\", label \"%s\", status %d", static_cast<void*>(this),
          settings_.keyring.c_str(), settings_.label.c_str(), status);
    if (status == TRO_OK) context_ = std::move(built);
    return status;
}

// Hands out shared ownership: whoever holds the pointer keeps the Context alive even after this
// Environment is gone.
std::shared_ptr<Context> Environment::context() {
    std::lock_guard lock(mutex_);
    return context_;
}

}  // namespace trokit
