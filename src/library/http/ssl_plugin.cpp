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
#include "library/core/source_ids.h"
#include "library/net/socket.h"
#include "library/nls/catalog.h"
#include "library/trace/trace.h"

using namespace rez_library_ssl;

namespace {

constexpr int kProxyCatalogue = 4;
constexpr int kInvalidEnvironment = 1;

struct ErrorText {
    int code;
    int message;
    const char *text;
};

const char kSourceId[] = HT_SOURCE_ID("HTTROKIT");
const char kToolkit[] = "libtro5ssl.so";

const char *const kNames[] = {"tro_environment_open",      "tro_environment_close",     "tro_environment_init",
                              "tro_secure_soc_open",       "tro_secure_soc_init",       "tro_secure_soc_close",
                              "tro_secure_soc_read",       "tro_secure_soc_write",      "tro_attribute_set_buffer",
                              "tro_attribute_get_buffer",  "tro_attribute_set_numeric_value",
                              "tro_attribute_get_numeric_value", "tro_attribute_set_enum", "tro_attribute_get_enum",
                              "tro_attribute_set_callback", "tro_attribute_get_cert_info", "tro_strerror"};
static_assert(sizeof(kNames) / sizeof(kNames[0]) * sizeof(void *) == sizeof(Toolkit), "one name per entry point");

Toolkit *toolkit = nullptr;
void *client_environment = nullptr;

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

extern "C" {

int HTTROkit_securityLoaded = 0;

int HTTROkit_secureSocInit(HTSocket *socket, int session_kind, HTThdGlobals *record) {
    return HTTROkit_secureSocInitForHost(socket, session_kind, nullptr, record);
}

int HTTROkit_load(void) {
    if (toolkit != nullptr) return 0;
    auto *table = static_cast<Toolkit *>(std::calloc(1, sizeof(Toolkit)));
    if (table == nullptr) out_of_memory(kSourceId, "HTTROkit_init", __LINE__, sizeof(Toolkit));
    void *library = dlopen(kToolkit, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        HT_TRACE(HT_TRACE_ssl, "SSL......... Error loading %s, errno %d\n", kToolkit, errno);
        std::free(table);
        return errno != 0 ? errno : -1;
    }
    HT_TRACE(HT_TRACE_ssl, "SSL......... Success loading %s\n", kToolkit);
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
    toolkit = table;
    return 0;
}

void HTTROkit_setOriginVerify(int on) { origin_verify = on != 0; }

int HTTROkit_initClient(const char *keyring, const char *stash, HTThdGlobals *) {
    if (toolkit == nullptr) return kInvalidEnvironment;
    void *environment = nullptr;
    int rc = toolkit->environment_open(&environment);
    if (rc != 0) {
        HT_TRACE(HT_TRACE_ssl, "SSL..... tro_environment_open, client: %d\n", rc);
        return rc;
    }
    if (keyring != nullptr && *keyring != '\0') rc = toolkit->set_buffer(environment, kAttrKeyringFile, keyring, 0);
    if (rc == 0 && stash != nullptr && *stash != '\0') rc = toolkit->set_buffer(environment, kAttrKeyringStash, stash, 0);
    if (rc == 0) rc = toolkit->set_enum(environment, kAttrSessionType, HT_SSL_CLIENT_SESSION);
    if (rc == 0) rc = toolkit->set_enum(environment, kAttrSystemTrust, kSystemTrustOn);
    if (rc == 0 && !origin_verify) rc = toolkit->set_enum(environment, kAttrPartnerCheck, kPartnerCheckOff);
    if (rc == 0) rc = toolkit->environment_init(environment);
    if (rc != 0) {
        HT_TRACE(HT_TRACE_ssl, "SSL......... TRO Environment setup:  %d\n", rc);
        toolkit->environment_close(&environment);
        return rc;
    }
    client_environment = environment;
    HTTROkit_securityLoaded = 1;
    return 0;
}

int HTTROkit_secureSocInitForHost(HTSocket *socket, int session_kind, const char *host, HTThdGlobals *record) {
    if (!HTTROkit_securityLoaded) {
        HT_TRACE(HT_TRACE_ssl, "SSL..... all security settings were not loaded correctly: %d\n", HTTROkit_securityLoaded);
        return kInvalidEnvironment;
    }
    if (session_kind != HT_SSL_CLIENT_SESSION && session_kind != HT_SSL_SERVER_SESSION &&
        session_kind != HT_SSL_SERVER_AUTH_SESSION) {
        HT_TRACE(HT_TRACE_ssl, "SSL......... Unknown Session \n");
        return 12;
    }
    if (socket == nullptr) return kInvalidEnvironment;
    if (socket->ssl != nullptr) return 0;
    if (session_kind != HT_SSL_CLIENT_SESSION) return rez_library_ssl::ServerHandshake(socket, session_kind, record);
    if (client_environment == nullptr) return kInvalidEnvironment;
    void *secure = nullptr;
    int rc = toolkit->secure_soc_open(client_environment, &secure);
    if (rc != 0) return rc;
    rc = toolkit->set_numeric(secure, kAttrFd, socket->socket);
    // The origin's name goes out for SNI and its certificate must carry it.
    if (rc == 0 && host != nullptr && *host != '\0') {
        const char *colon = std::strrchr(host, ':');
        const std::string name = colon != nullptr ? std::string(host, colon) : std::string(host);
        rc = toolkit->set_buffer(secure, kAttrPeerHost, name.c_str(), 0);
    }
    if (rc == 0) rc = toolkit->secure_soc_init(secure);
    HT_TRACE(HT_TRACE_ssl, "SSL......... tro_secure_soc_init, rc = %d, socket = %d, handle = %p\n", rc, socket->socket, secure);
    if (rc != 0) {
        toolkit->secure_soc_close(&secure);
        return rc;
    }
    socket->ssl = secure;
    return 0;
}

int HTTROkit_secureSocRead(HTSocket *socket, char *buffer, int size) {
    if (toolkit == nullptr || socket == nullptr || socket->ssl == nullptr) return -1;
    int count = 0;
    const int rc = toolkit->secure_soc_read(socket->ssl, buffer, size, &count);
    HT_TRACE(HT_TRACE_ssl, "SSL......... return from tro_secure_soc_read:  %d, socket %d, bytes read %d\n", rc,
             socket->socket, count);
    return rc == 0 ? count : -1;
}

// Without security nothing was written: that is a failure, not one byte.
int HTTROkit_secureSocWrite(HTSocket *socket, const char *data, int length) {
    if (!HTTROkit_securityLoaded || toolkit == nullptr || socket == nullptr || socket->ssl == nullptr) {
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
    socket->ssl = nullptr;
    return 0;
}

const char *HTTROkit_errorMessage(int code, HTThdGlobals *) {
    if (toolkit != nullptr) HT_TRACE(HT_TRACE_ssl, "SSL......... trokit error %d:%s occurred.\n", code, toolkit->strerror(code));
    for (const ErrorText &row : kErrorTexts)
        if (row.code == code) return nlsGetString(kProxyCatalogue, 1, row.message, row.text);
    return nlsGetString(kProxyCatalogue, 1, 1008, "Unknown Error");
}

}  // extern "C"
