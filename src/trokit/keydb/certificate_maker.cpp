/*
 * Builds X.509 subject names, RSA keys, PKCS#10 requests and certificates on OpenSSL and hands out
 * their DER bytes. A key and a name come first; they feed a self-signed certificate or a request,
 * and a request in turn feeds issuing under another certificate. Both certificate paths share the
 * helpers for serial, validity and extensions, and sign last because the signature covers all that
 * was set before. Results go into the caller's smart pointers, which can hold a half-built object
 * after a failure, so callers must go by the returned status.
 */
#include "certificate_maker.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "country_codes.h"
#include "trace.h"

namespace trokit {
namespace {

constexpr int kMaximumBits = 4096;
constexpr long kBackdateSeconds = 300;  // tolerate peers whose clocks run a little behind

bool Present(const char* text) { return text != nullptr && *text != '\0'; }

// An absent or empty value counts as success, which makes the DN fields optional. The -1, -1, 0
// arguments mean: measure the text with strlen, append at the end, start a new RDN.
bool AddEntry(X509_NAME* name, int nid, const char* value) {
    if (!Present(value)) return true;
    return X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value), -1,
                                      -1, 0) == 1;
}

// A two-letter country stays; a known three-letter ISO code becomes its two-letter form.
const char* CountryCode(const char* country, char (&upper)[4]) {
    // The text must not be null here; BuildName tests that first. The three-letter limit also
    // keeps the letters and their final zero within upper[4]. "deu" becomes "DEU" and then "DE",
    // while "D1" gives null.
    std::size_t length = std::strlen(country);
    if (length != 2 && length != 3) return nullptr;
    for (std::size_t i = 0; i < length; ++i) {
        if (!std::isalpha(static_cast<unsigned char>(country[i]))) return nullptr;
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(country[i])));
    }
    upper[length] = '\0';
    return length == 2 ? upper : CountryAlpha2(upper);
}

// X509_add_ext stores a copy, so the extension made here is freed whether or not adding worked.
bool AddExtension(X509* cert, X509V3_CTX* context, int nid, const char* value) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, context, nid, value);
    if (extension == nullptr) return false;
    bool added = X509_add_ext(cert, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

std::string HostName() {
    char name[256] = {};
    // One byte less than the buffer is offered, so the zero-filled last byte ends the text even if
    // the name is cut.
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

// The public key must already be set on cert, since the "hash" subject key identifier is computed
// from it. Passing the same pointer as issuer and cert marks a self-signed certificate.
bool AddStandardExtensions(X509* cert, X509* issuer, CertRole role) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    bool authority = role == CertRole::Authority;
    std::string alt_name = "DNS:" + HostName();
    bool ok = AddExtension(cert, &context, NID_basic_constraints, authority ? "critical,CA:TRUE" : "critical,CA:FALSE") &&
              AddExtension(cert, &context, NID_key_usage,
                           authority ? "critical,keyCertSign,cRLSign,digitalSignature"
                                     : "critical,digitalSignature,keyEncipherment") &&
              AddExtension(cert, &context, NID_subject_key_identifier, "hash");
    if (ok && !authority)
        ok = AddExtension(cert, &context, NID_ext_key_usage, "serverAuth,clientAuth") &&
             AddExtension(cert, &context, NID_subject_alt_name, alt_name.c_str());
    // This identifier is taken from the issuer's subject key identifier; with "always", an issuer
    // that has none makes the call fail.
    if (ok && issuer != cert) ok = AddExtension(cert, &context, NID_authority_key_identifier, "keyid:always");
    return ok;
}

// Both ends count from the same backdated start, so the lifetime is exactly the given days. With
// days = 1 the certificate ends 86,100 seconds from now, not 86,400.
bool SetValidity(X509* cert, int days) {
    time_t start = time(nullptr) - kBackdateSeconds;
    return X509_time_adj_ex(X509_getm_notBefore(cert), 0, 0, &start) != nullptr &&
           X509_time_adj_ex(X509_getm_notAfter(cert), days, 0, &start) != nullptr;
}

bool SetSerial(X509* cert, BIGNUM* serial) {
    // The certificate's own serial object is passed in and overwritten, so there is no new integer
    // to free.
    ASN1_INTEGER* integer = BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert));
    return integer != nullptr;
}

// The caller's serial with 64 random bits after it, so issuer and serial never repeat.
BignumPtr ExtendedSerial(const char* text) {
    if (!Present(text)) return nullptr;
    BIGNUM* parsed = nullptr;
    bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* digits = hex ? text + 2 : text;
    int used = hex ? BN_hex2bn(&parsed, digits) : BN_dec2bn(&parsed, digits);
    BignumPtr serial(parsed);
    // The parsers stop at the first character that is no digit and return how many they used.
    // "12x" uses 2 and leaves 'x', so it is refused; so is "1F" without "0x". Testing used first
    // keeps a null number from being read.
    if (used == 0 || digits[used] != '\0' || BN_is_negative(serial.get())) return nullptr;
    BignumPtr random(BN_new());
    // The shift leaves 64 zero bits that the random number fills without a carry, so "0x1F"
    // becomes 31 * 2^64 + random and the caller's number stays readable in the upper bits.
    if (!random || BN_rand(random.get(), 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
        BN_lshift(serial.get(), serial.get(), 64) != 1 || BN_add(serial.get(), serial.get(), random.get()) != 1)
        return nullptr;
    return serial;
}

template <typename T, int (*Encode)(const T*, unsigned char**)>
int CopyDer(const T* object, unsigned char** out, int* length) {
    if (out == nullptr || length == nullptr) return TROKM_ERR_BAD_ARGUMENT;
    // The first call only measures. The second writes and moves cursor past the end, which is why
    // buffer keeps the start for the caller. On an error, *out and *length stay untouched.
    int size = Encode(object, nullptr);
    if (size <= 0) return TROKM_ERR_INTERNAL;
    auto* buffer = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(size)));
    if (buffer == nullptr) return TROKM_ERR_NO_MEMORY;
    unsigned char* cursor = buffer;
    Encode(object, &cursor);
    *out = buffer;
    *length = size;
    return TROKM_OK;
}

}  // namespace

int MinimumRsaBits() {
    const char* minimum = std::getenv("TROKIT_MIN_RSA_BITS");
    // Only the exact text "1024" lowers the limit; other values leave it at 2048. The environment
    // is read anew on each call.
    return minimum != nullptr && std::strcmp(minimum, "1024") == 0 ? 1024 : 2048;
}

int RsaKeyBits(int asked, int* bits) {
    // Sizes outside 1024 to 4096 are refused, but sizes below the minimum are raised: 1024
    // normally yields 2048, and 1536 stays 1536 only in compatibility mode.
    if (asked < 1024 || asked > kMaximumBits) return TROKM_ERR_KEY_SIZE;
    int minimum = MinimumRsaBits();
    *bits = asked < minimum ? minimum : asked;
    if (*bits < 2048) Trace("compatibility mode: a %d-bit RSA key is made (TROKIT_MIN_RSA_BITS=1024)", *bits);
    return TROKM_OK;
}

int GenerateRsaKey(int asked_bits, EvpPkeyPtr* key) {
    int bits = 0;
    if (int status = RsaKeyBits(asked_bits, &bits); status != TROKM_OK) return status;
    // The size travels as a variadic argument, where no conversion happens, so the cast to size_t
    // is required.
    key->reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
    if (!*key) {
        // Emptying OpenSSL's per-thread error queue keeps this failure from being mistaken for one
        // of a later call.
        ERR_clear_error();
        return TROKM_ERR_INTERNAL;
    }
    return TROKM_OK;
}

int BuildName(const TROKM_DN_ITEM* item, X509NamePtr* name) {
    if (item == nullptr) return TROKM_ERR_BAD_ARGUMENT;
    // country may point into this buffer, so it has to live until the entries are added.
    char upper[4];
    const char* country = nullptr;
    if (Present(item->country) && (country = CountryCode(item->country, upper)) == nullptr) return TROKM_ERR_BAD_ARGUMENT;
    name->reset(X509_NAME_new());
    if (!*name) return TROKM_ERR_NO_MEMORY;
    X509_NAME* out = name->get();
    bool ok = AddEntry(out, NID_countryName, country) && AddEntry(out, NID_stateOrProvinceName, item->stateOrProvince) &&
              AddEntry(out, NID_localityName, item->locality) && AddEntry(out, NID_streetAddress, item->street) &&
              AddEntry(out, NID_postalCode, item->postalCode) && AddEntry(out, NID_organizationName, item->organization) &&
              AddEntry(out, NID_organizationalUnitName, item->organizationalUnit) &&
              AddEntry(out, NID_title, item->title) && AddEntry(out, NID_serialNumber, item->serialNumber) &&
              AddEntry(out, NID_commonName, item->commonName) && AddEntry(out, NID_pkcs9_emailAddress, item->emailAddress);
    if (!ok) {
        ERR_clear_error();
        return TROKM_ERR_BAD_ARGUMENT;  // a text too long or not UTF-8
    }
    return X509_NAME_entry_count(out) > 0 ? TROKM_OK : TROKM_ERR_BAD_ARGUMENT;
}

int MakeSelfSigned(EVP_PKEY* key, X509_NAME* subject, int days, CertRole role, X509Ptr* cert) {
    if (days <= 0) return TROKM_ERR_BAD_ARGUMENT;
    cert->reset(X509_new());
    BignumPtr serial(BN_new());
    if (!*cert || !serial) return TROKM_ERR_NO_MEMORY;
    X509* out = cert->get();
    // A 127-bit serial with its top bit set is positive, never zero, and fits 16 DER bytes without
    // a padding byte.
    bool ok = X509_set_version(out, X509_VERSION_3) == 1 && BN_rand(serial.get(), 127, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) == 1 &&
              SetSerial(out, serial.get()) && X509_set_subject_name(out, subject) == 1 &&
              X509_set_issuer_name(out, subject) == 1 && SetValidity(out, days) && X509_set_pubkey(out, key) == 1 &&
              AddStandardExtensions(out, out, role) && X509_sign(out, key, EVP_sha256()) > 0;
    if (!ok) {
        ERR_clear_error();
        return TROKM_ERR_INTERNAL;
    }
    return TROKM_OK;
}

int MakeRequest(EVP_PKEY* key, X509_NAME* subject, X509ReqPtr* request) {
    request->reset(X509_REQ_new());
    if (!*request) return TROKM_ERR_NO_MEMORY;
    X509_REQ* out = request->get();
    // The request signs itself with the subject's key, which IssueFromRequest later checks.
    bool ok = X509_REQ_set_version(out, X509_REQ_VERSION_1) == 1 && X509_REQ_set_subject_name(out, subject) == 1 &&
              X509_REQ_set_pubkey(out, key) == 1 && X509_REQ_sign(out, key, EVP_sha256()) > 0;
    if (!ok) {
        ERR_clear_error();
        return TROKM_ERR_INTERNAL;
    }
    return TROKM_OK;
}

int IssueFromRequest(X509_REQ* request, X509* issuer_cert, EVP_PKEY* issuer_key, const char* serial_text, int days,
                     CertRole role, X509Ptr* cert) {
    if (days <= 0) return TROKM_ERR_BAD_ARGUMENT;
    // This key is borrowed from the request and must not be freed. Verifying with it shows that
    // the requester holds the matching private key.
    EVP_PKEY* subject_key = X509_REQ_get0_pubkey(request);
    if (subject_key == nullptr || X509_REQ_verify(request, subject_key) != 1) {
        ERR_clear_error();
        return TROKM_ERR_MISMATCH;
    }
    BignumPtr serial = ExtendedSerial(serial_text);
    if (!serial) return TROKM_ERR_BAD_ARGUMENT;
    cert->reset(X509_new());
    if (!*cert) return TROKM_ERR_NO_MEMORY;
    X509* out = cert->get();
    // Subject and public key come from the request, the issuer name from the issuer certificate's
    // subject; extensions asked for in the request are not copied.
    bool ok = X509_set_version(out, X509_VERSION_3) == 1 && SetSerial(out, serial.get()) &&
              X509_set_subject_name(out, X509_REQ_get_subject_name(request)) == 1 &&
              X509_set_issuer_name(out, X509_get_subject_name(issuer_cert)) == 1 && SetValidity(out, days) &&
              X509_set_pubkey(out, subject_key) == 1 && AddStandardExtensions(out, issuer_cert, role) &&
              X509_sign(out, issuer_key, EVP_sha256()) > 0;
    if (!ok) {
        ERR_clear_error();
        return TROKM_ERR_INTERNAL;
    }
    return TROKM_OK;
}

int DerCopy(X509* cert, unsigned char** out, int* length) { return CopyDer<X509, i2d_X509>(cert, out, length); }

int DerCopy(X509_REQ* request, unsigned char** out, int* length) {
    return CopyDer<X509_REQ, i2d_X509_REQ>(request, out, length);
}

}  // namespace trokit
