/*
 * Keeps credentials and policies per user in hash chains, with a limit on items and a lifetime for
 * each. Lookup and insertion choose the chain with the same hash, and insertion stamps the expiry
 * time. Expiry is acted on only by the clean-up sweep, so until then an expired item can still be
 * found. A cache exists only if the configuration enables it, which is why the clean-up and the
 * statistics test for it first.
 */
#include "acl/caches.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <mutex>

#include "acl/messages.h"

namespace acl {

// Gives 1 to bucket_count, and 1 for an empty key or a single bucket. With 10 buckets, "ab" goes
// as follows: 'a' (97) makes v 7 and h 6, then 'b' (98) makes v (98 + 6 * 7) % 10 = 0, so the
// bucket is 1.
int pac_universal_hash(const std::string& key, int bucket_count) {
    if (key.empty() || bucket_count <= 1) return 1;
    const auto n = static_cast<std::uint32_t>(bucket_count);
    std::uint32_t h = 31415;
    std::uint32_t v = 0;
    for (unsigned char c : key) {
        v = (c + h * v) % n;
        // The modulus is n - 1, which is why a bucket count of 1 must return early: it would
        // divide by zero.
        h = (h * 27183u) % (n - 1);
    }
    return static_cast<int>(v) + 1;
}

template <typename Item>
UserCache<Item>::UserCache(long min_size, long max_size, long expiration, int full_status, std::time_t now)
    : full_status_(full_status) {
    header_.created = now;
    header_.last_change = now;
    // One bucket for every three items of the minimum size: 30 gives 10 buckets.
    header_.buckets = static_cast<int>(min_size / 3);
    header_.free_nodes = header_.buckets;
    header_.min_size = min_size;
    header_.max_size = max_size;
    header_.capacity = min_size;
    header_.expiration = expiration;
    // One list more than the buckets, as the hash counts from 1 and list 0 stays empty. A minimum
    // size below 3 gives no buckets, yet list 1 must exist because the hash then returns 1.
    buckets_.resize(static_cast<std::size_t>(std::max(header_.buckets, 1)) + 1);
}

template <typename Item>
Item* UserCache<Item>::find(const std::string& user_id) {
    auto& chain = buckets_[static_cast<std::size_t>(pac_universal_hash(user_id, header_.buckets))];
    for (Item& item : chain)
        if (item.state == 'P' && item.user_id == user_id) return &item;
    return nullptr;
}

template <typename Item>
int UserCache<Item>::insert(Item item, std::time_t now, Item** stored) {
    auto& chain = buckets_[static_cast<std::size_t>(pac_universal_hash(item.user_id, header_.buckets))];
    // Looked for before the limit is tested, so a user already present gets kCacheFound even in a
    // full cache. The item's state is not compared here, unlike in find.
    for (Item& present : chain)
        if (present.user_id == item.user_id) {
            if (stored != nullptr) *stored = &present;
            return kCacheFound;
        }
    if (header_.items >= header_.max_size) return full_status_;
    item.state = 'P';
    item.inserted = now;
    item.expires = now + header_.expiration;
    chain.push_back(std::move(item));
    ++header_.items;
    header_.last_change = now;
    // List nodes do not move, so this pointer stays valid while others are added, until the item
    // itself is removed.
    if (stored != nullptr) *stored = &chain.back();
    return kCacheAdded;
}

template <typename Item>
void UserCache<Item>::remove_expired(std::time_t now, int mode) {
    for (auto& chain : buckets_) {
        // The comparison is strict: an item inserted at 100 with a lifetime of 60 expires at 160,
        // stays in a sweep at 160 and goes at 161.
        const auto removed = chain.remove_if(
            [&](const Item& item) { return mode == 1 || item.expires < now || item.state == 'Y'; });
        if (removed == 0) continue;
        header_.items -= static_cast<long>(removed);
        header_.last_change = now;
    }
}

// The header declares these two as extern templates, and the member bodies are only here, so a
// cache of another item type needs its own line.
template class UserCache<CredentialItem>;
template class UserCache<PolicyItem>;

PasswordDigest pac_password_digest(const std::string& password) {
    static std::once_flag once;
    static unsigned char key[32];
    // The key is filled once even if threads arrive together; changing it later would stop digests
    // already stored from matching the same password.
    std::call_once(once, [] { RAND_bytes(key, sizeof key); });
    PasswordDigest digest{};
    unsigned int length = 0;
    HMAC(EVP_sha256(), key, sizeof key, reinterpret_cast<const unsigned char*>(password.data()), password.size(),
         digest.data(), &length);
    return digest;
}

void pac_cache_init(const DaemonConfig& config, Caches& caches, std::time_t now) {
    // Dropped first, so a repeated call starts with empty caches and one that is no longer enabled
    // disappears.
    caches.credentials.reset();
    caches.policies.reset();
    if (config.cred_cache.enabled == 1) {
        pac_msg(2, 7);
        caches.credentials.emplace(config.cred_cache.min_size, config.cred_cache.max_size,
                                   config.cred_cache.expiration, kCredCacheFull, now);
    }
    if (config.policy_cache.enabled == 1) {
        pac_msg(2, 8);
        caches.policies.emplace(config.policy_cache.min_size, config.policy_cache.max_size,
                                config.policy_cache.expiration, kPolicyCacheFull, now);
    }
}

void pac_clean_cache(Caches& caches, std::time_t now, int mode) {
    if (caches.credentials) caches.credentials->remove_expired(now, mode);
    if (caches.policies) caches.policies->remove_expired(now, mode);
}

CacheStatistics pac_process_cache_stats_request(const DaemonConfig& config, const Caches& caches, int cache_type) {
    CacheStatistics statistics;
    const CacheHeader* header = nullptr;
    int enabled = 0;
    if (cache_type == 1 && caches.credentials) {
        header = &caches.credentials->header();
        enabled = config.cred_cache.enabled;
    } else if (cache_type == 2 && caches.policies) {
        header = &caches.policies->header();
        enabled = config.policy_cache.enabled;
    }
    // An unknown type or a cache that was not made leaves all fields zero; general_status 1 marks
    // a real answer.
    if (header == nullptr) return statistics;
    statistics.general_status = 1;
    statistics.enabled = enabled;
    statistics.items = header->items;
    statistics.buckets = header->buckets;
    statistics.min_size = header->min_size;
    statistics.max_size = header->max_size;
    statistics.expiration = header->expiration;
    return statistics;
}

}  // namespace acl
