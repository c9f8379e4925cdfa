// The server half of the SSL plug-in: its environment (with the expiry
// check of the own certificate) and the handshake of clients' connections.

#include "library/http/ssl_server.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "library/core/thread_record.h"
#include "library/http/ssl_pkcs11.h"
#include "library/http/ssl_plugin.h"
#include "library/http/ssl_tables.h"
#include "library/http/ssl_toolkit.h"
#include "library/net/socket.h"
#include "library/trace/trace.h"

using namespace rez_library_ssl;

namespace {

// Does the server side of a secure connection, and the certificate and CRL steps of the server
// environment's set-up. ServerHandshake opens a session, may pick a certificate label by the local
// address, runs the toolkit's handshake and then applies the client-certificate rules of that
// address's record. Only a session that passes all of this is stored in the socket. CheckExpiry
// and SetCrlServers are called from the set-up instead, the first after the environment is
// initialised and the second before.
constexpr int kClientRefused = 99;
// These codes go back to the caller like the toolkit's own, but HTTROkit_errorMessage has no row
// for them and answers "Unknown Error".
constexpr int kNoCertRecord = 1002;
constexpr int kNoCertLabel = 1004;
constexpr int kExpiryWarningDays = 29;

// Indexed by the element's kind, 0 to 22, so the order is fixed.
const char *const kElementLabels[] = {
    "Certificate body, der format", "Certificate body, base 64 format", "Serial Number", "Common Name", "Locality",
    "State or Province", "Country", "Org", "Org Unit", "DN printable", "DN der", "Postal code", "Email",
    "Issuer common name", "Issuer Locality", "Issuer state or province", "Issuer country", "Issuer org",
    "Issuer org unit", "Issuer DN printable", "Issuer DN der", "Issuer postal code", "Issuer email"};

// A toolkit error and an empty list look the same to callers: null with a count of 0. Loops over
// count then need no null test.
const HTCertElement *certificate(void *handle, int which, int &count) {
    const void *list = nullptr;
    count = 0;
    if (LoadedToolkit()->get_cert_info(handle, which, &list, &count) != 0) count = 0;
    return count > 0 ? static_cast<const HTCertElement *>(list) : nullptr;
}

void trace_certificate(const HTCertElement *elements, int count) {
    // Tested once up front, so the elements are not walked when the module's trace is off.
    if (!HTTrace_module(HT_TRACE_ssl)) return;
    for (int i = 0; i < count; ++i) {
        const int kind = elements[i].kind;
        // Binary bodies and DER names are no text to show.
        if (kind < 1 || kind > 22 || kind == 10 || kind == 20 || kind == 1) continue;
        tfprintf(stderr, "%s : %.*s\n", kElementLabels[kind], static_cast<int>(elements[i].length), elements[i].value);
    }
}

// Returns the first element of that kind, or null when there is none.
const HTCertElement *element_of(const HTCertElement *elements, int count, int kind) {
    for (int i = 0; i < count; ++i)
        if (elements[i].kind == kind) return &elements[i];
    return nullptr;
}

void copy_text(char *to, size_t size, const HTCertElement *element) {
    // Cuts to fit and always terminates: with a size of 8, a 10-byte value keeps 7 bytes and the
    // zero. The element must not be null and size must be at least 1.
    const size_t length = element->length < size - 1 ? element->length : size - 1;
    std::memcpy(to, element->value, length);
    to[length] = '\0';
}

}  // namespace

// Mails the webmaster when the environment's own certificate ends within the warning time.
void rez_library_ssl::CheckExpiry(void *environment, const char *webmaster) {
    int count = 0;
    const HTCertElement *elements = certificate(environment, kCertInfoLocal, count);
    HT_TRACE(HT_TRACE_ssl, "SSL..... get %d certs info, status=%d\n", count, elements != nullptr ? 0 : 1);
    for (int i = 0; i < count; ++i) {
        // Elements carry a length, so the value is copied to get the terminated text that
        // HTSSL_daysLeft and the trace take.
        const std::string value(elements[i].value, elements[i].length);
        if (elements[i].kind == kCertFingerprint) HT_TRACE(HT_TRACE_ssl, "SSL..... Cert Finder print is %s\n", value.c_str());
        if (elements[i].kind != kCertValidTo) continue;
        const int days = HTSSL_daysLeft(value.c_str(), static_cast<long>(std::time(nullptr)));
        HT_TRACE(HT_TRACE_ssl, "SSL..... Cert valid to %s=%d\n", value.c_str(), days);
        // 30 days pass quietly, 29 or fewer send a mail. Nothing remembers an earlier mail, so
        // each set-up within that time sends another.
        if (days > kExpiryWarningDays) continue;
        HT_TRACE(HT_TRACE_ssl, "SSL..... Trokit certification is going to expire %d.\n", days);
        if (webmaster != nullptr && *webmaster != '\0') SendMailToWebMaster(webmaster, days);
    }
}

// Returns 0 with no calls made when the table has no entry in use, and then CRL checking is not
// required.
int rez_library_ssl::SetCrlServers(Toolkit *toolkit, void *environment) {
    int rc = 0;
    int position = 0;
    for (const SSLCRLEntry &entry : HTSSL_crlTable) {
        if (!entry.in_use) continue;
        // Counts used entries only: if the first and third slots are in use, they become servers 1
        // and 2.
        ++position;
        if (position == 1) {
            HT_TRACE(HT_TRACE_ssl, "SSL......... operational LDAP server required for CRL\n");
            rc = toolkit->set_enum(environment, kAttrCrlRequired, kCrlRequiredOn);
        } else {
            // Selects the server that the following calls describe. They carry no number of their
            // own, so this has to come before them.
            rc = toolkit->set_numeric(environment, kAttrCrlNumber, position);
        }
        HT_TRACE(HT_TRACE_ssl, "SSL......... setting LDAP Server %d attributes\n", position);
        HT_TRACE(HT_TRACE_ssl, "SSL......... LDAP Server %d is %s\n", position, entry.server);
        // Runs only if the selection worked; otherwise the values could land on another server.
        if (rc == 0) rc = toolkit->set_buffer(environment, kAttrCrlServer, entry.server, 0);
        if (rc == 0) rc = toolkit->set_numeric(environment, kAttrCrlPort, entry.port);
        if (rc == 0) rc = toolkit->set_buffer(environment, kAttrCrlUser, entry.user, 0);
        if (rc == 0) rc = toolkit->set_buffer(environment, kAttrCrlPassword, entry.password, 0);
        if (rc != 0) return rc;
    }
    return 0;
}

namespace {

// The label and client-authentication mode of the connection's local address.
int choose_label(Toolkit *toolkit, HTSocket *socket, void *secure, int &kind, SSLCertRecord *&record) {
    // The lookup works on an IPv4 address, the one the client connected to, so one process can
    // show a different certificate on each local address.
    struct sockaddr_in local = {};
    socklen_t length = sizeof local;
    if (::getsockname(socket->socket, reinterpret_cast<struct sockaddr *>(&local), &length) != 0) return kNoCertRecord;
    record = SSLCertTableLookup(local.sin_addr);
    if (record == nullptr) {
        HT_TRACE(HT_TRACE_ssl, "SSL......... tro_secure_soc_init, no cert record found for %d\n", socket->socket);
        return kNoCertRecord;
    }
    if (record->label == nullptr || *record->label == '\0') {
        HT_TRACE(HT_TRACE_ssl, "SSL......... tro_secure_soc_init, certLabel not found\n");
        return kNoCertLabel;
    }
    HT_TRACE(HT_TRACE_ssl, "SSL......... tro_secure_soc_init, certLabel is %s\n", record->label);
    // Modes 1 and 2 both ask the client for a certificate; any other mode keeps the kind the
    // caller chose.
    if (record->mode == 1 || record->mode == 2) kind = HT_SSL_SERVER_AUTH_SESSION;
    // Set on the session and not on the environment, so the label holds for this connection alone.
    return toolkit->set_buffer(secure, kAttrCertLabel, record->label, 0);
}

// A client certificate is checked here, after the toolkit verified its chain.
int check_client(void *secure, const SSLCertRecord *record, HTThdGlobals *thread) {
    // There is no record when certificate labels are disabled. Mode 0 then demands nothing, and
    // the mode 1 test below also guarantees that record is not null.
    const int mode = record != nullptr ? record->mode : 0;
    int local_count = 0;
    // The server's own certificate is fetched for the trace only and does not affect the result.
    const HTCertElement *local = certificate(secure, kCertInfoLocal, local_count);
    trace_certificate(local, local_count);
    int count = 0;
    const HTCertElement *partner = certificate(secure, kCertInfoPartner, count);
    if (partner == nullptr) {
        // Mode 1 requires a certificate and refuses with 99; in mode 2 its absence is accepted.
        if (mode == 1) {
            HT_TRACE(HT_TRACE_ssl, "Got No Client Certificate\n");
            HT_TRACE(HT_TRACE_ssl, "abort the connection\n");
            return kClientRefused;
        }
        if (mode == 2) HT_TRACE(HT_TRACE_ssl, "Got No Client Certificate, Optional, continue....\n");
        return 0;
    }
    // The expression is applied in mode 1 only. A result of 0 refuses a client whose chain the
    // toolkit had accepted.
    if (mode == 1 && record->expression != nullptr && !caculateSSLClientCertExpression(record->expression, partner, count)) {
        HT_TRACE(HT_TRACE_ssl, "Client Certificate is not matched.\n");
        return kClientRefused;
    }
    trace_certificate(partner, count);
    const HTCertElement *dn = element_of(partner, count, kCertPrintableDn);
    if (dn == nullptr) {
        HT_TRACE(HT_TRACE_ssl, "SSL......... HTClientCertDN failed\n");
        return 0;
    }
    // Keeps the client's name with the thread's session state, shortened if it does not fit.
    if (thread != nullptr)
        copy_text(thread->session_state.client_cert_dn, sizeof thread->session_state.client_cert_dn, dn);
    return 0;
}

// More than a trace: it also stores the cipher name in the thread's session state, so it must run
// with tracing off too. The empty defaults keep the formats valid if a query fails.
void trace_session(Toolkit *toolkit, void *secure, HTThdGlobals *thread) {
    const char *protocol = "";
    const char *cipher = "";
    const char *id = "";
    int length = 0;
    toolkit->get_buffer(secure, kAttrProtocol, &protocol, &length);
    if (toolkit->get_buffer(secure, kAttrCipher, &cipher, &length) == 0 && thread != nullptr)
        std::snprintf(thread->session_state.ssl_cipher, sizeof thread->session_state.ssl_cipher, "%s", cipher);
    HT_TRACE(HT_TRACE_ssl, "SSL......... %s being used, cipher spec is %s\n", protocol, cipher);
    int state = 0;
    toolkit->get_enum(secure, kAttrSessionState, &state);
    toolkit->get_buffer(secure, kAttrSessionId, &id, &length);
    HT_TRACE(HT_TRACE_ssl, "SSL......... This %s a new SSL session, the ID is %s\n",
             state == kSessionResumed ? "IS NOT" : "IS ", id);
}

}  // namespace

// The caller has already ruled out a null socket and one with a session, so neither is tested
// here.
int rez_library_ssl::ServerHandshake(HTSocket *socket, int session_kind, HTThdGlobals *thread) {
    Toolkit *toolkit = LoadedToolkit();
    if (toolkit == nullptr || ServerEnvironment() == nullptr) return kInvalidEnvironment;
    void *secure = nullptr;
    int rc = toolkit->secure_soc_open(ServerEnvironment(), &secure);
    if (rc != 0) return rc;
    rc = toolkit->set_numeric(secure, kAttrFd, socket->socket);
    int kind = session_kind;
    SSLCertRecord *record = nullptr;
    // May raise kind to the client-authentication session and fills record for check_client;
    // without labels both keep their starting values.
    if (rc == 0 && HTSSL_certLabelsEnabled) rc = choose_label(toolkit, socket, secure, kind, record);
    // Has to precede secure_soc_init, which performs the handshake with this type.
    if (rc == 0) rc = toolkit->set_enum(secure, kAttrSessionType, kind);
    if (rc == 0) {
        rc = toolkit->secure_soc_init(secure);
        HT_TRACE(HT_TRACE_ssl, "SSL......... tro_secure_soc_init, rc = %d, socket = %d, handle = %p\n", rc,
                 socket->socket, secure);
    }
    int used = kind;
    // Asks which type the session really has. used starts as kind, so a query that leaves it alone
    // changes nothing.
    if (rc == 0) toolkit->get_enum(secure, kAttrSessionType, &used);
    if (rc == 0 && used == HT_SSL_SERVER_AUTH_SESSION) rc = check_client(secure, record, thread);
    if (rc != 0) {
        // Also reached when check_client refuses after a completed handshake, so the socket never
        // receives that session.
        toolkit->secure_soc_close(&secure);
        return rc;
    }
    trace_session(toolkit, secure, thread);
    socket->ssl = secure;
    return 0;
}
