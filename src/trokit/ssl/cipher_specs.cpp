/*
 * Turns hex cipher codes into the two name lists OpenSSL wants, one for TLS 1.2 and one for TLS
 * 1.3. ParseV3CipherSpecs splits the text into tokens; ChooseCiphers looks each one up, refuses
 * the unknown and the weak, and sorts the rest by protocol. One bad code fails the whole list, and
 * the caller's CipherChoice is written only when every code has passed.
 */
#include "cipher_specs.h"

#include <openssl/ssl.h>

#include <cctype>
#include <vector>

#include "openssl_types.h"
#include "trokit.h"

namespace trokit {
namespace {

bool AllHex(const std::string& text) {
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return !text.empty();
}

// Separators in a row give no empty tokens: "2F, 35" yields "2F" and "35".
std::vector<std::string> Tokens(const std::string& text) {
    std::vector<std::string> tokens;
    std::string current;
    for (char c : text) {
        if (c == ',' || c == ':' || std::isspace(static_cast<unsigned char>(c))) {
            if (!current.empty()) tokens.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) tokens.push_back(current);
    return tokens;
}

std::vector<std::string> TwoDigitCodes(const std::string& run) {
    std::vector<std::string> tokens;
    for (std::size_t i = 0; i < run.size(); i += 2) tokens.push_back(run.substr(i, 2));
    return tokens;
}

bool Weak(const SSL_CIPHER* cipher) {
    // NID_undef is what OpenSSL reports for a cipher without encryption.
    int protection = SSL_CIPHER_get_cipher_nid(cipher);
    return protection == NID_undef || protection == NID_rc4 || protection == NID_rc4_40 || protection == NID_des_cbc ||
           protection == NID_des_ede3_cbc || SSL_CIPHER_get_digest_nid(cipher) == NID_md5 ||
           SSL_CIPHER_get_auth_nid(cipher) == NID_auth_null;
}

void Append(std::string* list, const char* name) {
    if (!list->empty()) *list += ':';
    *list += name;
}

}  // namespace

namespace {

int ChooseCiphers(SSL* scratch, const std::vector<std::string>& tokens, CipherChoice* choice) {
    if (tokens.empty()) return TRO_ERR_V3_SPECS;
    // Collected apart from *choice, so a first reading that fails halfway leaves nothing behind
    // for the second.
    CipherChoice made;
    for (const auto& token : tokens) {
        if (!AllHex(token) || (token.size() != 2 && token.size() != 4)) return TRO_ERR_V3_SPECS;
        unsigned long code = std::stoul(token, nullptr, 16);
        // "2F" is 0x002F and gives the bytes 00 2F; "1301" gives 13 01, and the high byte 13 marks
        // a TLS 1.3 suite.
        const unsigned char bytes[2] = {static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code)};
        const SSL_CIPHER* cipher = SSL_CIPHER_find(scratch, bytes);
        if (cipher == nullptr || Weak(cipher)) return TRO_ERR_V3_SPECS;
        if ((code >> 8) == 0x13)
            Append(&made.tls13_suites, SSL_CIPHER_standard_name(cipher));
        else
            Append(&made.tls12_list, SSL_CIPHER_get_name(cipher));
    }
    *choice = std::move(made);
    return TRO_OK;
}

}  // namespace

int ParseV3CipherSpecs(const std::string& text, CipherChoice* choice) {
    SslCtxPtr context(SSL_CTX_new(TLS_method()));
    // SSL_CIPHER_find needs an SSL object to search; this one never connects.
    SslPtr scratch(context ? SSL_new(context.get()) : nullptr);
    if (!scratch) return TRO_ERR_INTERNAL;
    auto tokens = Tokens(text);
    // One run of hex digits is a list of one-byte codes ("2F35"); four digits
    // alone may also be one full code ("C02F").
    if (tokens.size() == 1 && tokens[0].size() >= 4 && tokens[0].size() % 2 == 0 && AllHex(tokens[0])) {
        // The split is tried first: "1301" becomes 13 and 01, which are refused, so it is read
        // again as one code. A longer run has no second reading, as a token may have at most four
        // digits.
        if (ChooseCiphers(scratch.get(), TwoDigitCodes(tokens[0]), choice) == TRO_OK) return TRO_OK;
        if (tokens[0].size() != 4) return TRO_ERR_V3_SPECS;
    }
    return ChooseCiphers(scratch.get(), tokens, choice);
}

bool ValidV2CipherSpecs(const std::string& text) {
    for (char c : text)
        if (c < '1' || c > '7') return false;
    return !text.empty();
}

}  // namespace trokit
