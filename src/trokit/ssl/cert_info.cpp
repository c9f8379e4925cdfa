/*
 * Takes an X509 apart into a flat list of typed texts that callers read as tro_cert_element
 * records. The constructor runs the helpers in turn, each making a string from one part of the
 * certificate, and collects the results in values_. Only then does it build elements_, whose
 * pointers lead into those strings, so values_ must not change afterwards.
 */
#include "cert_info.h"

#include <openssl/asn1.h>

#include <ctime>

namespace trokit {
namespace {

// The BIO owns the memory behind data, so the text is copied out before the caller's BioPtr frees
// it.
std::string BioText(BIO* bio) {
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

std::string Der(X509* cert) {
    unsigned char* der = nullptr;
    // With a null der, i2d_X509 allocates the buffer itself, and it must go back through
    // OPENSSL_free after the copy.
    int length = i2d_X509(cert, &der);
    if (length <= 0) return {};
    std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

std::string Base64(const std::string& bytes) {
    // Three bytes become four characters, the last group padded: 4 bytes give 4 * ((4 + 2) / 3) =
    // 8. The extra one is for the zero that EVP_EncodeBlock writes at the end, which resize then
    // cuts off.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                 reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

std::string Serial(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    i2a_ASN1_INTEGER(bio.get(), X509_get0_serialNumber(cert));
    return BioText(bio.get());
}

std::string Rfc2253(const X509_NAME* name) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253);
    return BioText(bio.get());
}

std::string NameDer(const X509_NAME* name) {
    unsigned char* der = nullptr;
    int length = i2d_X509_NAME(name, &der);
    if (length <= 0) return {};
    std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

std::string Seconds(const ASN1_TIME* time) {
    tm broken{};
    if (ASN1_TIME_to_tm(time, &broken) != 1) return {};
    // timegm reads the fields as UTC, so the result does not depend on the local time zone as
    // mktime's would.
    return std::to_string(static_cast<long long>(timegm(&broken)));
}

std::string Fingerprint(X509* cert) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(cert, EVP_sha256(), digest, &length) != 1) return {};
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        if (i > 0) text += ':';
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

// Called with offset 0 for the subject and TRO_CERT_ISSUER_OFFSET for the issuer, so one table
// serves both names.
void AddNameFields(const X509_NAME* name, int offset, std::vector<std::pair<int, std::string>>* values) {
    const struct {
        int nid;
        int kind;
    } fields[] = {
        {NID_commonName, TRO_CERT_COMMON_NAME},     {NID_localityName, TRO_CERT_LOCALITY},
        {NID_stateOrProvinceName, TRO_CERT_STATE},  {NID_countryName, TRO_CERT_COUNTRY},
        {NID_organizationName, TRO_CERT_ORG},       {NID_organizationalUnitName, TRO_CERT_ORG_UNIT},
        {NID_postalCode, TRO_CERT_POSTAL_CODE},     {NID_pkcs9_emailAddress, TRO_CERT_EMAIL},
    };
    for (const auto& field : fields) {
        // A repeated name part gives one element each time.
        for (int index = -1; (index = X509_NAME_get_index_by_NID(name, field.nid, index)) >= 0;) {
            unsigned char* utf8 = nullptr;
            int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
            // A part that cannot be turned into UTF-8 is left out; it has no buffer to free.
            if (length < 0) continue;
            values->emplace_back(field.kind + offset, std::string(reinterpret_cast<char*>(utf8), length));
            OPENSSL_free(utf8);
        }
    }
    values->emplace_back(TRO_CERT_DN_PRINTABLE + offset, Rfc2253(name));
    values->emplace_back(TRO_CERT_DN_DER + offset, NameDer(name));
}

}  // namespace

CertInfo::CertInfo(X509* cert) {
    std::string der = Der(cert);
    // Base64 must read der before the next line moves it away.
    values_.emplace_back(TRO_CERT_BASE64, Base64(der));
    values_.emplace_back(TRO_CERT_DER, std::move(der));
    values_.emplace_back(TRO_CERT_SERIAL, Serial(cert));
    AddNameFields(X509_get_subject_name(cert), 0, &values_);
    AddNameFields(X509_get_issuer_name(cert), TRO_CERT_ISSUER_OFFSET, &values_);
    values_.emplace_back(TRO_CERT_VALID_FROM, Seconds(X509_get0_notBefore(cert)));
    values_.emplace_back(TRO_CERT_VALID_TO, Seconds(X509_get0_notAfter(cert)));
    values_.emplace_back(TRO_CERT_FINGERPRINT, Fingerprint(cert));
    // The texts no longer move, so the elements may point into them.
    elements_.reserve(values_.size());
    // The DER texts may contain zero bytes, so each element carries its length too.
    for (const auto& [kind, text] : values_)
        elements_.push_back({kind, text.c_str(), static_cast<unsigned>(text.size())});
}

std::string CertInfo::Value(int kind) const {
    for (const auto& [element_kind, text] : values_)
        if (element_kind == kind) return text;
    return {};
}

}  // namespace trokit
