/*
 * Gives each OpenSSL handle type a unique_ptr that calls the matching free function, and turns a
 * borrowed handle into an owned one through UpRef.
 */
#pragma once
// One owner type per OpenSSL handle.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "runtime/core/c_free.h"

namespace trokit {

using BioPtr = std::unique_ptr<BIO, CFree<BIO_free_all>>;
using BignumPtr = std::unique_ptr<BIGNUM, CFree<BN_free>>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, CFree<EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, CFree<X509_free>>;
using X509NamePtr = std::unique_ptr<X509_NAME, CFree<X509_NAME_free>>;
using X509ReqPtr = std::unique_ptr<X509_REQ, CFree<X509_REQ_free>>;
using X509StorePtr = std::unique_ptr<X509_STORE, CFree<X509_STORE_free>>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, CFree<PKCS12_free>>;
using Pkcs8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, CFree<PKCS8_PRIV_KEY_INFO_free>>;
using X509SigPtr = std::unique_ptr<X509_SIG, CFree<X509_SIG_free>>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, CFree<SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, CFree<SSL_free>>;
using SslSessionPtr = std::unique_ptr<SSL_SESSION, CFree<SSL_SESSION_free>>;

// For a certificate that someone else owns, such as the result of a get0 call. The extra reference
// is what the returned owner releases; without it the certificate would be freed twice. The handle
// must not be null.
inline X509Ptr UpRef(X509* cert) {
    X509_up_ref(cert);
    return X509Ptr(cert);
}

// The same for a key: both owners then share one object.
inline EvpPkeyPtr UpRef(EVP_PKEY* key) {
    EVP_PKEY_up_ref(key);
    return EvpPkeyPtr(key);
}

}  // namespace trokit
