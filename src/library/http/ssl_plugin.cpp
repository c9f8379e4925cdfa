// The SSL plug-in's entry points that the forwarder and the socket writer
// call, and the toolkit's error texts from the proxy catalogue.

#include "library/http/ssl_plugin.h"

#include "library/net/socket.h"
#include "library/nls/catalog.h"
#include "library/trace/trace.h"

namespace {

constexpr int kProxyCatalogue = 4;
constexpr int kInvalidEnvironment = 1;

struct ErrorText {
    int code;
    int message;
    const char *text;
};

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

}  // namespace

extern "C" {

int HTTROkit_securityLoaded = 0;

int HTTROkit_secureSocInit(HTSocket *socket, int session_kind, HTThdGlobals *record) {
    return HTTROkit_secureSocInitForHost(socket, session_kind, nullptr, record);
}

int HTTROkit_secureSocInitForHost(HTSocket *socket, int session_kind, const char *, HTThdGlobals *) {
    if (!HTTROkit_securityLoaded) {
        HT_TRACE(HT_TRACE_ssl, "SSL..... all security settings were not loaded correctly: %d\n", HTTROkit_securityLoaded);
        return kInvalidEnvironment;
    }
    if (session_kind != HT_SSL_CLIENT_SESSION && session_kind != HT_SSL_SERVER_SESSION &&
        session_kind != HT_SSL_SERVER_AUTH_SESSION) {
        HT_TRACE(HT_TRACE_ssl, "SSL......... Unknown Session \n");
        return 12;
    }
    if (socket != nullptr && socket->ssl != nullptr) return 0;
    return kInvalidEnvironment;
}

int HTTROkit_secureSocRead(HTSocket *, char *, int) { return -1; }

// Without security nothing was written: that is a failure, not one byte.
int HTTROkit_secureSocWrite(HTSocket *, const char *, int) { return -1; }

int HTTROkit_secureSocClose(HTSocket *socket, HTThdGlobals *) {
    if (socket == nullptr) return 0;
    HT_TRACE(HT_TRACE_ssl, "SSL......... tro_secure_soc_close called on socket %d \n", socket->socket);
    socket->ssl = nullptr;
    return 0;
}

const char *HTTROkit_errorMessage(int code, HTThdGlobals *) {
    for (const ErrorText &row : kErrorTexts)
        if (row.code == code) return nlsGetString(kProxyCatalogue, 1, row.message, row.text);
    return nlsGetString(kProxyCatalogue, 1, 1008, "Unknown Error");
}

}  // extern "C"
