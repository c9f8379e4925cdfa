// Texts of the SSL library's statuses.
#include "trokit.h"

namespace {

// Pairs a status code with its English text. The text is a string literal, so it lasts as long as
// the library is loaded.
struct StatusText {
    int status;
    const char* text;
};

// The rows are searched one by one, so their order is free and the codes need not be consecutive.
// A new status needs a row here, or callers get the fallback text.
constexpr StatusText kTexts[] = {
    {TRO_OK, "Success"},
    {TRO_ERR_HANDLE, "Invalid environment or secure socket handle, or the environment is not initialised"},
    {TRO_ERR_INTERNAL, "Internal error in the toolkit"},
    {TRO_ERR_NO_MEMORY, "Out of memory"},
    {TRO_ERR_NO_PARTNER_CERT, "No partner certificate"},
    {TRO_ERR_CERT_EXPIRED, "The own certificate has expired"},
    {TRO_ERR_KEYRING_PASSWORD, "Wrong keyring password"},
    {TRO_ERR_KEYRING_OPEN, "The keyring file cannot be opened or is not a keyring"},
    {TRO_ERR_BAD_DATE, "The system clock is set before the toolkit was built"},
    {TRO_ERR_NO_PROTOCOL, "No protocol is enabled (TLS is off)"},
    {TRO_ERR_STASH, "The stash file is unreadable, unsafe or wrong"},
    {TRO_ERR_V2_SPECS, "Invalid SSL version 2 cipher list"},
    {TRO_ERR_V3_SPECS, "Invalid or refused cipher list"},
    {TRO_ERR_UNKNOWN_ID, "Unknown attribute for this kind of handle"},
    {TRO_ERR_BAD_VALUE, "Bad attribute value or argument"},
    {TRO_ERR_FROZEN, "Attributes cannot change after init"},
    {TRO_ERR_NOT_TRUSTED, "The partner certificate is not trusted"},
    {TRO_ERR_HOST_MISMATCH, "The partner certificate does not match the host name"},
    {TRO_ERR_HANDSHAKE, "Handshake or protocol failure"},
    {TRO_ERR_PEER_CLOSED, "The partner closed the connection during the handshake"},
    {TRO_ERR_IO, "Read or write on the connection failed"},
    {TRO_ERR_DEADLINE, "The handshake did not finish in time"},
    {TRO_ERR_NOT_AVAILABLE, "Not available in this toolkit (PKCS#11 keys)"},
    {TRO_ERR_LABEL, "No personal key of that label"},
    {TRO_ERR_NO_KEY, "No usable key for the server role"},
    {TRO_ERR_WEAK_KEY, "The own key is below the key-size policy"},
};

}  // namespace

// Returns the text of the first row with this status, so TRO_ERR_IO gives "Read or write on the
// connection failed". The caller must not free or change the result.
extern "C" __attribute__((visibility("default"))) const char* tro_strerror(int status) {
    for (const auto& entry : kTexts)
        if (entry.status == status) return entry.text;
    // Codes outside the table still give a usable string and not null, so callers can print the
    // result directly.
    return "Unknown error";
}
