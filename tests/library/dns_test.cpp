// Address texts, the DNS cache and the local names, against glibc's resolver
// reading a test-owned /etc/hosts in a private mount namespace.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "library/core/library_config.h"
#include "library/core/thread_record.h"
#include "library/dns/inet.h"
#include "library/text/strings.h"
#include "library/time/clock.h"
#include "library_support.h"
#include "private_hosts.h"

namespace {

using weblib_test::EnterPrivateHosts;
using weblib_test::ThreadRecord;

// inet_ntop returns a pointer into text, and the std::string return value copies it before the
// array goes out of scope. INET_ADDRSTRLEN has room for the longest dotted form and its null, so
// the call does not run out of space and return null.
std::string dotted(const in_addr &address) {
    char text[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &address, text, sizeof text);
}

// The suffix takes five characters, so a length of 47 gives 42 times 'n' and ".test". The length
// must be at least 5: below that the unsigned subtraction wraps and the string constructor throws.
std::string name_of_length(size_t length) { return std::string(length - 5, 'n') + ".test"; }

TEST(ParseInet, DottedTextAndPortsWithoutLookup) {
    // An empty return means the namespace is in place; any other text is shown as the reason. The
    // assertion ends the test here, so that no name is looked up in the machine's own hosts file.
    ASSERT_EQ(EnterPrivateHosts(""), "");
    sockaddr_in address{};
    const char text[] = "10.1.2.3:8080";
    EXPECT_EQ(HTParseInet(&address, text, nullptr), 0);
    EXPECT_EQ(dotted(address.sin_addr), "10.1.2.3");
    EXPECT_EQ(ntohs(address.sin_port), 8080);
    // The parser has to split at the ':' without writing to the caller's text.
    EXPECT_STREQ(text, "10.1.2.3:8080");
    in_addr cached{};
    EXPECT_EQ(HTDNSCache_lookup("10.1.2.3", &cached), 0) << "dotted text is not cached";
    EXPECT_EQ(HTParseInet(&address, "999.1.2.3", nullptr), -1) << "a malformed dotted text is refused";
    EXPECT_EQ(HTParseInet(&address, "no.such.host.test:99", nullptr), -1);
    // A name that failed to resolve leaves no entry behind, so a later parse asks the resolver
    // again.
    EXPECT_EQ(HTDNSCache_lookup("no.such.host.test", &cached), 0);
    char buffer[16];
    sockaddr_in ten{};
    inet_pton(AF_INET, "10.0.0.1", &ten.sin_addr);
    EXPECT_STREQ(HTInetString(&ten, buffer), "10.0.0.1");
    // Set directly before the call, because any library call in between may change errno.
    errno = ENOENT;
    EXPECT_EQ(HTInetStatus("open"), -ENOENT);
}

TEST(ParseInet, HostsNamesResolveAndAreCachedUpTo47Characters) {
    // One name on each side of the cache's limit: both must resolve, but only the 47-character one
    // may be stored.
    const std::string name47 = name_of_length(47);
    const std::string name48 = name_of_length(48);
    ASSERT_EQ(EnterPrivateHosts("127.0.0.7 web.test\n127.0.0.8 " + name47 + "\n127.0.0.9 " + name48 + "\n"), "");
    ThreadRecord thread;
    updatetimeRep(0);
    sockaddr_in address{};
    // A port of 1 can be told from a cleared port of 0, so the check below proves that the field
    // was left alone.
    address.sin_port = htons(1);
    const std::string text = "web.test:";
    EXPECT_EQ(HTParseInet(&address, text.c_str(), thread.get()), 0);
    EXPECT_EQ(dotted(address.sin_addr), "127.0.0.7");
    EXPECT_EQ(ntohs(address.sin_port), 1) << "a ':' without digits leaves the port";
    EXPECT_EQ(thread.get()->activity_time, HTtime());
    in_addr cached{};
    EXPECT_EQ(HTDNSCache_lookup("web.test", &cached), 1);
    EXPECT_EQ(dotted(cached), "127.0.0.7");
    EXPECT_EQ(HTParseInet(&address, name47.c_str(), nullptr), 0);
    // The port is cut off before the name's length counts: the text is 51 characters long, the
    // name 48.
    EXPECT_EQ(HTParseInet(&address, (name48 + ":81").c_str(), nullptr), 0);
    EXPECT_EQ(dotted(address.sin_addr), "127.0.0.9");
    EXPECT_EQ(HTDNSCache_lookup(name47.c_str(), &cached), 1);
    EXPECT_EQ(HTDNSCache_lookup(name48.c_str(), &cached), 0);
    HTDNSCache_enable(0);
    EXPECT_EQ(HTDNSCache_lookup("web.test", &cached), 0);
    HTDNSCache_enable(1);
    // The cache is switched on again before the purge, so that the miss below comes from the purge
    // and not from the switch.
    HTDNSCache_purge();
    EXPECT_EQ(HTDNSCache_lookup("web.test", &cached), 0);
}

TEST(ParseInet, ResolverBufferGrowsForLargeEntries) {
    std::string line = "127.0.0.5 big.test";
    // Each alias adds 24 to 26 characters with its blank, which makes a line of about 7,700. The
    // entry has to come back whole, with its 300 aliases, before the address can be read from it.
    for (int i = 0; i < 300; ++i) line += " alias-number-" + std::to_string(i) + ".big.test";
    ASSERT_EQ(EnterPrivateHosts(line + "\n"), "");
    sockaddr_in address{};
    EXPECT_EQ(HTParseInet(&address, "big.test", nullptr), 0);
    EXPECT_EQ(dotted(address.sin_addr), "127.0.0.5");
}

// Names that all fall into one cell of the cache.
std::vector<std::string> names_in_one_cell(int count) {
    // Names are sorted by hash value until one value has collected count of them, and they are
    // returned in the order they were made. The count must be at least 1: the size is compared
    // after the push, so a count of 0 would never be met and the loop would not end.
    std::map<int, std::vector<std::string>> cells;
    for (int i = 0;; ++i) {
        std::string name = "n" + std::to_string(i) + ".cell.test";
        auto &same = cells[ElfHash(HT_DNS_CELLS, name.c_str())];
        same.push_back(name);
        if (static_cast<int>(same.size()) == count) return same;
    }
}

in_addr address_number(int n) {
    in_addr address{};
    address.s_addr = htonl(0x0A000000u + static_cast<unsigned>(n));
    return address;
}

TEST(DNSCache, ClockReplacesAnEntryWhoseFlagWasClear) {
    updatetimeRep(0);
    // Seven names fill the cell, and two more each force a replacement.
    const std::vector<std::string> names = names_in_one_cell(9);
    for (int i = 0; i < 7; ++i) HTDNSCache_add(names[i].c_str(), address_number(i), nullptr);
    in_addr found{};
    // These hits also set the used flag of each entry, which the next step depends on.
    for (int i = 0; i < 7; ++i) ASSERT_EQ(HTDNSCache_lookup(names[i].c_str(), &found), 1) << i;
    // The eighth clears all seven flags going round and takes the first entry.
    HTDNSCache_add(names[7].c_str(), address_number(7), nullptr);
    EXPECT_EQ(HTDNSCache_lookup(names[0].c_str(), &found), 0);
    EXPECT_EQ(HTDNSCache_lookup(names[7].c_str(), &found), 1);
    // names[1] is used again; the ninth passes it (clearing it) and takes names[2]'s entry.
    EXPECT_EQ(HTDNSCache_lookup(names[1].c_str(), &found), 1);
    // No lookup of names[2] may come before this call: a hit would set its flag again, and the
    // ninth name would take another entry.
    HTDNSCache_add(names[8].c_str(), address_number(8), nullptr);
    EXPECT_EQ(HTDNSCache_lookup(names[2].c_str(), &found), 0);
    EXPECT_EQ(HTDNSCache_lookup(names[1].c_str(), &found), 1);
    EXPECT_EQ(HTDNSCache_lookup(names[8].c_str(), &found), 1);
    EXPECT_EQ(dotted(found), dotted(address_number(8)));
}

TEST(DNSCache, ExpiryByTheSharedClockAndRedundantUpdates) {
    ThreadRecord thread;
    HTLibraryConfig *config = HTLibraryConfig_new();
    // The lifetime reaches the cache through the record given to the add; the lookup takes no
    // record and judges by what was stored.
    thread.get()->config = config;
    updatetimeRep(0);
    in_addr found{};
    config->dns_ttl = 0;  // expires at the present second: still a hit
    HTDNSCache_add("now.test", address_number(1), thread.get());
    EXPECT_EQ(HTDNSCache_lookup("now.test", &found), 1);
    config->dns_ttl = -1;  // already past
    HTDNSCache_add("past.test", address_number(2), thread.get());
    EXPECT_EQ(HTDNSCache_lookup("past.test", &found), 0);
    // Asked twice, so that the miss is shown to last whatever the first lookup did with the
    // expired entry.
    EXPECT_EQ(HTDNSCache_lookup("past.test", &found), 0);
    config->dns_ttl = 3600;
    HTDNSCache_add("kept.test", address_number(3), thread.get());
    HTDNSCache_add("kept.test", address_number(4), thread.get());
    EXPECT_EQ(HTDNSCache_lookup("kept.test", &found), 1);
    EXPECT_EQ(dotted(found), dotted(address_number(3))) << "a redundant update keeps the old address";
    // Taken off the record before the delete, because the record outlives the configuration and
    // would keep a dangling pointer.
    thread.get()->config = nullptr;
    HTLibraryConfig_delete(config, thread.get());
}

TEST(DNSCache, EightThreadsAcrossTheElevenStripes) {
    updatetimeRep(0);
    // The threads only count their failures here, and the main thread asserts once after the join.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // The thread number is captured by value because the loop goes on changing it; the counter can
    // be captured by reference because the joins come before it goes out of scope.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &wrong] {
            for (int round = 0; round < 50; ++round)
                for (int n = 0; n < 20; ++n) {
                    // The thread number is part of the name, so no two threads add the same entry,
                    // and t * 100 + n stays unique because n is below 20.
                    const std::string name = "t" + std::to_string(t) + "-" + std::to_string(n) + ".test";
                    if (round == 0) HTDNSCache_add(name.c_str(), address_number(t * 100 + n), nullptr);
                    in_addr found{};
                    if (HTDNSCache_lookup(name.c_str(), &found) != 1 ||
                        found.s_addr != address_number(t * 100 + n).s_addr)
                        wrong.fetch_add(1);
                }
        });
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    unsigned long lookups = 0;
    int stripes_used = 0;
    for (int stripe = 0; stripe < HT_DNS_STRIPES; ++stripe) {
        HTDNSStripeStatistics statistics{};
        HTDNSCache_stripeStatistics(stripe, &statistics);
        lookups += statistics.lookups;
        if (statistics.lookups > 0) ++stripes_used;
        EXPECT_EQ(statistics.hits, statistics.lookups) << stripe;
    }
    // The sum of 8,000 is exact, so a count lost between threads shows up; it also needs counters
    // that start at zero.
    EXPECT_EQ(lookups, 8u * 50u * 20u);
    // The 160 names are spread by their hash, which need not reach every stripe, so a small gap is
    // allowed.
    EXPECT_GE(stripes_used, 9);
}

TEST(LocalNames, FullNameAndDomainFromHosts) {
    ASSERT_EQ(EnterPrivateHosts("127.0.1.1 myhost.example.com myhost\n127.0.0.9 peer.example.com\n", "myhost"), "");
    EXPECT_STREQ(HTHostName(), "myhost.example.com");
    EXPECT_STREQ(HTDomainName(), ".example.com");
    // A name without a dot gets the known domain appended, while "other.org" below brings its own
    // and is taken as it stands.
    HTSetHostName("alias");
    EXPECT_STREQ(HTHostName(), "alias.example.com");
    HTSetHostName("other.org");
    EXPECT_STREQ(HTDomainName(), ".org");
    HTUnSetHostName();
    EXPECT_STREQ(HTHostName(), "myhost.example.com");
    sockaddr_in peer{};
    inet_pton(AF_INET, "127.0.0.9", &peer.sin_addr);
    // The name comes from the heap and belongs to the caller, who releases it with free().
    char *name = HTGetHostName(&peer);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "peer.example.com");
    free(name);
    inet_pton(AF_INET, "127.0.0.99", &peer.sin_addr);
    EXPECT_EQ(HTGetHostName(&peer), nullptr);
}

TEST(LocalNames, ANameWithoutDotHasAnEmptyDomain) {
    ASSERT_EQ(EnterPrivateHosts("127.0.1.2 plain\n", "plain"), "");
    // This name does resolve, but to a text without a dot, so the domain is empty; in the next
    // test the lookup fails and the domain is null. Callers can tell the two cases apart.
    EXPECT_STREQ(HTHostName(), "plain");
    EXPECT_STREQ(HTDomainName(), "");
}

TEST(LocalNames, UnresolvableLocalNameKeepsTheShortName) {
    ASSERT_EQ(EnterPrivateHosts("", "lonely"), "");
    EXPECT_STREQ(HTHostName(), "lonely");
    EXPECT_EQ(HTDomainName(), nullptr);
}

TEST(ServerAddresses, InterfaceListEndsWithTheAnyAddress) {
    InitIPAddresses(nullptr);
    int closed = -1;
    InitIPAddresses(&closed);
    EXPECT_EQ(checkServerIPList("0.0.0.0", 0), 0) << "nothing is built without a descriptor";
    // The descriptor only serves to ask the system for its interfaces, so an unconnected datagram
    // socket will do. It is closed before the checks, which read the finished list.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    InitIPAddresses(&fd);
    close(fd);
    EXPECT_EQ(checkServerIPList("127.0.0.1", 0), 1);
    EXPECT_EQ(checkServerIPList("0.0.0.0", 0), 1);
    // Absent before the add, so the match further down can only come from ServerIPListAdd.
    EXPECT_EQ(checkServerIPList("192.0.2.77", 0), 0);
    ServerIPListAdd("192.0.2.77", 0);
    ServerIPListAdd("", 0);
    EXPECT_EQ(checkServerIPList("192.0.2.77", 0), 1);
}

}  // namespace
