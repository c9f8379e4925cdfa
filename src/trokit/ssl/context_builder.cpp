/*
 * Checks the environment settings in a fixed order and turns them into a Context that sockets can
 * share. BuildContext deals with clock, protocol and cipher specs first, then opens the keyring,
 * checks the own key and hands everything to Configure, which fills the SSL_CTX, both trust stores
 * and the session rules. NewSession and LookupCrls run later, as OpenSSL callbacks on live
 * connections, and find their Context and per-socket data through the ex-data indexes. The first
 * failing step decides the error code, and the caller gets a Context only on full success.
 */
#include "context_builder.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <ctime>

#include "certificate_maker.h"
#include "cipher_specs.h"
#include "environment.h"
#include "key_database.h"
#include "stash.h"
#include "trace.h"

namespace trokit {
namespace {

// A clock before this moment (2025-01-01) cannot be right: the toolkit is younger.
constexpr time_t kEarliestClock = 1735689600;

// An explicit password wins over the stash; with neither, the keyring is not even opened.
int OpenKeyring(const EnvironmentSettings& settings, KeyDatabase* database) {
    Secret password;
    if (!settings.password.empty()) {
        password = settings.password;
    } else if (!settings.stash.empty()) {
        if (int status = ReadStash(settings.stash, &password); status != TRO_OK) return status;
    } else {
        return TRO_ERR_KEYRING_PASSWORD;
    }
    switch (LoadKeyDatabase(settings.keyring, password.text(), database)) {
    case TROKM_OK: return TRO_OK;
    case TROKM_ERR_PASSWORD: return TRO_ERR_KEYRING_PASSWORD;
    case TROKM_ERR_NOT_FOUND:
    case TROKM_ERR_NOT_KEY_DB: return TRO_ERR_KEYRING_OPEN;
    default: return TRO_ERR_INTERNAL;
    }
}

// 0 with the security level the key needs, 107 for an expired certificate, 452 for a weak key.
int CheckOwnKey(const KeyEntry& own, int* level) {
    if (X509_cmp_current_time(X509_get0_notAfter(own.cert.get())) < 0) return TRO_ERR_CERT_EXPIRED;
    *level = 2;
    // Level 2 asks for 112 security bits, which RSA reaches at 2048 bits. A 1024-bit RSA key
    // counts 80 and passes, at level 1, only if MinimumRsaBits() is no higher than 1024; other key
    // types have no such way out.
    if (EVP_PKEY_get_security_bits(own.key.get()) >= 112) return TRO_OK;
    int bits = EVP_PKEY_get_bits(own.key.get());
    if (EVP_PKEY_is_a(own.key.get(), "RSA") && bits >= MinimumRsaBits()) {
        *level = 1;
        Trace("compatibility mode: own %d-bit key \"%s\", security level 1", bits, own.label.c_str());
        return TRO_OK;
    }
    Trace("own key \"%s\" has %d bits, below the policy", own.label.c_str(), bits);
    return TRO_ERR_WEAK_KEY;
}

// The return value settles who owns the session: 1 keeps the reference OpenSSL passed in, which
// Put takes over, and 0 leaves it with OpenSSL. An early exit must therefore return 0 without
// storing the pointer.
int NewSession(SSL* ssl, SSL_SESSION* session) {
    if (SSL_is_server(ssl)) return 0;
    auto* peer = static_cast<std::string*>(SSL_get_ex_data(ssl, PeerKeyIndex()));
    auto* context = static_cast<Context*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ContextIndex()));
    // Only sessions with a verified partner may be resumed later.
    if (peer == nullptr || context == nullptr || SSL_get_verify_result(ssl) != X509_V_OK) return 0;
    context->sessions.Put(*peer, session);
    return 1;
}

// Both "keys.kdb" and "keys" become "keys.crl"; a name that is just ".kdb" is not cut and gives
// ".kdb.crl".
std::string CrlPath(const std::string& keyring) {
    const std::string suffix = ".kdb";
    bool has_suffix = keyring.size() > suffix.size() && keyring.compare(keyring.size() - suffix.size(), suffix.size(), suffix) == 0;
    return (has_suffix ? keyring.substr(0, keyring.size() - suffix.size()) : keyring) + ".crl";
}

// The PEM CRLs beside the keyring, when there are any, switch on CRL checks.
void AddCrls(const std::string& keyring, X509_STORE* first, X509_STORE* second) {
    BioPtr file(BIO_new_file(CrlPath(keyring).c_str(), "r"));
    if (!file) {
        ERR_clear_error();
        return;
    }
    int added = 0;
    // Even a normal end of file leaves an error in OpenSSL's queue, which is cleared after the
    // loop. Each store takes its own reference, so ours is dropped.
    while (X509_CRL* crl = PEM_read_bio_X509_CRL(file.get(), nullptr, nullptr, nullptr)) {
        X509_STORE_add_crl(first, crl);
        X509_STORE_add_crl(second, crl);
        X509_CRL_free(crl);
        ++added;
    }
    ERR_clear_error();
    // With the flags set, a certificate whose issuer has no CRL fails verification, so a file
    // without CRLs must not set them.
    if (added == 0) return;
    for (X509_STORE* store : {first, second}) X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
    Trace("%d CRLs from \"%s\"", added, CrlPath(keyring).c_str());
}

// The issuer's CRLs from the store (the file beside the keyring), else from the directory.
STACK_OF(X509_CRL)* LookupCrls(const X509_STORE_CTX* store_ctx, const X509_NAME* issuer) {
    // The stack returned here is ours, so an empty one must be freed before going on.
    if (STACK_OF(X509_CRL)* held = X509_STORE_CTX_get1_crls(store_ctx, issuer)) {
        if (sk_X509_CRL_num(held) > 0) return held;
        sk_X509_CRL_free(held);
    }
    ERR_clear_error();
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store_ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (ssl == nullptr) return nullptr;
    auto* context = static_cast<Context*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ContextIndex()));
    auto* outcome = static_cast<CrlLookup*>(SSL_get_ex_data(ssl, CrlOutcomeIndex()));
    if (context == nullptr || !context->ldap_crls) return nullptr;
    CrlAnswer answer = context->ldap_crls->Lookup(issuer);
    if (outcome != nullptr) *outcome = answer.outcome;
    if (!answer.crl) return nullptr;
    // The caller frees the returned stack together with its CRLs, so the stack needs a reference
    // besides the one answer holds; if the push fails, that extra one is given back by hand.
    STACK_OF(X509_CRL)* found = sk_X509_CRL_new_null();
    if (found == nullptr || X509_CRL_up_ref(answer.crl.get()) != 1) {
        sk_X509_CRL_free(found);
        return nullptr;
    }
    if (sk_X509_CRL_push(found, answer.crl.get()) <= 0) {
        X509_CRL_free(answer.crl.get());
        sk_X509_CRL_free(found);
        return nullptr;
    }
    return found;
}

// CRL servers, or the demand for one, switch on CRL checks of partner certificates.
void UseLdapCrls(const EnvironmentSettings& settings, X509_STORE* server_store, Context* context) {
    std::vector<LdapServer> servers;
    for (const LdapServer& server : settings.crl_servers)
        if (!server.host.empty()) servers.push_back(server);
    // Even with no usable server, a demand for one switches the check on instead of skipping it.
    const bool required = settings.crl_required == TRO_CRL_LDAP_REQUIRED_ON;
    if (servers.empty() && !required) return;
    Trace("CRLs of partner certificates from %zu LDAP servers%s", servers.size(), required ? ", one required" : "");
    context->ldap_crls = std::make_unique<LdapCrlSource>(std::move(servers), required);
    // Flags add to those AddCrls may have set. Alone, this one checks just the partner's own
    // certificate, not its issuers.
    X509_STORE_set_flags(server_store, X509_V_FLAG_CRL_CHECK);
    X509_STORE_set_lookup_crls(server_store, LookupCrls);
}

// Adds the intermediates between the own certificate and its root, in sending order. For own, A, B
// and a root R it adds A, then B, and stops at R; it also stops without error when the database
// lacks the next issuer. The bound of 8 ends the walk if certificates issue each other in a
// circle.
bool AddChain(SSL_CTX* ctx, const KeyDatabase& database, X509* own) {
    X509* current = own;
    for (int depth = 0; depth < 8; ++depth) {
        if (X509_check_issued(current, current) == X509_V_OK) return true;  // reached a root
        X509* issuer = nullptr;
        for (const auto& entry : database.entries)
            if (entry.cert && entry.cert.get() != current && X509_check_issued(entry.cert.get(), current) == X509_V_OK)
                issuer = entry.cert.get();
        if (issuer == nullptr) return true;
        if (X509_check_issued(issuer, issuer) == X509_V_OK) return true;  // roots are not sent
        if (SSL_CTX_add1_chain_cert(ctx, issuer) != 1) return false;
        current = issuer;
    }
    return true;
}

int Configure(const EnvironmentSettings& settings, const KeyDatabase& database, const KeyEntry* own, int level,
              const CipherChoice& ciphers, Context* context) {
    SSL_CTX* ctx = context->ssl_ctx.get();
    // Specs that name TLS 1.3 suites alone, such as "1301", raise the minimum to TLS 1.3;
    // otherwise the default TLS 1.2 ciphers would still be on offer.
    int minimum = settings.min_tls == 0x0304 || (ciphers.tls12_list.empty() && !ciphers.tls13_suites.empty())
                      ? TLS1_3_VERSION
                      : TLS1_2_VERSION;
    // Must come before the certificate is loaded: OpenSSL measures it against the level in force
    // at that moment and could refuse a key that CheckOwnKey let through at level 1.
    SSL_CTX_set_security_level(ctx, level);
    if (SSL_CTX_set_min_proto_version(ctx, minimum) != 1 || SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1)
        return TRO_ERR_INTERNAL;
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_COMPRESSION |
                                 SSL_OP_CIPHER_SERVER_PREFERENCE);
    SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY);
    if (!ciphers.tls12_list.empty() && SSL_CTX_set_cipher_list(ctx, ciphers.tls12_list.c_str()) != 1)
        return TRO_ERR_V3_SPECS;
    if (!ciphers.tls13_suites.empty() && SSL_CTX_set_ciphersuites(ctx, ciphers.tls13_suites.c_str()) != 1)
        return TRO_ERR_V3_SPECS;

    if (own != nullptr) {
        if (SSL_CTX_use_certificate(ctx, own->cert.get()) != 1 || SSL_CTX_use_PrivateKey(ctx, own->key.get()) != 1 ||
            SSL_CTX_check_private_key(ctx) != 1) {
            ERR_clear_error();
            return TRO_ERR_WEAK_KEY;  // the only way a matching pair from our keyring is refused
        }
        if (!AddChain(ctx, database, own->cert.get())) return TRO_ERR_INTERNAL;
        context->has_own_key = true;
        context->local_info = std::make_unique<CertInfo>(own->cert.get());
    }

    X509_STORE* server_store = SSL_CTX_get_cert_store(ctx);
    context->client_store.reset(X509_STORE_new());
    if (!context->client_store) return TRO_ERR_NO_MEMORY;
    STACK_OF(X509_NAME)* client_cas = sk_X509_NAME_new_null();
    for (const auto& entry : database.entries) {
        if (entry.kind == EntryKind::Personal) {
            // The database goes away when BuildContext returns, so the map takes its own
            // references.
            context->personal[entry.label] = PersonalKey{UpRef(entry.cert.get()), UpRef(entry.key.get())};
        }
        if (entry.kind != EntryKind::Trusted) continue;
        X509_STORE_add_cert(server_store, entry.cert.get());
        X509_STORE_add_cert(context->client_store.get(), entry.cert.get());
        // These are the names a server sends to clients as acceptable issuers; the system's
        // anchors are not among them.
        if (client_cas != nullptr) sk_X509_NAME_push(client_cas, X509_NAME_dup(X509_get_subject_name(entry.cert.get())));
    }
    if (client_cas != nullptr) SSL_CTX_set_client_CA_list(ctx, client_cas);
    ERR_clear_error();  // duplicate anchors are not an error
    // A setting that is neither ON nor OFF gives the system's anchors to the client role but not
    // to servers.
    bool system_for_clients = settings.system_trust != TRO_SYSTEM_TRUST_OFF;
    if (system_for_clients) X509_STORE_set_default_paths(context->client_store.get());
    context->system_trust_for_servers = settings.system_trust == TRO_SYSTEM_TRUST_ON;
    context->check_partner = settings.partner_check != TRO_PARTNER_CHECK_OFF;
    if (context->system_trust_for_servers) X509_STORE_set_default_paths(server_store);
    if (!settings.keyring.empty()) AddCrls(settings.keyring, server_store, context->client_store.get());
    UseLdapCrls(settings, server_store, context);

    // OpenSSL resumes a server session only under the same session id context, so a random one
    // keeps sessions of this Context from being taken up in another.
    unsigned char session_context[SSL_MAX_SID_CTX_LENGTH];
    if (RAND_bytes(session_context, sizeof session_context) != 1 ||
        SSL_CTX_set_session_id_context(ctx, session_context, sizeof session_context) != 1)
        return TRO_ERR_INTERNAL;
    bool server_cache = settings.session_cache == TRO_SESSION_CACHE_ON;
    // Client sessions reach our own cache through NewSession; the internal one is bounded.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | (server_cache ? SSL_SESS_CACHE_SERVER : 0));
    SSL_CTX_sess_set_cache_size(ctx, 4096);
    // Tickets let a client resume without any server cache, so they must go when the cache is off.
    if (!server_cache) SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    SSL_CTX_set_timeout(ctx, settings.session_timeout);
    SSL_CTX_sess_set_new_cb(ctx, NewSession);
    // NewSession and LookupCrls get back to the Context through this pointer, which holds no
    // reference.
    SSL_CTX_set_ex_data(ctx, ContextIndex(), context);

    context->default_role = settings.role;
    context->deadline_ms = settings.deadline_ms;
    context->session_timeout = settings.session_timeout;
    context->hooks = settings.hooks;
    return TRO_OK;
}

}  // namespace

// The static reserves the index once per process. The slot holds a std::string* that NewSession
// reads as the cache key; with no free callback registered, OpenSSL does not delete it.
int PeerKeyIndex() {
    static int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

int CrlOutcomeIndex() {
    static int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

int ContextIndex() {
    static int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

int BuildContext(const EnvironmentSettings& settings, std::shared_ptr<Context>* built) {
    if (time(nullptr) < kEarliestClock) return TRO_ERR_BAD_DATE;
    if (settings.tls == TRO_TLS_OFF) return TRO_ERR_NO_PROTOCOL;  // SSL 2 and 3 are never spoken
    if (!settings.v2_specs.empty() && !ValidV2CipherSpecs(settings.v2_specs)) return TRO_ERR_V2_SPECS;
    CipherChoice ciphers;
    if (!settings.v3_specs.empty())
        if (int status = ParseV3CipherSpecs(settings.v3_specs, &ciphers); status != TRO_OK) return status;
    if (!settings.pkcs11_driver.empty()) return TRO_ERR_NOT_AVAILABLE;

    KeyDatabase database;
    if (!settings.keyring.empty()) {
        if (int status = OpenKeyring(settings, &database); status != TRO_OK) return status;
    }
    // own points into database, which must therefore outlive Configure. Without a label it may be
    // null, and the Context is then built with no own certificate.
    const KeyEntry* own = settings.label.empty() ? database.Default() : database.Find(settings.label);
    if (!settings.label.empty() && (own == nullptr || own->kind != EntryKind::Personal)) return TRO_ERR_LABEL;
    int level = 2;
    if (own != nullptr)
        if (int status = CheckOwnKey(*own, &level); status != TRO_OK) return status;

    auto context = std::make_shared<Context>();
    context->ssl_ctx.reset(SSL_CTX_new(TLS_method()));
    if (!context->ssl_ctx) return TRO_ERR_NO_MEMORY;
    if (int status = Configure(settings, database, own, level, ciphers, context.get()); status != TRO_OK) {
        // Errors left in the queue could mislead a later SSL_get_error on this thread.
        ERR_clear_error();
        return status;
    }
    *built = std::move(context);
    return TRO_OK;
}

}  // namespace trokit
