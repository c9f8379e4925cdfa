#pragma once
// The credential and policy caches: chained hash buckets keyed by user identifier,
// sized from [CACHE], emptied of expired items by the bind-upkeep thread.
// No lock of their own: every use happens under ConnectMutex.
#include <array>
#include <cstdint>
#include <ctime>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "acl/config.h"

namespace acl {

enum CacheStatus { kCacheFound = 0x7301, kCacheAdded = 0x7302, kCacheNotFound = 0x7303,
                   kCredCacheFull = 15, kPolicyCacheFull = 49 };

// Bucket 1..n of a key.
int pac_universal_hash(const std::string& key, int bucket_count);

struct CacheHeader {
    std::time_t created = 0;
    std::time_t last_change = 0;
    int buckets = 0;
    int free_nodes = 0;
    long min_size = 0;
    long max_size = 0;
    long items = 0;
    long capacity = 0;
    long expiration = 0;
};

using PasswordDigest = std::array<std::uint8_t, 32>;

struct CredentialItem {
    std::string user_id;
    std::string dn;
    char state = 'P';
    std::time_t inserted = 0;
    std::time_t expires = 0;
    PasswordDigest digest{};
};

struct PolicyItem {
    std::string user_id;
    std::string dn;
    char state = 'P';
    std::time_t inserted = 0;
    std::time_t expires = 0;
    std::vector<std::string> groups;
};

template <typename Item>
class UserCache {
public:
    UserCache(long min_size, long max_size, long expiration, int full_status, std::time_t now);

    const CacheHeader& header() const { return header_; }
    // A present item of that user, whatever its expiry time.
    Item* find(const std::string& user_id);
    // Inserts; kCacheFound (nothing added, the present item returned), kCacheAdded, or the full status.
    int insert(Item item, std::time_t now, Item** stored = nullptr);
    // Mode 0: expired and removed items; mode 1: every item.
    void remove_expired(std::time_t now, int mode);

private:
    CacheHeader header_;
    int full_status_;
    std::vector<std::list<Item>> buckets_;
};

extern template class UserCache<CredentialItem>;
extern template class UserCache<PolicyItem>;
using CredentialCache = UserCache<CredentialItem>;
using PolicyCache = UserCache<PolicyItem>;

// Keyed digest of a password; the key is random per process, so digests never leave it.
PasswordDigest pac_password_digest(const std::string& password);

struct Caches {
    std::optional<CredentialCache> credentials;
    std::optional<PolicyCache> policies;
};

// Makes each cache whose flag is 1 (messages 7 and 8).
void pac_cache_init(const DaemonConfig& config, Caches& caches, std::time_t now);
void pac_clean_cache(Caches& caches, std::time_t now, int mode);

struct CacheStatistics {
    int general_status = 0;
    int enabled = 0;
    long items = 0;
    int buckets = 0;
    long min_size = 0;
    long max_size = 0;
    long expiration = 0;
};
CacheStatistics pac_process_cache_stats_request(const DaemonConfig& config, const Caches& caches, int cache_type);

}  // namespace acl
