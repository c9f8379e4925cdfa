/*
 * Exercises the credential and policy caches in process, with the time passed in as a number so
 * that no test has to wait. Items go in through insert and are read back through find and
 * header(). Age matters only when remove_expired runs: find takes no time, so a lookup cannot drop
 * an old item. The statistics test goes through pac_cache_init, which builds the enabled caches
 * inside Caches for the request to read.
 */
#include "acl/caches.h"

#include <gtest/gtest.h>

using namespace acl;

TEST(PacCaches, HashStaysInRange) {
    EXPECT_EQ(pac_universal_hash("", 33), 1);
    // The UTF-8 name holds bytes above 0x7f, negative where char is signed; the bucket must stay
    // within 1 to 33 all the same.
    for (const char* key : {"a", "alice", "bob", "J\xc3\xb6rg", "a-very-long-user-identifier-with-many-characters"}) {
        const int bucket = pac_universal_hash(key, 33);
        EXPECT_GE(bucket, 1);
        EXPECT_LE(bucket, 33);
    }
    EXPECT_NE(pac_universal_hash("alice", 33), pac_universal_hash("bob", 33));
}

TEST(PacCaches, HeaderSizesFromMinimum) {
    // The arguments are minimum, maximum, lifetime, the code for a full cache and the current
    // time. Sizes follow the minimum: 100 gives 33 buckets with a maximum of 200 here and of 150
    // in the statistics test.
    CredentialCache cache(100, 200, 300, kCredCacheFull, 1000);
    EXPECT_EQ(cache.header().buckets, 33);
    EXPECT_EQ(cache.header().free_nodes, 33);
    EXPECT_EQ(cache.header().capacity, 100);
}

TEST(PacCaches, FullCacheRefusesTheNextUser) {
    CredentialCache cache(100, 100, 300, kCredCacheFull, 1000);
    for (int i = 0; i < 100; ++i) {
        CredentialItem item;
        item.user_id = "user" + std::to_string(i);
        ASSERT_EQ(cache.insert(item, 1000), kCacheAdded);
    }
    CredentialItem extra;
    extra.user_id = "user100";
    EXPECT_EQ(cache.insert(extra, 1000), kCredCacheFull);
    EXPECT_EQ(cache.find("user100"), nullptr);
    EXPECT_NE(cache.find("user42"), nullptr);
    CredentialItem again;
    again.user_id = "user42";
    CredentialItem* present = nullptr;
    // A known user is found even in a full cache: the caller gets kCacheFound and a pointer to the
    // stored item, and the count stays at 100.
    EXPECT_EQ(cache.insert(again, 1000, &present), kCacheFound);
    EXPECT_EQ(present, cache.find("user42"));
    EXPECT_EQ(cache.header().items, 100);
}

TEST(PacCaches, ItemsExpireAtTheRemovalAfterTheirTime) {
    const std::time_t t = 100000;
    PolicyCache cache(100, 200, 300, kPolicyCacheFull, t);
    PolicyItem item;
    item.user_id = "alice";
    item.groups = {"cn=staff"};
    ASSERT_EQ(cache.insert(item, t), kCacheAdded);
    cache.remove_expired(t + 299, 0);
    ASSERT_NE(cache.find("alice"), nullptr);  // expired at t + 300, but nobody removed it yet
    EXPECT_NE(cache.find("alice"), nullptr);  // still found at t + 310
    cache.remove_expired(t + 319, 0);
    EXPECT_EQ(cache.find("alice"), nullptr);
    EXPECT_EQ(cache.header().items, 0);
    EXPECT_EQ(cache.header().last_change, t + 319);
}

TEST(PacCaches, ModeOneEmptiesTheCache) {
    CredentialCache cache(100, 200, 86400, kCredCacheFull, 0);
    for (const char* user : {"a", "b", "c"}) {
        CredentialItem item;
        item.user_id = user;
        cache.insert(item, 0);
    }
    cache.remove_expired(1, 0);
    EXPECT_EQ(cache.header().items, 3);
    // Mode 1 ignores age: these items are 1 second old with a lifetime of 86400.
    cache.remove_expired(1, 1);
    EXPECT_EQ(cache.header().items, 0);
}

TEST(PacCaches, DigestIsKeyedAndStable) {
    EXPECT_EQ(pac_password_digest("secret"), pac_password_digest("secret"));
    EXPECT_NE(pac_password_digest("secret"), pac_password_digest("Secret"));
}

TEST(PacCaches, StatisticsOfEachCache) {
    DaemonConfig config = make_default_daemon_config();
    config.cred_cache = {1, 100, 150, 600};
    Caches caches;
    pac_cache_init(config, caches, 0);
    ASSERT_TRUE(caches.credentials.has_value());
    EXPECT_FALSE(caches.policies.has_value());
    const CacheStatistics credentials = pac_process_cache_stats_request(config, caches, 1);
    EXPECT_EQ(credentials.general_status, 1);
    EXPECT_EQ(credentials.enabled, 1);
    EXPECT_EQ(credentials.buckets, 33);
    EXPECT_EQ(credentials.max_size, 150);
    EXPECT_EQ(credentials.expiration, 600);
    // Type 2 asks for the policy cache, absent because only cred_cache was enabled; 3 gets the
    // same zeros.
    for (int type : {2, 3}) {
        const CacheStatistics none = pac_process_cache_stats_request(config, caches, type);
        EXPECT_EQ(none.general_status, 0);
        EXPECT_EQ(none.items, 0);
        EXPECT_EQ(none.max_size, 0);
    }
}
