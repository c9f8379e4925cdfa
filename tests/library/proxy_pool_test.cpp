// Upstream proxy selection (no-proxy, chains by domain and port, round
// robin, overrides) and the origin connection pool (reuse within the idle
// limit, stale chains, the per-server limit, sum collisions, refusals, the
// collector) with sockets on socket pairs.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "library/atoms/atom.h"
#include "library/core/globals.h"
#include "library/core/library_config.h"
#include "library/core/thread_record.h"
#include "library/http/origin_pool.h"
#include "library/net/socket.h"
#include "library/request/proxy_chain.h"
#include "library/request/request.h"
#include "library/time/clock.h"
#include "library_support.h"

namespace {

using weblib_test::ThreadRecord;

// Turns the null that stands for no proxy into text, so results can be compared and printed as
// strings.
std::string or_none(const char *text) { return text != nullptr ? text : "(direct)"; }

// A configuration with proxy chains of its own for the record. Process-wide,
// as the server's configuration is: never freed, but kept reachable.
HTProxyChains *OwnProxyChains(HTThdGlobals *record) {
    // Plain static slots: nothing frees them at exit, before the leak check.
    static HTLibraryConfig *configs[4];
    // Each call takes the next of the four slots. A fifth call would wrap round (4 % 4 = 0) and
    // replace the first configuration, which would then no longer be reachable.
    static std::size_t used = 0;
    HTLibraryConfig *config = configs[used++ % std::size(configs)] = HTLibraryConfig_new();
    HTProxyChains *chains = HTProxyChains_new();
    config->proxy_chains = chains;
    record->config = config;
    return chains;
}

TEST(ProxySelection, NoProxyChainsAndDefaults) {
    weblib_test::StartLibrary();
    ThreadRecord thread;
    HTThdGlobals *record = thread.get();
    HTProxyChains *chains = OwnProxyChains(record);
    // The default is what a host gets when neither the no-proxy list nor a chain matches it.
    proxychain_setDefaultProxy(nullptr, chains, HT_PROXYCHAIN_HTTP, "http://default:3128/");
    proxychain_addDomains(nullptr, chains, HT_PROXYCHAIN_HTTP, "http://eight:3128/", "alt.test:8080");
    proxychain_addDomains(nullptr, chains, HT_PROXYCHAIN_HTTP, "http://chain:3128/", "chained.test, 10.1.1.1");
    // Commas and blanks both separate entries. An entry with a port matches only that port:
    // local.test:81 goes direct, while plain local.test gets the default.
    proxychain_setNoProxyList(nullptr, chains, "example.com,192.168.0.1 local.test:81");
    const struct {
        const char *host;
        const char *scheme;
        std::string want;
    } cases[] = {
        {"www.example.com", "http", "(direct)"},
        {"evilexample.com", "http", "(direct)"},  // no dot boundary, as configured lists expect
        {"192.168.0.1", "http", "(direct)"},
        {"192.168.0.10", "http", "http://default:3128/"},
        {"local.test:81", "http", "(direct)"},
        {"local.test", "http", "http://default:3128/"},
        {"alt.test:8080", "http", "http://eight:3128/"},
        {"alt.test", "http", "http://default:3128/"},
        {"www.chained.test", "https", "http://chain:3128/"},
        {"10.1.1.1:8000", "http", "http://chain:3128/"},
        {"ftp.test", "ftp", "(direct)"},
        {"other.test", "gopher", "(direct)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.scheme) + "://" + c.host);
        EXPECT_EQ(or_none(HTProxy_for(nullptr, c.host, HTAtom_for(c.scheme), record)), c.want);
    }
}

TEST(ProxySelection, RoundRobinTakesTurnsAndOverridesWin) {
    weblib_test::StartLibrary();
    ThreadRecord thread;
    HTThdGlobals *record = thread.get();
    HTProxyChains *chains = OwnProxyChains(record);
    // Names the very host asked for below: with round robin set, the no-proxy list is not
    // followed.
    proxychain_setNoProxyList(nullptr, chains, "direct.test");
    proxychain_setRoundRobin(chains, "http://a:1/ http://b:2/ http://c:3/", "http://fallback:4/");
    std::vector<std::string> got;
    // Four requests on three proxies give a, b, c and then a again, so the counter wraps.
    for (int i = 0; i < 4; ++i) got.push_back(or_none(HTProxy_for(nullptr, "direct.test", HTAtom_for("http"), record)));
    // An ftp request does not move the counter.
    EXPECT_EQ(or_none(HTProxy_for(nullptr, "x.test", HTAtom_for("ftp"), record)), "(direct)");
    // https shares the counter with http. The fifth turn is b; had the ftp request counted, it
    // would have been c.
    got.push_back(or_none(HTProxy_for(nullptr, "x.test", HTAtom_for("https"), record)));
    EXPECT_EQ(got, (std::vector<std::string>{"http://a:1/", "http://b:2/", "http://c:3/", "http://a:1/", "http://b:2/"}));
    record->request.proxy_override = const_cast<char *>("override.test:8080");
    EXPECT_EQ(or_none(HTProxy_for(nullptr, "x.test", HTAtom_for("http"), record)), "http://override.test:8080/");
    // Cleared so that the next lookup shows the forward host winning by itself.
    record->request.proxy_override = nullptr;
    record->request.rca_forward_host = const_cast<char *>("cache.test:81");
    EXPECT_EQ(or_none(HTProxy_for(nullptr, "x.test", HTAtom_for("http"), record)), "http://cache.test:81/");
}

// Gives each test a thread record of its own, while the configuration, the pool and its collector
// are shared by the whole process. Tests therefore use different addresses to stay out of each
// other's way.
class Pool : public ::testing::Test {
protected:
    void SetUp() override {
        weblib_test::StartLibrary();
        HTThdGlobals *record = thread_.get();
        // The collector thread keeps the record it was started with.
        static HTLibraryConfig *config = HTLibraryConfig_new();
        record->config = config;
        // Two seconds keep the wait for a stale connection short. The hour between collector runs
        // keeps that thread from closing parked sockets in the middle of a test.
        record->config->pooled_idle_limit = 2;
        record->config->collector_interval = 3600;
        // The pool and its collector are started once for the process, not once per test.
        static bool started = false;
        if (!started) {
            oSockPoolInit(record);
            started = true;
        }
    }
    // Wraps one end of a socket pair as if it were a connection to an origin. The other end stays
    // open in peers_ until TearDown, so the connection does not look closed by its peer.
    HTSocket *NewSocket() {
        int pair[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
        peers_.push_back(pair[1]);
        HTSocket *socket = HTSocketQueue_get();
        socket->socket = pair[0];
        socket->queue_owned = 1;
        return socket;
    }
    void TearDown() override {
        // Closes only the far ends. The near ends belong to the sockets and are closed by the pool
        // or by the test.
        for (int fd : peers_) ::close(fd);
    }
    // The result is in network byte order, like the ports made with htons.
    static uint32_t Address(const char *text) {
        struct in_addr address = {};
        inet_aton(text, &address);
        return address.s_addr;
    }
    ThreadRecord thread_;
    std::vector<int> peers_;
};

TEST_F(Pool, ParksAndReturnsTheNewestAndKeepsOriginsApart) {
    HTThdGlobals *record = thread_.get();
    const uint32_t a = Address("10.0.0.1");
    const uint32_t port_a = htons(80);
    // Another origin whose address plus port gives the same sum.
    const uint32_t b = a + 1;
    const uint32_t port_b = port_a - 1;
    ASSERT_EQ(a + port_a, b + port_b);
    HTSocket *first = NewSocket();
    HTSocket *second = NewSocket();
    HTSocket *other = NewSocket();
    EXPECT_EQ(addConnectionToPool(a, port_a, first, record), 0);
    EXPECT_EQ(addConnectionToPool(a, port_a, second, record), 0);
    EXPECT_EQ(addConnectionToPool(b, port_b, other, record), 0);
    // Two, not three: the connection of the other origin is not counted although its sum is the
    // same.
    EXPECT_EQ(HTConnPool_idleCount(a, port_a), 2);
    EXPECT_EQ(GetSockPoolConnection(a, port_a, record), second) << "newest first";
    EXPECT_EQ(GetSockPoolConnection(b, port_b, record), other);
    EXPECT_EQ(GetSockPoolConnection(b, port_b, record), nullptr);
    EXPECT_EQ(GetSockPoolConnection(a, port_a, record), first);
    EXPECT_EQ(GetSockPoolConnection(a, port_a, record), nullptr);
    // A refused socket stays with the caller: first is still open here and is closed by the loop
    // below.
    EXPECT_EQ(addConnectionToPool(a, 0, first, record), 1) << "port 0 is refused";
    EXPECT_EQ(addConnectionToPool(0, port_a, first, record), 1) << "address 0 is refused";
    EXPECT_EQ(addConnectionToPool(a, port_a, nullptr, record), 1);
    // Sockets taken out of the pool belong to the caller again, who has to close them.
    for (HTSocket *socket : {first, second, other}) HTSOCKET_CLOSE(socket, record);
}

TEST_F(Pool, TheTwelfthIsClosedAndTheCounterFollows) {
    HTThdGlobals *record = thread_.get();
    const uint32_t address = Address("10.0.0.2");
    const uint32_t port = htons(8080);
    std::vector<HTSocket *> sockets;
    for (int i = 0; i < 12; ++i) {
        sockets.push_back(NewSocket());
        // These sockets were never connected through the library, so the test counts each one
        // itself. The pool's closing then has something to count down.
        IncLibSNMPOutboundAssociations();
    }
    const long before = GetLibSNMPOutboundAssociations();
    // The call returns 0 for the twelfth as well, so the result does not tell whether a socket was
    // parked or closed.
    for (HTSocket *socket : sockets) EXPECT_EQ(addConnectionToPool(address, port, socket, record), 0);
    EXPECT_EQ(HTConnPool_idleCount(address, port), 11);
    // A negative descriptor marks a closed socket. Index 11 is the last one added, so the newcomer
    // is closed and the eleven parked before it stay.
    EXPECT_LT(sockets[11]->socket, 0) << "closed at the limit";
    EXPECT_EQ(GetLibSNMPOutboundAssociations(), before - 1);
    for (int i = 0; i < 11; ++i) EXPECT_NE(GetSockPoolConnection(address, port, record), nullptr);
}

TEST_F(Pool, ConnectionsReturnedAtOnceStillStopAtTheLimit) {
    HTThdGlobals *record = thread_.get();
    const uint32_t port = htons(8081);
    // Answers paced alike end together: their connections come back to the
    // pool from many threads in the same instant.
    for (int round = 0; round < 40; ++round) {
        const uint32_t address = Address("10.0.1.0") + htonl(static_cast<uint32_t>(round));
        std::vector<HTSocket *> sockets;
        for (int i = 0; i < 24; ++i) sockets.push_back(NewSocket());
        // A starting line: each thread takes one off and spins until the count is 0, so all 24
        // reach the pool together.
        std::atomic<int> waiting{static_cast<int>(sockets.size())};
        std::vector<std::thread> threads;
        for (HTSocket *socket : sockets)
            threads.emplace_back([&, socket] {
                waiting.fetch_sub(1);
                while (waiting.load() > 0) std::this_thread::yield();
                // These threads have no record of their own, so null is passed in its place.
                addConnectionToPool(address, port, socket, nullptr);
            });
        for (std::thread &thread : threads) thread.join();
        // Exactly 11 of the 24 may stay, which leaves 13 closed. A limit checked apart from the
        // insertion would let several threads through at once.
        ASSERT_EQ(HTConnPool_idleCount(address, port), 11) << "round " << round;
        int closed = 0;
        for (HTSocket *socket : sockets) closed += socket->socket < 0;
        ASSERT_EQ(closed, 13) << "round " << round;
        while (HTSocket *socket = GetSockPoolConnection(address, port, record)) HTSOCKET_CLOSE(socket, record);
    }
}

TEST_F(Pool, OldConnectionsGoStaleAndTheCollectorClosesIdleOnes) {
    HTThdGlobals *record = thread_.get();
    const uint32_t address = Address("10.0.0.3");
    const uint32_t port = htons(81);
    HTSocket *old = NewSocket();
    ASSERT_EQ(addConnectionToPool(address, port, old, record), 0);
    // Noted now because the pool closes the socket once it is too old, and its own field no longer
    // gives the number then.
    const int fd = old->socket;
    // Wait out the idle limit of 2 seconds on the shared clock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const time_t added = HTtime();
    // The loop refreshes the shared clock itself, since HTtime moves only in whole seconds when
    // that clock is updated. Ending at a difference above 2 means that the connection is past the
    // limit; the deadline stops a clock that stands still.
    while (HTtime() - added <= 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        updatetimeRep(0);
    }
    EXPECT_EQ(GetSockPoolConnection(address, port, record), nullptr) << "too old: given up";
    EXPECT_EQ(HTConnPool_idleCount(address, port), 0);
    HTSocket *idle = NewSocket();
    ASSERT_EQ(addConnectionToPool(Address("10.0.0.4"), port, idle, record), 0);
    // Still measured from the first connection. This one was parked about 3 seconds after it and
    // the loop ends at 6, so it has been idle for about 3 seconds, more than the limit of 2.
    while (HTtime() - added <= 5 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        updatetimeRep(0);
    }
    // Called directly, since the collector thread would not come round for an hour. No one asks
    // for this connection, so only the collector can close it.
    GarbageCollectServerSockets(2);
    EXPECT_EQ(HTConnPool_idleCount(Address("10.0.0.4"), port), 0);
    EXPECT_LT(idle->socket, 0);
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the stale one is closed too";
    wakeupGCSC();
}

}  // namespace
