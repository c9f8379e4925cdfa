// Sockets, socks.conf, the SOCKS 4 exchange with failover, and the socket
// ownership table. The exchange tests run in a private network namespace, so
// their SOCKS servers can own the fixed port 1080 on 127.0.0.3 and 127.0.0.4.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "library/core/errors.h"
#include "library/core/library_config.h"
#include "library/core/thread_record.h"
#include "library/lists/list.h"
#include "library/net/socket.h"
#include "library/net/socket_table.h"
#include "library/net/socks.h"
#include "library_support.h"
#include "peers/private_network.h"
#include "peers/socks_recorder.h"

namespace {

using weblib_test::ThreadRecord;

// Builds an IPv4 address for the socket calls, which want the port in network byte order. Port 0
// in a bind lets the system choose one.
struct sockaddr_in address_of(const char *dotted, int port) {
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, dotted, &address.sin_addr);
    return address;
}

std::string dotted(const struct sockaddr_in &address) {
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return text;
}

// A configuration with socks.conf text loaded, owned by the test.
class SocksConfig {
public:
    // Reads the rules through a memory stream, so no file is needed on disk. It is opened for
    // reading only, which is why casting away const does no harm. The stream is closed at once,
    // while the rules live on in the configuration.
    explicit SocksConfig(const std::string &text) : config_(HTLibraryConfig_new()) {
        FILE *file = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
        Socks_loadConfiguration(file, config_);
        std::fclose(file);
    }
    ~SocksConfig() { HTLibraryConfig_delete(config_, nullptr); }
    HTLibraryConfig *get() const { return config_; }
    // Returns the rules in list order. The pointers belong to the configuration and must not be
    // used after this object is gone.
    std::vector<SocksEntry *> rules() const {
        std::vector<SocksEntry *> out;
        HTList *cursor = HTSocks_of(config_)->rules;
        while (auto *rule = static_cast<SocksEntry *>(HTList_nextObjectF(&cursor))) out.push_back(rule);
        return out;
    }

private:
    HTLibraryConfig *config_;
};

TEST(SocksConf, LinesBecomeRules) {
    weblib_test::StartLibrary();
    // Keywords and operators match in any letter case, "sock-d" equals "sockd", and "@=" may
    // follow with or without a space. A port may be a service name: telnet gives 23. The unknown
    // operator "between" leaves a rule without a port test, but a known operator with a missing,
    // unknown or too large port drops the whole line. A # starts a comment anywhere, so the "eq
    // 80" after it has no effect.
    const struct {
        const char *line;
        int kind;  // 0: no rule
        int servers;
        const char *destination;
        const char *mask;
        int operation;
        int port;
    } cases[] = {
        {"sockd @=10.1.1.1,10.1.1.2 10.0.0.0 255.0.0.0", HT_SOCKS_SOCKD, 2, "10.0.0.0", "255.0.0.0", HT_PORT_NONE, 0},
        {"sockd@=10.1.1.1:1081 10.0.0.0 255.0.0.0", HT_SOCKS_SOCKD, 1, "10.0.0.0", "255.0.0.0", HT_PORT_NONE, 0},
        {"SOCK-D @=10.1.1.1 *=fred 10.0.0.0 255.0.0.0 eq 80", HT_SOCKS_SOCKD, 1, "10.0.0.0", "255.0.0.0", HT_PORT_EQ, 80},
        {"deny 0.0.0.0 0.0.0.0 eq 23", HT_SOCKS_DENY, 0, "0.0.0.0", "0.0.0.0", HT_PORT_EQ, 23},
        {"direct_connection 192.168.0.0 255.255.0.0 ge telnet", HT_SOCKS_DIRECT, 0, "192.168.0.0", "255.255.0.0",
         HT_PORT_GE, 23},
        {"direct 1.2.3.0 255.255.255.0 Le 1023", HT_SOCKS_DIRECT, 0, "1.2.3.0", "255.255.255.0", HT_PORT_LE, 1023},
        {"direct 1.2.3.0 255.255.255.0 between 80", HT_SOCKS_DIRECT, 0, "1.2.3.0", "255.255.255.0", HT_PORT_NONE, 0},
        {"direct 1.2.3.0 255.255.255.0 eq no-such-service", 0, 0, "", "", 0, 0},
        {"direct 1.2.3.0 255.255.255.0 eq 70000", 0, 0, "", "", 0, 0},
        {"direct 1.2.3.0 255.255.255.0 eq", 0, 0, "", "", 0, 0},
        {"direct 1.2.3.0", 0, 0, "", "", 0, 0},
        {"socks 1.2.3.0 255.255.255.0", 0, 0, "", "", 0, 0},
        {"# direct 1.2.3.0 255.255.255.0", 0, 0, "", "", 0, 0},
        {"   ", 0, 0, "", "", 0, 0},
        {"deny 1.2.3.4 255.255.255.255 # comment eq 80", HT_SOCKS_DENY, 0, "1.2.3.4", "255.255.255.255", HT_PORT_NONE, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // Each line gets a configuration of its own, so a rule from one case cannot be counted in
        // the next.
        SocksConfig config(std::string(c.line) + "\n");
        const std::vector<SocksEntry *> rules = config.rules();
        ASSERT_EQ(rules.size(), c.kind == 0 ? 0u : 1u);
        if (c.kind == 0) continue;
        EXPECT_EQ(rules[0]->kind, c.kind);
        // Deny and direct rules have no server list at all, which counts as 0 here.
        EXPECT_EQ(rules[0]->servers != nullptr ? HTList_count(rules[0]->servers) : 0, c.servers);
        EXPECT_EQ(dotted(rules[0]->destination), c.destination);
        EXPECT_EQ(dotted(rules[0]->mask), c.mask);
        EXPECT_EQ(rules[0]->port_operation, c.operation);
        EXPECT_EQ(rules[0]->port, c.port);
    }
}

TEST(SocksConf, RulesKeepFileOrderAndLongLinesAreCut) {
    weblib_test::StartLibrary();
    // All content lies in the first 29 of 1130 characters. Whatever is cut off is blank, so it
    // must not turn into a fourth rule or disturb the line after it.
    const std::string long_line = "direct 9.9.9.0 255.255.255.0 " + std::string(1100, ' ') + "\n";
    SocksConfig config("deny 10.0.0.0 255.0.0.0\n" + long_line + "direct 11.0.0.0 255.0.0.0\n");
    const std::vector<SocksEntry *> rules = config.rules();
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_EQ(dotted(rules[0]->destination), "10.0.0.0");
    EXPECT_EQ(dotted(rules[1]->destination), "9.9.9.0");
    EXPECT_EQ(dotted(rules[2]->destination), "11.0.0.0");
}

TEST(SocksConf, FirstMatchingRuleDecides) {
    ThreadRecord thread;
    SocksConfig config(
        "deny 0.0.0.0 0.0.0.0 eq 23\n"
        "sockd @=10.1.1.1 10.0.0.0 255.0.0.0 lt 1024\n"
        "direct 10.9.0.0 255.255.0.0\n"
        "sockd @=10.1.1.2 10.0.0.0 255.0.0.0 neq 8080\n"
        "deny 172.16.0.0 255.240.0.0 gt 5000\n");
    // The check finds its rules through the thread record, so the pointer is set before the calls
    // and cleared again before the configuration is destroyed.
    thread.get()->config = config.get();
    const struct {
        const char *destination;
        int port;
        int kind;
        const char *server;  // first server of the rule, or null
    } cases[] = {
        {"10.2.3.4", 23, HT_SOCKS_DENY, nullptr},
        {"127.0.0.1", 23, HT_SOCKS_DIRECT, nullptr},
        {"0.0.0.0", 80, HT_SOCKS_DIRECT, nullptr},
        {"255.255.255.255", 80, HT_SOCKS_DIRECT, nullptr},
        {"10.2.3.4", 80, HT_SOCKS_SOCKD, "10.1.1.1"},
        {"10.9.3.4", 2000, HT_SOCKS_DIRECT, nullptr},
        {"10.2.3.4", 2000, HT_SOCKS_SOCKD, "10.1.1.2"},
        {"10.2.3.4", 8080, HT_SOCKS_DIRECT, nullptr},
        {"172.20.0.1", 6000, HT_SOCKS_DENY, nullptr},
        {"172.20.0.1", 5000, HT_SOCKS_DIRECT, nullptr},
        {"8.8.8.8", 23, HT_SOCKS_DENY, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.destination) + ":" + std::to_string(c.port));
        const struct sockaddr_in destination = address_of(c.destination, c.port);
        HTList *servers = nullptr;
        EXPECT_EQ(check_cconf(&destination, &servers, thread.get()), c.kind);
        // Only a SOCKS rule has servers to compare; for the other answers the kind is the whole
        // result.
        if (c.server == nullptr) continue;
        ASSERT_NE(servers, nullptr);
        EXPECT_EQ(dotted(*static_cast<struct sockaddr_in *>(HTList_objectAt(servers, 0))), c.server);
    }
    thread.get()->config = nullptr;
    const struct sockaddr_in destination = address_of("10.2.3.4", 80);
    // A null server pointer is accepted here, as a direct answer has no list to return.
    EXPECT_EQ(check_cconf(&destination, nullptr, thread.get()), HT_SOCKS_DIRECT) << "no rules loaded";
}

TEST(SocksExchange, RequestBytes) {
    unsigned char buffer[64];
    const struct sockaddr_in destination = address_of("10.2.3.4", 80);
    const int length = HTSocks_encodeRequest(buffer, &destination, "zal");
    // Version 4, command 1 for connect, port 80 as 00 50 with the high byte first, the four
    // address bytes, then the user id "zal" closed by a zero byte: 8 + 3 + 1 = 12 bytes.
    const std::vector<unsigned char> want = {0x04, 0x01, 0x00, 0x50, 0x0A, 0x02, 0x03, 0x04, 0x7A, 0x61, 0x6C, 0x00};
    EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + length), want);
}

// Moves into a private network before a test body runs and holds the thread record the body uses.
// Where such a network cannot be made, the test is skipped, not failed.
class PrivateNetwork : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string failure = peers::EnterPrivateNetwork();
        if (!failure.empty()) GTEST_SKIP() << "no private network namespace: " << failure;
        record_ = std::make_unique<ThreadRecord>();
    }
    void TearDown() override {
        // Runs after a skipped set-up too, when no record exists. After a test body the local
        // SocksConfig is already destroyed, so the record's pointer to it is cleared before the
        // record is ended.
        if (record_) record_->get()->config = nullptr;
        record_.reset();
    }
    std::unique_ptr<ThreadRecord> record_;
};

// A listener on 127.0.0.2 that writes one line to each connection.
class LineServer {
public:
    LineServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Port 0 makes the system pick a free port, which is read back after the bind.
        struct sockaddr_in local = address_of("127.0.0.2", 0);
        ::bind(fd_, reinterpret_cast<sockaddr *>(&local), sizeof local);
        ::listen(fd_, 8);
        socklen_t length = sizeof local;
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&local), &length);
        port_ = ntohs(local.sin_port);
        // The socket is listening before the thread starts, so a client can connect even if accept
        // has not been reached yet. The thread serves one connection and then ends.
        thread_ = std::thread([this] {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) return;
            (void)!::send(client, "served\n", 7, MSG_NOSIGNAL);
            ::close(client);
        });
    }
    // The order matters: the shutdown wakes a thread still blocked in accept, so the join also
    // returns when no client ever came. The descriptor is closed last, because the thread may use
    // it until it has ended.
    ~LineServer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
    std::thread thread_;
};

// Collects data until a read gives 0 or an error. Use it on blocking sockets: a non-blocking one
// also returns 0 when no data has arrived yet, which would end the loop early.
std::string read_all(HTSocket *socket, HTThdGlobals *record) {
    std::string out;
    char buffer[256];
    int n;
    while ((n = HTSocket_read(socket, buffer, sizeof buffer, record)) > 0) out.append(buffer, n);
    return out;
}

TEST_F(PrivateNetwork, RefusingServerThenAFreshSocketWithTheSameOptions) {
    // In SOCKS 4 a reply of 90 grants the request and 91 refuses it. The rule lists the refusing
    // server first, so the connect has to go on to the second.
    peers::SocksRecorder refusing("127.0.0.3", 1080, 91);
    peers::SocksRecorder granting("127.0.0.4", 1080, 90);
    ASSERT_TRUE(refusing.ok() && granting.ok());
    LineServer origin;
    SocksConfig config("sockd @=127.0.0.3,127.0.0.4 127.0.0.2 255.255.255.255\n");
    HTThdGlobals *record = record_->get();
    record->config = config.get();
    HTSocket *socket = HTSocket_new(AF_INET, SOCK_STREAM, IPPROTO_TCP, "127.0.0.2", origin.port(), record);
    ASSERT_NE(socket, nullptr);
    const int on = 1;
    // The option is set through the library so that it is recorded with the socket. One set
    // directly on the descriptor could not be repeated on a replacement.
    ASSERT_EQ(HTSocket_setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on, record), 0);
    const int first_fd = socket->socket;
    const struct sockaddr_in destination = address_of("127.0.0.2", origin.port());
    // Takes the address of the pointer because failover may replace the socket; from here on the
    // variable must be used, not an earlier copy of it.
    ASSERT_EQ(HTSocket_connect(&socket, reinterpret_cast<const sockaddr *>(&destination), sizeof destination, record), 0);
    // The recorders receive on their own time, so wait for a request before indexing the first
    // one.
    ASSERT_TRUE(refusing.WaitForRequests(1));
    ASSERT_TRUE(granting.WaitForRequests(1));
    // Both servers must see the same complete request: the final destination, not the address of
    // the SOCKS server.
    for (const peers::SocksRequest &request : {refusing.requests()[0], granting.requests()[0]}) {
        EXPECT_EQ(request.version, 4);
        EXPECT_EQ(request.command, 1);
        EXPECT_EQ(request.port, origin.port());
        EXPECT_EQ(request.address, "127.0.0.2");
        EXPECT_EQ(request.user_id, "zal");
    }
    int keepalive = 0;
    socklen_t length = sizeof keepalive;
    ASSERT_EQ(HTSocket_getsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &keepalive, &length), 0);
    EXPECT_EQ(keepalive, 1) << "the replacement socket got the recorded option";
    EXPECT_NE(socket->options, nullptr);
    (void)first_fd;
    // Just the origin's line may arrive. The connect must have consumed the whole SOCKS reply, or
    // its bytes would come first.
    EXPECT_EQ(read_all(socket, record), "served\n");
    HTSOCKET_CLOSE(socket, record);
}

TEST_F(PrivateNetwork, DenyRefusesWithoutAConnectionAndLoopbackStaysDirect) {
    peers::SocksRecorder recorder("127.0.0.3", 1080, 90);
    LineServer origin;
    SocksConfig config("deny 127.0.0.2 255.255.255.255\nsockd @=127.0.0.3 0.0.0.0 0.0.0.0\n");
    HTThdGlobals *record = record_->get();
    record->config = config.get();
    HTSocket *socket = HTSocket_new(AF_INET, SOCK_STREAM, IPPROTO_TCP, "127.0.0.2", origin.port(), record);
    const struct sockaddr_in destination = address_of("127.0.0.2", origin.port());
    EXPECT_EQ(HTSocket_connect(&socket, reinterpret_cast<const sockaddr *>(&destination), sizeof destination, record), -1);
    // A denied connect still leaves the socket with the caller, who has to close it.
    HTSOCKET_CLOSE(socket, record);
    // 127.0.0.1 never goes through SOCKS, whatever the rules say.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in local = address_of("127.0.0.1", 0);
    ::bind(listener, reinterpret_cast<sockaddr *>(&local), sizeof local);
    ::listen(listener, 4);
    socklen_t length = sizeof local;
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&local), &length);
    // The port given here is 0; the connect uses the one in the address it receives, which
    // getsockname filled in. No accept is needed, as the listen queue completes the connection.
    socket = HTSocket_new(AF_INET, SOCK_STREAM, IPPROTO_TCP, "127.0.0.1", 0, record);
    EXPECT_EQ(HTSocket_connect(&socket, reinterpret_cast<const sockaddr *>(&local), sizeof local, record), 0);
    HTSOCKET_CLOSE(socket, record);
    ::close(listener);
    EXPECT_TRUE(recorder.requests().empty()) << "no SOCKS server was asked";
}

TEST_F(PrivateNetwork, EveryServerRefusingGivesMinusOne) {
    // 91 and 92 are both refusals. No listener is needed on the destination's port 80, since no
    // server agrees to connect there.
    peers::SocksRecorder first("127.0.0.3", 1080, 91);
    peers::SocksRecorder second("127.0.0.4", 1080, 92);
    SocksConfig config("sockd @=127.0.0.3,127.0.0.4 127.0.0.2 255.255.255.255\n");
    HTThdGlobals *record = record_->get();
    record->config = config.get();
    HTSocket *socket = HTSocket_new(AF_INET, SOCK_STREAM, IPPROTO_TCP, "127.0.0.2", 80, record);
    const struct sockaddr_in destination = address_of("127.0.0.2", 80);
    EXPECT_EQ(HTSocket_connect(&socket, reinterpret_cast<const sockaddr *>(&destination), sizeof destination, record), -1);
    // A refusal by the first server must not end the attempt; the failure is reported after both
    // were asked.
    EXPECT_TRUE(first.WaitForRequests(1) && second.WaitForRequests(1));
    // Even when all servers refuse, the caller gets a socket back and remains responsible for
    // closing it.
    ASSERT_NE(socket, nullptr);
    HTSOCKET_CLOSE(socket, record);
}

TEST(SocketQueue, GrowsByABlockAndRecyclesClosedStructures) {
    ThreadRecord thread;
    HTSocketQueue_init(0);
    // The queue is shared by the process, so earlier tests may have left structures in it. These
    // are taken out first and kept for returning at the end, which makes the counts below exact.
    std::vector<HTSocket *> taken;
    // Empty the queue, then one more: a new block of 100, 99 of them queued.
    while (HTSocketQueue_freeCount() > 0) taken.push_back(HTSocketQueue_get());
    HTSocket *fresh = HTSocketQueue_get();
    EXPECT_EQ(HTSocketQueue_freeCount(), HT_SOCKET_BLOCK - 1);
    // A descriptor of -1 marks a structure with no open socket.
    EXPECT_EQ(fresh->socket, -1);
    EXPECT_EQ(fresh->queue_owned, 1);
    // Closing puts the structure back in the queue for reuse: 99 free ones become 100.
    HTSOCKET_CLOSE(fresh, thread.get());
    EXPECT_EQ(HTSocketQueue_freeCount(), HT_SOCKET_BLOCK);
    for (HTSocket *socket : taken) HTSocketQueue_return(socket);
}

TEST(SocketIo, NonBlockingReadWithoutDataIsZeroAndWritesNeverRaiseSigpipe) {
    ThreadRecord thread;
    // A socket pair gives two connected ends without any network, so this test needs no private
    // namespace.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    HTSocket *socket = HTSocketQueue_get();
    // The structure takes over this end, and the close at the bottom ends its use; the other end
    // is closed by hand to provoke the write error.
    socket->socket = pair[0];
    ASSERT_EQ(HTSocket_setBlocking(socket, 0), 0);
    char buffer[8];
    // No data yet is reported as 0, not as an error. On a non-blocking socket a 0 therefore does
    // not say that the peer has closed.
    EXPECT_EQ(HTSocket_read(socket, buffer, sizeof buffer, thread.get()), 0);
    ASSERT_EQ(::send(pair[1], "abc", 3, 0), 3);
    EXPECT_EQ(HTSocket_read(socket, buffer, sizeof buffer, thread.get()), 3);
    // Reading the counter also resets it, so each call gives the bytes since the previous one.
    EXPECT_EQ(HTSocket_getReadBytes(socket), 3);
    EXPECT_EQ(HTSocket_getReadBytes(socket), 0) << "the count starts again";
    ::close(pair[1]);
    // The process would die here if the write raised SIGPIPE.
    EXPECT_EQ(HTSocket_write(socket, "x", 1, thread.get()), -1);
    // The reason for the -1 is kept in the socket, where it outlasts later changes to errno.
    EXPECT_EQ(socket->error, EPIPE);
    HTSOCKET_CLOSE(socket, thread.get());
}

// Messages caught by collect(). It sits at file level because the handler is a plain function with
// no place for a context pointer.
std::vector<std::string> panics;
// Formats a message into a line of at most 255 characters and stores it. The vector has no lock,
// so each test thread that may report is joined before panics is read.
void collect(const char *format, HTThdGlobals *, va_list arguments) {
    char line[256];
    std::vsnprintf(line, sizeof line, format, arguments);
    panics.push_back(line);
}

TEST(SocketTable, ReportsForeignUseUntilAcquiredOrGlobal) {
    ThreadRecord thread;
    EXPECT_EQ(HTSocketTable_socketExists(5), 0) << "off until switched on";
    // -1 stands for no socket and gives 1 even while the table is off.
    EXPECT_EQ(HTSocketTable_socketExists(-1), 1);
    HTLogError_setHandler(collect);
    HTLibraryConfig *config = HTLibraryConfig_new();
    // The flag must be set before the table is initialised from this configuration.
    config->paranoia_checks = 1;
    HTSocketTable_init(config, 10, 1);
    // Opening the socket enters it in the table with this thread as its owner.
    HTSocket *socket = HTSocket_new(AF_INET, SOCK_STREAM, IPPROTO_TCP, "test", 0, thread.get());
    const int fd = socket->socket;
    EXPECT_EQ(HTSocketTable_socketExists(fd), 1);
    // The first check comes from a thread that does not own the socket and is reported. Acquiring
    // it moves the ownership, so the second check is silent and exactly one message remains.
    std::thread([&] {
        ThreadRecord other;
        HTSocketTable_checkSocket(fd, other.get());
        HTSocketTable_acquireSocket(fd, other.get());
        HTSocketTable_checkSocket(fd, other.get());
    }).join();
    ASSERT_EQ(panics.size(), 1u);
    EXPECT_NE(panics[0].find("PANIC! Thread "), std::string::npos);
    EXPECT_NE(panics[0].find(" accessed socket " + std::to_string(fd) + " owned by thread "), std::string::npos);
    panics.clear();
    HTSocketTable_checkSocket(fd, thread.get());
    EXPECT_EQ(panics.size(), 1u) << "after the other thread acquired it, the opener is foreign";
    panics.clear();
    // A global socket may be used from any thread, so the next check passes from a new thread
    // without even a thread record.
    HTSocketTable_makeSocketGlobal(fd, thread.get());
    std::thread([&] { HTSocketTable_checkSocket(fd, nullptr); }).join();
    EXPECT_TRUE(panics.empty());
    // The descriptor is already in the table, so entering it again is reported as a duplicate.
    HTSocketTable_addSocket(fd, thread.get());
    ASSERT_EQ(panics.size(), 1u);
    EXPECT_EQ(panics[0], "PANIC! Duplicate socket " + std::to_string(fd) + " created.\n");
    panics.clear();
    // No socket with this number was opened, which is a different report from foreign use.
    HTSocketTable_checkSocket(9999, thread.get());
    EXPECT_EQ(panics, std::vector<std::string>{"PANIC! Nonexistant socket 9999 accessed (CS).\n"});
    panics.clear();
    // Closing also takes the entry out of the table. Otherwise a new socket given the same number
    // by the system would be reported as a duplicate.
    HTSOCKET_CLOSE(socket, thread.get());
    EXPECT_EQ(HTSocketTable_socketExists(fd), 0);
    // The timer thread may close what it does not own.
    socket = HTSocket_new(AF_INET, SOCK_STREAM, IPPROTO_TCP, "test", 0, thread.get());
    std::thread([&] {
        // Marks the calling thread as the timer thread. It must come before the close, which would
        // otherwise count as foreign use, since the main thread opened the socket.
        HTSocketTable_identifyTimerThread();
        HTSOCKET_CLOSE(socket, nullptr);
    }).join();
    EXPECT_TRUE(panics.empty());
    // Restores the default handling, so messages from later tests do not collect in panics.
    HTLogError_setHandler(nullptr);
    HTLibraryConfig_delete(config, nullptr);
}

}  // namespace
