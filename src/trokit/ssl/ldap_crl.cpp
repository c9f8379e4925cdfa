/*
 * Looks up an issuer's revocation list in LDAP and keeps the answer for later lookups. Lookup goes
 * by the issuer's DER name and tries kept_ first; on a miss it takes fetch_mutex_, tries again,
 * and lets Fetch go through the servers in order, each asked by FetchFrom over a connection of its
 * own. The outcome, together with the list's next update, decides how long an answer is kept.
 * fetch_mutex_ is taken before kept_mutex_, which is held just for the map access, so kept answers
 * do not wait for a fetch in progress.
 */
#include "ldap_crl.h"

#include <ldap.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "openssl_types.h"
#include "trace.h"
#include "transport_bio.h"

namespace trokit {
namespace {

constexpr char kCrlAttribute[] = "certificateRevocationList";

// Ends the LDAP session on whichever return FetchFrom takes; a null ld means that none was set up.
struct LdapHandle {
    LDAP* ld = nullptr;
    ~LdapHandle() {
        if (ld != nullptr) ldap_unbind_ext_s(ld, nullptr, nullptr);
    }
};

// The attribute comes back as "certificateRevocationList;binary" or without the option.
bool IsCrlAttribute(const char* name) {
    const std::size_t length = sizeof kCrlAttribute - 1;
    // The character after the prefix has to end the name or start an option, so
    // "certificateRevocationListX" does not match. Reading it is within bounds because the prefix
    // has matched in full.
    return strncasecmp(name, kCrlAttribute, length) == 0 && (name[length] == '\0' || name[length] == ';');
}

// The first value that decodes; *present tells whether the entry had the attribute at all.
std::shared_ptr<X509_CRL> FirstCrl(LDAP* ld, LDAPMessage* entry, bool* present) {
    BerElement* position = nullptr;
    std::shared_ptr<X509_CRL> found;
    for (char* name = ldap_first_attribute(ld, entry, &position); name != nullptr && !found;
         name = ldap_next_attribute(ld, entry, position)) {
        if (IsCrlAttribute(name)) {
            *present = true;
            berval** values = ldap_get_values_len(ld, entry, name);
            for (int i = 0; values != nullptr && values[i] != nullptr && !found; ++i) {
                // d2i_X509_CRL advances the pointer it is given, so it gets a local one and bv_val
                // stays as ldap_value_free_len needs it.
                const auto* bytes = reinterpret_cast<const unsigned char*>(values[i]->bv_val);
                if (X509_CRL* crl = d2i_X509_CRL(nullptr, &bytes, static_cast<long>(values[i]->bv_len)))
                    found.reset(crl, X509_CRL_free);
            }
            ldap_value_free_len(values);
        }
        ldap_memfree(name);
    }
    // The 0 leaves the underlying buffer alone, as it belongs to the message.
    if (position != nullptr) ber_free(position, 0);
    // Failed decodes leave entries in this thread's OpenSSL error queue, where a later
    // SSL_get_error could take them for a failure of its own connection.
    ERR_clear_error();
    return found;
}

// Milliseconds from now until the CRL's next update; a CRL without one is kept the usual time.
std::int64_t UntilNextUpdate(X509_CRL* crl) {
    const ASN1_TIME* next = X509_CRL_get0_nextUpdate(crl);
    int days = 0, seconds = 0;
    if (next == nullptr || ASN1_TIME_diff(&days, &seconds, nullptr, next) != 1) return LdapCrlSource::kAnswerKeptMs;
    // Widened before multiplying: 25 days are 2,160,000,000 ms, more than 32 bits hold. A next
    // update in the past gives a negative result, which Lookup relies on.
    return (static_cast<std::int64_t>(days) * 86400 + seconds) * 1000;
}

}  // namespace

std::string LdapDn(const X509_NAME* name) {
    BioPtr text(BIO_new(BIO_s_mem()));
    if (!text) return {};
    // Readable UTF-8 rather than escaped bytes: the directory compares values, not escapes.
    if (X509_NAME_print_ex(text.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0) return {};
    char* data = nullptr;
    // data points into the BIO's own memory, hence the copy into a string before the BIO is freed.
    const long length = BIO_get_mem_data(text.get(), &data);
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

LdapCrlSource::LdapCrlSource(std::vector<LdapServer> servers, bool required)
    : servers_(std::move(servers)), required_(required) {}

CrlAnswer LdapCrlSource::Lookup(const X509_NAME* issuer) {
    unsigned char* der = nullptr;
    const int length = i2d_X509_NAME(issuer, &der);
    if (length <= 0) return {};
    const std::string key(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    auto kept = [&](CrlAnswer* answer) {
        std::lock_guard lock(kept_mutex_);
        auto found = kept_.find(key);
        // An expired entry counts as a miss; it stays in the map until a new answer for the same
        // issuer replaces it.
        if (found == kept_.end() || found->second.until_ms <= MonotonicMs()) return false;
        *answer = found->second.answer;
        return true;
    };
    CrlAnswer answer;
    if (kept(&answer)) return answer;
    // One lock for all issuers, so a lookup that misses also waits for another issuer's fetch.
    std::lock_guard fetching(fetch_mutex_);
    if (kept(&answer)) return answer;  // fetched while this one waited
    answer = Fetch(LdapDn(issuer));
    std::int64_t keep = answer.outcome == CrlLookup::Unreachable ? kUnreachableKeptMs : kAnswerKeptMs;
    // A list due for its next update in two minutes is kept for 120,000 ms instead of 300,000.
    if (answer.crl) keep = std::min(keep, UntilNextUpdate(answer.crl.get()));
    // A list already past its next update is still returned, but not kept, so the next lookup asks
    // the servers again.
    if (keep > 0) {
        std::lock_guard lock(kept_mutex_);
        kept_[key] = Kept{answer, MonotonicMs() + keep};
    }
    return answer;
}

CrlAnswer LdapCrlSource::Fetch(const std::string& dn) {
    CrlAnswer answer;
    // LdapDn returns an empty text on failure. As a search base that would name the server's root
    // entry rather than the issuer, so the answer stays Unreachable and no server is asked.
    if (dn.empty()) return answer;
    for (std::size_t i = 0; i < servers_.size(); ++i) {
        const CrlLookup outcome = FetchFrom(servers_[i], dn, &answer.crl);
        Trace("CRL of \"%s\" from LDAP server %zu (%s:%d): %s", dn.c_str(), i + 1, servers_[i].host.c_str(),
              servers_[i].port,
              outcome == CrlLookup::Found ? "found" : outcome == CrlLookup::NotPublished ? "none published" : "no answer");
        if (outcome == CrlLookup::Found) {
            answer.outcome = outcome;
            return answer;
        }
        // Another server may hold the list; one that answered without it still counts as operational.
        if (outcome == CrlLookup::NotPublished) answer.outcome = outcome;
    }
    // If one server has no list and another is down, the answer is NotPublished in either order;
    // Unreachable remains only when no server gave a usable answer.
    return answer;
}

CrlLookup LdapCrlSource::FetchFrom(const LdapServer& server, const std::string& dn, std::shared_ptr<X509_CRL>* crl) {
    // A server without a host counts as unreachable and costs no connection attempt.
    if (server.host.empty()) return CrlLookup::Unreachable;
    LdapHandle handle;
    const std::string uri = "ldap://" + server.host + ":" + std::to_string(server.port);
    if (ldap_initialize(&handle.ld, uri.c_str()) != LDAP_SUCCESS) return CrlLookup::Unreachable;
    int version = LDAP_VERSION3;
    timeval connect_timeout{kConnectTimeoutSeconds, 0};
    timeval operation_timeout{kOperationTimeoutSeconds, 0};
    ldap_set_option(handle.ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    ldap_set_option(handle.ld, LDAP_OPT_NETWORK_TIMEOUT, &connect_timeout);
    ldap_set_option(handle.ld, LDAP_OPT_TIMEOUT, &operation_timeout);
    // The library would otherwise follow referrals to other hosts; this way only the configured
    // servers are asked.
    ldap_set_option(handle.ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);

    berval credentials{};
    credentials.bv_val = const_cast<char*>(server.password.text().c_str());
    credentials.bv_len = server.password.text().size();
    int rc = ldap_sasl_bind_s(handle.ld, server.user.empty() ? nullptr : server.user.c_str(), LDAP_SASL_SIMPLE,
                              &credentials, nullptr, nullptr, nullptr);
    if (rc != LDAP_SUCCESS) {
        Trace("LDAP server %s:%d: bind as \"%s\" failed: %s", server.host.c_str(), server.port, server.user.c_str(),
              ldap_err2string(rc));
        return CrlLookup::Unreachable;
    }
    char attribute[] = "certificateRevocationList;binary";
    char* attributes[] = {attribute, nullptr};
    LDAPMessage* result = nullptr;
    // Base scope reads just the entry named by dn, and the filter matches whatever its object
    // class is.
    rc = ldap_search_ext_s(handle.ld, dn.c_str(), LDAP_SCOPE_BASE, "(objectClass=*)", attributes, 0, nullptr, nullptr,
                           &operation_timeout, 1, &result);
    CrlLookup outcome = CrlLookup::Unreachable;
    if (rc == LDAP_SUCCESS) {
        LDAPMessage* entry = ldap_first_entry(handle.ld, result);
        // Tells an entry without the attribute, which is NotPublished, from one whose values do
        // not decode, which is Unreachable and so sends Fetch on to the next server.
        bool present = false;
        *crl = entry != nullptr ? FirstCrl(handle.ld, entry, &present) : nullptr;
        outcome = *crl ? CrlLookup::Found : present ? CrlLookup::Unreachable : CrlLookup::NotPublished;
        // A list that does not decode is no answer: it cannot say the certificate is good.
        if (present && !*crl) Trace("LDAP server %s:%d: the CRL of \"%s\" does not decode", server.host.c_str(), server.port, dn.c_str());
    } else if (rc == LDAP_NO_SUCH_OBJECT) {
        // The server did answer: having no entry for the issuer counts the same as an entry
        // without a list.
        outcome = CrlLookup::NotPublished;
    } else {
        Trace("LDAP server %s:%d: search of \"%s\" failed: %s", server.host.c_str(), server.port, dn.c_str(),
              ldap_err2string(rc));
    }
    // A failed search can also leave a result to free, so this is done for each outcome.
    if (result != nullptr) ldap_msgfree(result);
    return outcome;
}

}  // namespace trokit
