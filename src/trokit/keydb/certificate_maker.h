#pragma once
// Keys, names, requests and certificates as the key-management calls make them.

#include <string>

#include "openssl_types.h"
#include "trokit.h"

namespace trokit {

// The key size a request for asked bits gets: 2048 at least (1024 only when
// TROKIT_MIN_RSA_BITS=1024), at most 4096. 0 or TROKM_ERR_KEY_SIZE.
int RsaKeyBits(int asked, int* bits);
// The smallest own key the SSL library accepts: 2048, or 1024 in that mode.
int MinimumRsaBits();
int GenerateRsaKey(int asked_bits, EvpPkeyPtr* key);

// The subject of a DN item: 0 or TROKM_ERR_BAD_ARGUMENT (no name at all, bad country).
int BuildName(const TROKM_DN_ITEM* item, X509NamePtr* name);

enum class CertRole { EndEntity, Authority };

int MakeSelfSigned(EVP_PKEY* key, X509_NAME* subject, int days, CertRole role, X509Ptr* cert);
int MakeRequest(EVP_PKEY* key, X509_NAME* subject, X509ReqPtr* request);
// serial: "0x" and hex digits, or decimal digits; 64 random bits are appended.
int IssueFromRequest(X509_REQ* request, X509* issuer_cert, EVP_PKEY* issuer_key, const char* serial, int days,
                     CertRole role, X509Ptr* cert);

// DER of a certificate or request in malloc memory (TROKM_Free releases it).
int DerCopy(X509* cert, unsigned char** out, int* length);
int DerCopy(X509_REQ* request, unsigned char** out, int* length);

}  // namespace trokit
