// The SSL plug-in's entry points that the forwarder and the socket writer
// call, and the toolkit's error texts from the proxy catalogue.

#include "library/http/ssl_plugin.h"
#include "library/http/ssl_server.h"
#include "library/http/ssl_toolkit.h"

#include <dlfcn.h>
#include <errno.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "library/core/errors.h"
#include "library/core/thread_record.h"
#include "library/core/source_ids.h"
#include "library/net/socket.h"
#include "library/nls/catalog.h"
#include "library/trace/trace.h"

using namespace rez_library_ssl;

namespace {

// Connects library sockets with the security toolkit, a shared library bound at run time.
// HTTROkit_load fills a table of function pointers, which every later toolkit call goes through. A
// handshake needs that table, an environment from HTTROkit_init and the security flag; on success
// it stores the session in socket->ssl, where read, write and close find it. Client sessions are
// built here, and server sessions are passed to ServerHandshake. Error codes are turned into
// catalogue messages through a small table.
constexpr int kProxyCatalogue = 4;

// Several codes may share one message: 201 and 408 both lead to 1001.
struct ErrorText {
    int code;
    int message;
    const char *text;
};

const char kSourceId[] = HT_SOURCE_ID("HTTROKIT");
const char kToolkit[] = "libtro5ssl.so";

// The order must be that of the Toolkit members, because HTTROkit_load stores each address by its
// index. A swapped pair would still compile and call the wrong function.
const char *const kNames[] = {"tro_environment_open",      "tro_environment_close",     "tro_environment_init",
                              "tro_secure_soc_open",       "tro_secure_soc_init",       "tro_secure_soc_close",
                              "tro_secure_soc_read",       "tro_secure_soc_write",      "tro_attribute_set_buffer",
                              "tro_attribute_get_buffer",  "tro_attribute_set_numeric_value",
                              "tro_attribute_get_numeric_value", "tro_attribute_set_enum", "tro_attribute_get_enum",
                              "tro_attribute_set_callback", "tro_attribute_get_cert_info", "tro_strerror"};
// Compares sizes only: 17 names of 8-byte pointers must fill a 136-byte Toolkit on a 64-bit
// platform. It catches a missing name, not a wrong order.
static_assert(sizeof(kNames) / sizeof(kNames[0]) * sizeof(void *) == sizeof(Toolkit), "one name per entry point");

// Stays null until every function was found, so a half-filled table is never visible.
Toolkit *toolkit = nullptr;
// Separate from the toolkit pointer: handshakes and writes test this flag, while read and close
// work on a session that already exists.
int security_loaded = 0;

const ErrorText kErrorTexts[] = {
    {1, 997, "Invalid tro env or SSL Handle was passed"},
    {3, 998, "An internal error occurred in the trokit library"},
    {4, 1002, "Out of memory"},
    {98, 1007, "no partner certificate"},
    {201, 1001, "Invalid Password for the Keyring File"},
    {408, 1001, "Invalid Password for the Keyring File"},
    {202, 999, "Could not open Keyring File"},
    {401, 1000, "The system date is set to an invalid value"},
    {402, 1005, "Neither SSL v2 nor v3 is enabled"},
    {421, 1003, "Invalid V2 Cipher Spec"},
    {422, 1004, "Invalid V3 Cipher Spec"},
};

bool origin_verify = true;

}  // namespace

Toolkit *rez_library_ssl::LoadedToolkit() { return toolkit; }
int rez_library_ssl::OriginVerify() { return origin_verify ? 1 : 0; }

extern "C" {

// Without a host no peer name is set on a client session.
int HTTROkit_secureSocInit(HTSocket *socket, int session_kind, HTThdGlobals *record) {
    return HTTROkit_secureSocInitForHost(socket, session_kind, nullptr, record);
}

int HTTROkit_load(void) {
    // A repeated call is harmless and reports success without loading again.
    if (toolkit != nullptr) return 0;
    auto *table = static_cast<Toolkit *>(std::calloc(1, sizeof(Toolkit)));
    if (table == nullptr) out_of_memory(kSourceId, "HTTROkit_init", __LINE__, sizeof(Toolkit));
    // RTLD_NOW makes unresolved symbols fail here rather than at a first call, and RTLD_LOCAL
    // keeps the library's symbols out of the lookups of others.
    void *library = dlopen(kToolkit, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        HT_TRACE(HT_TRACE_ssl, "SSL......... Error loading %s, errno %d\n", kToolkit, errno);
        std::free(table);
        return errno != 0 ? errno : -1;
    }
    HT_TRACE(HT_TRACE_ssl, "SSL......... Success loading %s\n", kToolkit);
    // The table is filled as a plain array of pointers, so each Toolkit member has to be a
    // function pointer with nothing in between.
    auto **slots = reinterpret_cast<void **>(table);
    for (size_t i = 0; i < sizeof(kNames) / sizeof(kNames[0]); ++i) {
        slots[i] = dlsym(library, kNames[i]);
        if (slots[i] == nullptr) {
            HT_TRACE(HT_TRACE_ssl, "SSL......... Could not locate %s function in %s\n", kNames[i], kToolkit);
            std::free(table);
            return -1;
        }
    }
    HT_TRACE(HT_TRACE_ssl, "SSL......... All TROkit functions successfully loaded.\n");
    // Published last, after the loop has found all the names.
    toolkit = table;
    return 0;
}

// Only stores the choice; the client set-up in HTTROkit_init reads it.
void HTTROkit_setOriginVerify(int on) { origin_verify = on != 0; }

void ssl_enableHTSecurity(void) { security_loaded = 1; }
void ssl_disableHTSecurity(void) { security_loaded = 0; }
int ssl_getHTSecurity(void) { return security_loaded; }

int HTTROkit_sendmsg(int fd, const void *data, int length) {
    // Looked up at each send, so the control data is that of the thread which is writing at the
    // moment.
    const HTQosControl *control = HTSocket_qosControl();
    const int result = control != nullptr ? HTSocket_sendWithControl(fd, data, length, control->data, control->length)
                                          : HTSocket_sendWithControl(fd, data, length, nullptr, 0);
    // Waiting for room is the toolkit's business, not a failure.
    if (result < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        // Tracing may itself change errno, which the toolkit reads after a negative result.
        const int saved = errno;
        HT_TRACE(HT_TRACE_ssl, "SSL......... tro sendmsg failed on socket %d\n", fd);
        errno = saved;
    }
    return result;
}

int HTTROkit_set_attr_buf(HTSocket *socket, HTThdGlobals *request) {
    HT_TRACE(HT_TRACE_ssl, "SSL.......  Set control info for QoS.\n");
    // No control data means nothing to do, which is success even when the socket has no session.
    if (request == nullptr || request->qos_data == nullptr || request->qos_length <= 0) return 0;
    const int rc = toolkit != nullptr && socket != nullptr && socket->ssl != nullptr
                       ? toolkit->set_buffer(socket->ssl, kAttrQosData, static_cast<const char *>(request->qos_data),
                                             request->qos_length)
                       : kInvalidEnvironment;
    if (rc != 0) {
        HT_TRACE(HT_TRACE_ssl, "SSL.......  Set control info for QoS failed.\n");
        return rc;
    }
    HT_TRACE(HT_TRACE_ssl, "SSL.......  Set control info for QoS succeed.\n");
    return 0;
}

// The checks run in a fixed order: security flag, session kind, null socket, existing session. So
// an unknown kind gives 12 even when the socket is null.
int HTTROkit_secureSocInitForHost(HTSocket *socket, int session_kind, const char *host, HTThdGlobals *record) {
    if (!security_loaded) {
        HT_TRACE(HT_TRACE_ssl, "SSL..... all security settings were not loaded correctly: %d\n", security_loaded);
        return kInvalidEnvironment;
    }
    if (session_kind != HT_SSL_CLIENT_SESSION && session_kind != HT_SSL_SERVER_SESSION &&
        session_kind != HT_SSL_SERVER_AUTH_SESSION) {
        HT_TRACE(HT_TRACE_ssl, "SSL......... Unknown Session \n");
        return 12;
    }
    if (socket == nullptr) return kInvalidEnvironment;
    // A socket that already has a session is left as it is, with no second handshake.
    if (socket->ssl != nullptr) return 0;
    // Both server kinds leave here; host matters to client sessions only.
    if (session_kind != HT_SSL_CLIENT_SESSION) return rez_library_ssl::ServerHandshake(socket, session_kind, record);
    // This test also covers the toolkit pointer used below, because an environment can exist only
    // after a successful load.
    if (ClientEnvironment() == nullptr) return kInvalidEnvironment;
    void *secure = nullptr;
    int rc = toolkit->secure_soc_open(ClientEnvironment(), &secure);
    if (rc != 0) return rc;
    rc = toolkit->set_numeric(secure, kAttrFd, socket->socket);
    // The origin's name goes out for SNI and its certificate must carry it.
    if (rc == 0 && host != nullptr && *host != '\0') {
        // Cuts a port off at the last colon, so "origin:8443" becomes "origin"; a host without a
        // colon is used whole.
        const char *colon = std::strrchr(host, ':');
        const std::string name = colon != nullptr ? std::string(host, colon) : std::string(host);
        rc = toolkit->set_buffer(secure, kAttrPeerHost, name.c_str(), 0);
    }
    if (rc == 0) rc = toolkit->secure_soc_init(secure);
    HT_TRACE(HT_TRACE_ssl, "SSL......... tro_secure_soc_init, rc = %d, socket = %d, handle = %p\n", rc, socket->socket, secure);
    if (rc != 0) {
        // The half-made session is closed and socket->ssl stays null, so the caller may try again.
        toolkit->secure_soc_close(&secure);
        return rc;
    }
    // Stored only after a complete handshake, so a non-null ssl means a usable session.
    socket->ssl = secure;
    return 0;
}

int HTTROkit_secureSocRead(HTSocket *socket, char *buffer, int size) {
    if (toolkit == nullptr || socket == nullptr || socket->ssl == nullptr) return -1;
    int count = 0;
    const int rc = toolkit->secure_soc_read(socket->ssl, buffer, size, &count);
    HT_TRACE(HT_TRACE_ssl, "SSL......... return from tro_secure_soc_read:  %d, socket %d, bytes read %d\n", rc,
             socket->socket, count);
    // Any toolkit code becomes -1, and the code itself appears only in the trace.
    return rc == 0 ? count : -1;
}

// Without security nothing was written: that is a failure, not one byte.
int HTTROkit_secureSocWrite(HTSocket *socket, const char *data, int length) {
    if (!security_loaded || toolkit == nullptr || socket == nullptr || socket->ssl == nullptr) {
        // Leaves the reason in the socket for callers that look at its error field.
        if (socket != nullptr) socket->error = ENOTCONN;
        return -1;
    }
    int count = 0;
    const int rc = toolkit->secure_soc_write(socket->ssl, data, length, &count);
    HT_TRACE(HT_TRACE_ssl, "SSL......... return from tro_secure_soc_write %d, socket = %d, bytes written %d\n", rc,
             socket->socket, count);
    return rc == 0 ? count : -1;
}

int HTTROkit_secureSocClose(HTSocket *socket, HTThdGlobals *) {
    if (socket == nullptr || socket->ssl == nullptr) return 0;
    HT_TRACE(HT_TRACE_ssl, "SSL......... tro_secure_soc_close called on socket %d \n", socket->socket);
    if (toolkit != nullptr) toolkit->secure_soc_close(&socket->ssl);
    // Cleared even without a toolkit, which makes a second close return 0 at the top.
    socket->ssl = nullptr;
    return 0;
}

// The first matching row gives the message. Codes without a row, such as 12 for an unknown session
// kind, end as 1008.
const char *HTTROkit_errorMessage(int code, HTThdGlobals *) {
    if (toolkit != nullptr) HT_TRACE(HT_TRACE_ssl, "SSL......... trokit error %d:%s occurred.\n", code, toolkit->strerror(code));
    for (const ErrorText &row : kErrorTexts)
        if (row.code == code) return nlsGetString(kProxyCatalogue, 1, row.message, row.text);
    return nlsGetString(kProxyCatalogue, 1, 1008, "Unknown Error");
}

}  // extern "C"
