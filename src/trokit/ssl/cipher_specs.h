#pragma once
// Cipher specifications as callers write them: hex cipher codes, two digits
// for the one-byte legacy form ("2F" is AES128-SHA), four for the full code
// ("C02F", "1301"), separated by ",", ":" or blanks, or run together ("2F35").

#include <string>

namespace trokit {

struct CipherChoice {
    std::string tls12_list;    // OpenSSL cipher names joined by ':' (empty: the defaults)
    std::string tls13_suites;  // standard names joined by ':' (empty: the defaults)
};

// 0, or 422 (TRO_ERR_V3_SPECS) for an unknown code, bad text, or a cipher
// without authentication or with NULL, RC4, DES, 3DES or MD5 protection.
int ParseV3CipherSpecs(const std::string& text, CipherChoice* choice);
// SSL version 2 specs are single digits 1-7; they are checked and never used.
bool ValidV2CipherSpecs(const std::string& text);

}  // namespace trokit
