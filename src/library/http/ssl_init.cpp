// HTTROkit_init: the server and client environments of the SSL plug-in.

#include <cstring>

#include "library/http/ssl_pkcs11.h"
#include "library/http/ssl_plugin.h"
#include "library/http/ssl_server.h"
#include "library/http/ssl_tables.h"
#include "library/http/ssl_toolkit.h"
#include "library/trace/trace.h"

using namespace rez_library_ssl;

namespace {

// Builds the two toolkit environments that secure sessions are opened on, one for clients'
// connections and one for origin connections. HTTROkit_init packs its arguments into one Settings
// record and runs the server set-up, then the client set-up. Each opens an environment, sets
// attributes, initialises it and leaves it in a file-level pointer. Inside a set-up an rc of 0
// lets the next step run, and the first other code skips the rest and goes to finish. The toolkit
// has to be loaded before, and a server failure is only traced, so the result speaks for the
// client side.
constexpr int kNoKeyring = 202;
constexpr int kNoStash = 201;
constexpr int kCertificateExpired = 107;

// Both start null, and the handshake code answers kInvalidEnvironment for a null one before it
// opens a session.
void *server_environment = nullptr;
void *client_environment = nullptr;

// The toolkit's I/O hook record: only the write hook is ours.
struct IoHooks {
    int (*read)(int, void *, int);
    int (*write)(int, const void *, int);
    void *unused[4];
};
// One static record serves both environments: the toolkit is handed its address, so it must not be
// a local of the set-up.
const IoHooks kHooks = {nullptr, HTTROkit_sendmsg, {}};

// Null and empty text count alike as not configured.
bool given(const char *text) { return text != nullptr && *text != '\0'; }

// The text pointers are borrowed from HTTROkit_init's caller and are read only while that call
// runs.
struct Settings {
    const char *protocol, *keyring, *stash;
    int v2_timeout, v3_timeout;
    const char *v2_specs, *v3_specs;
    int tls, card_kind, card_on;
};

// The protocol is chosen by exclusion: "SSLV2" turns V3 off and "SSLV3" turns V2 off, while null
// or any other word touches neither. A tls of 0 makes no call, so the toolkit's own TLS setting
// stays.
int set_protocols(Toolkit *toolkit, void *environment, const Settings &s) {
    int rc = 0;
    if (s.protocol != nullptr && std::strcmp(s.protocol, "SSLV2") == 0) rc = toolkit->set_enum(environment, kAttrSslV3, kSslV3Off);
    if (s.protocol != nullptr && std::strcmp(s.protocol, "SSLV3") == 0) rc = toolkit->set_enum(environment, kAttrSslV2, kSslV2Off);
    if (rc == 0 && s.tls) {
        rc = toolkit->set_enum(environment, kAttrTls, kTlsOn);
        HT_TRACE(HT_TRACE_ssl, "SSL......... tro_attribute_set_enum PROTOCOL_TLS_ON: %d\n", rc);
    }
    return rc;
}

// Keyring, the PKCS#11 label (server only), stash, time-outs and cipher specs.
int set_keyring(Toolkit *toolkit, void *environment, const Settings &s, const char *label) {
    // The keyring and its stash are mandatory. If one is missing, the toolkit's own code is
    // returned without asking it: 202 for the keyring, 201 for the stash.
    int rc = given(s.keyring) ? toolkit->set_buffer(environment, kAttrKeyringFile, s.keyring, 0) : kNoKeyring;
    if (rc == 0 && label != nullptr) rc = toolkit->set_buffer(environment, kAttrCertLabel, label, 0);
    if (rc == 0) rc = given(s.stash) ? toolkit->set_buffer(environment, kAttrKeyringStash, s.stash, 0) : kNoStash;
    // Zero or negative time-outs and empty cipher specs are skipped, which leaves what the toolkit
    // had.
    if (rc == 0 && s.v2_timeout > 0) rc = toolkit->set_numeric(environment, kAttrV2Timeout, s.v2_timeout);
    if (rc == 0 && s.v3_timeout > 0) rc = toolkit->set_numeric(environment, kAttrV3Timeout, s.v3_timeout);
    if (rc == 0 && given(s.v2_specs)) rc = toolkit->set_buffer(environment, kAttrV2CipherSpecs, s.v2_specs, 0);
    if (rc == 0 && given(s.v3_specs)) rc = toolkit->set_buffer(environment, kAttrV3CipherSpecs, s.v3_specs, 0);
    return rc;
}

// A kind other than 1 or 2 is not an error: it returns 0 and the set-up goes on without a card.
int set_crypto_card(Toolkit *toolkit, void *environment, const Settings &s) {
    const char *state = s.card_on ? "ON" : "OFF";
    switch (s.card_kind) {
    case 0: HT_TRACE(HT_TRACE_ssl, "SSL......... No CryptoCard set\n"); return 0;
    case 1:
        HT_TRACE(HT_TRACE_ssl, "SSL......... TRO_ACCELERATOR_RAINBOW_CS set %s\n", state);
        return toolkit->set_enum(environment, kAttrCard1, s.card_on ? kCard1On : kCard1Off);
    case 2:
        HT_TRACE(HT_TRACE_ssl, "SSL......... tro_env_h, TRO_ACCELERATOR_NCIPHER_NF set %s\n", state);
        return toolkit->set_enum(environment, kAttrCard2, s.card_on ? kCard2On : kCard2Off);
    default: HT_TRACE(HT_TRACE_ssl, "SSL......... Unknown or not supported CryptoCard, using Soft\n"); return 0;
    }
}

// The hooks go in before environment_init, as the last attribute of either set-up.
int hand_over_and_init(Toolkit *toolkit, void *environment) {
    const int rc = toolkit->set_callback(environment, kAttrIoHooks, &kHooks);
    return rc != 0 ? rc : toolkit->environment_init(environment);
}

void trace_ciphers(const Settings &s) {
    if (given(s.v3_specs))
        HT_TRACE(HT_TRACE_ssl, "SSL.......  V3 cipher specs %s, session time-out %d\n", s.v3_specs, s.v3_timeout);
    else
        HT_TRACE(HT_TRACE_ssl, "SSL.......  No V3 cipher specs will be used.\n");
    if (given(s.v2_specs))
        HT_TRACE(HT_TRACE_ssl, "SSL.......  V2 cipher specs %s, session time-out %d\n", s.v2_specs, s.v2_timeout);
    else
        HT_TRACE(HT_TRACE_ssl, "SSL.......  No V2 cipher specs will be used.\n");
}

// The environment replaces the one set up before; a failed one is closed, so
// that handshakes on its side fail with 1.
void finish(Toolkit *toolkit, void *environment, int rc, void *&kept) {
    // The old environment goes even when the new one failed, so a failed repeat of the set-up does
    // not fall back to earlier settings.
    if (kept != nullptr) toolkit->environment_close(&kept);  // sockets on it stay usable
    if (rc != 0) {
        HT_TRACE(HT_TRACE_ssl, "SSL......... TRO Environment setup:  %d\n", rc);
        toolkit->environment_close(&environment);
    }
    // What environment_close left in the pointer is what the accessors below return after a
    // failure.
    kept = environment;
}

void set_up_server(Toolkit *toolkit, const Settings &s, const char *webmaster) {
    void *environment = nullptr;
    int rc = toolkit->environment_open(&environment);
    if (rc != 0) {
        HT_TRACE(HT_TRACE_ssl, "SSL..... tro_environment_open, server: %d\n", rc);
        // Nothing was opened, so finish is bypassed and an environment from an earlier call stays
        // in place.
        return;
    }
    rc = set_protocols(toolkit, environment, s);
    if (rc == 0) rc = set_keyring(toolkit, environment, s, HTSSL_pkcs11DefaultLabel());
    if (rc == 0) rc = toolkit->set_enum(environment, kAttrSessionType, HT_SSL_SERVER_SESSION);
    if (rc == 0) rc = set_crypto_card(toolkit, environment, s);
    if (rc == 0) rc = SetPkcs11Attributes(toolkit, environment);
    if (rc == 0) rc = SetCrlServers(toolkit, environment);
    if (rc == 0) rc = hand_over_and_init(toolkit, environment);
    // The certificate is read from the environment, so this waits until the initialisation has
    // loaded the keyring.
    if (rc == 0) CheckExpiry(environment, webmaster);
    if (rc == 0) trace_ciphers(s);
    finish(toolkit, environment, rc, server_environment);
}

int set_up_client(Toolkit *toolkit, const Settings &s) {
    void *environment = nullptr;
    int rc = toolkit->environment_open(&environment);
    if (rc != 0) {
        HT_TRACE(HT_TRACE_ssl, "SSL..... tro_environment_open, client: %d\n", rc);
        return rc;
    }
    rc = set_protocols(toolkit, environment, s);
    // No PKCS#11 label here: that certificate belongs to the server side.
    if (rc == 0) rc = set_keyring(toolkit, environment, s, nullptr);
    if (rc == 0) rc = toolkit->set_enum(environment, kAttrSessionType, HT_SSL_CLIENT_SESSION);
    if (rc == 0) rc = toolkit->set_enum(environment, kAttrSystemTrust, kSystemTrustOn);
    // The switch is read once, at set-up. A later HTTROkit_setOriginVerify changes nothing until
    // HTTROkit_init runs again.
    if (rc == 0 && !OriginVerify()) rc = toolkit->set_enum(environment, kAttrPartnerCheck, kPartnerCheckOff);
    if (rc == 0) rc = hand_over_and_init(toolkit, environment);
    if (rc == 0) trace_ciphers(s);
    finish(toolkit, environment, rc, client_environment);
    return rc;
}

}  // namespace

void *rez_library_ssl::ServerEnvironment() { return server_environment; }
void *rez_library_ssl::ClientEnvironment() { return client_environment; }

extern "C" int HTTROkit_init(const char *protocol, const char *keyring, const char *stash, int v2_timeout,
                             int v3_timeout, const char *v2_specs, const char *v3_specs, int tls, int card_kind,
                             int card_on, const char *webmaster, const char *, const char *) {
    Toolkit *toolkit = LoadedToolkit();
    // HTTROkit_load has not succeeded yet, so there is no function table to call through.
    if (toolkit == nullptr) return kInvalidEnvironment;
    const Settings settings = {protocol, keyring, stash, v2_timeout, v3_timeout, v2_specs, v3_specs, tls, card_kind, card_on};
    set_up_server(toolkit, settings, webmaster);
    const int rc = set_up_client(toolkit, settings);
    // A client result of 107 mails with -1 days, a count that marks the certificate as already
    // past its end.
    if (rc == kCertificateExpired && given(webmaster)) SendMailToWebMaster(webmaster, -1);
    return rc;
}
