// The socket library against real peers: socat for TCP and UDP echo, danted as
// the SOCKS 4 server, a scripted SOCKS server for exact reply bytes. The
// program runs in a private network (port 1080 free, primary address 127.0.0.2).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "admin/components/socklib/sock.h"
#include "netns/peer_process.h"
#include "netns/private_network.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"
#include "socket_peers.h"

using socklib_test::Address;

namespace {

struct SockDeleter {
    void operator()(SOCK* record) const { sockDestroy(record); }
};
using SockPtr = std::unique_ptr<SOCK, SockDeleter>;

SockPtr Tcp() { return SockPtr(sockCreate(AF_INET, SOCK_STREAM, 0)); }

// Reads until `wanted` bytes came or the peer stopped sending.
std::string ReadBytes(SOCK* record, std::size_t wanted) {
    // May return more than wanted, since each read takes up to 512 bytes. Callers compare the
    // whole string, so surplus bytes show up as a mismatch.
    std::string got;
    char buffer[512];
    while (got.size() < wanted) {
        // A result of 0 means the wait itself failed. An idle socket gives 1, as the echo test
        // checks with a zero wait, so it is the read below that tells data from the end of the
        // stream.
        if (sockIsReady(record, 30000) == 0) break;
        const int count = sockRead(record, buffer, sizeof(buffer));
        // 0 is the peer's orderly close and a negative count is an error; both end the loop with
        // whatever has arrived so far.
        if (count <= 0) break;
        got.append(buffer, static_cast<std::size_t>(count));
    }
    return got;
}

// Returns -1 when the query fails, which none of the callers expects as a value, so a failed query
// cannot pass for a match.
int IntOption(SOCK* record, int level, int option) {
    int value = -1;
    socklen_t length = sizeof(value);
    return sockGetOpt(record, level, option, &value, &length) == 1 ? value : -1;
}

// Has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave only the helper and the test body would go on.
#define REQUIRE_PRIVATE_NETWORK() \
    if (!rez_test::InPrivateNetwork()) GTEST_SKIP() << "needs root for the private network"

}  // namespace

TEST(SockPool, RecordsComeInBlocksOfAHundredLastFirst) {
    EXPECT_EQ(sockSize(), static_cast<int>(sizeof(SOCK)));
    std::vector<SOCK*> taken;
    // Earlier tests in the same process may already have made blocks, so the checks below count
    // relative to this number.
    const int blocks = SockPool_BlockCount();
    // drain what is free until a new block is made
    while (SockPool_BlockCount() == blocks) taken.push_back(SockPool_Pop());
    // The loop ends right after the pop that raised the block count, so the last record taken is
    // the first one out of the new block.
    SOCK* first_of_block = taken.back();
    SOCK* next = SockPool_Pop();
    taken.push_back(next);
    EXPECT_EQ(next, first_of_block - 1) << "in block order at the head: the last record goes first";
    EXPECT_EQ(first_of_block->fd, -1);
    // With the two records already taken from the new block, 98 more make 100, and the block count
    // must not move until the next pop.
    for (int more = 0; more < 98; ++more) taken.push_back(SockPool_Pop());
    EXPECT_EQ(SockPool_BlockCount(), blocks + 1) << "the block's 100 records are handed out";
    taken.push_back(SockPool_Pop());
    EXPECT_EQ(SockPool_BlockCount(), blocks + 2) << "the 101st makes a second block";
    // Each push goes to the head, so the record pushed last, taken.back(), is the one the next pop
    // returns. Handing all of them back also leaves the pool usable for the tests that follow.
    for (SOCK* record : taken) SockPool_Push(record);
    EXPECT_EQ(SockPool_Pop(), taken.back()) << "records go back to the head of the free list";
    SockPool_Push(taken.back());
}

TEST(Sock, TcpEchoRoundTripAndRecordState) {
    auto echo = socklib_test::StartTcpEcho();
    ASSERT_NE(echo.port, 0);
    SockPtr record = Tcp();
    ASSERT_NE(record, nullptr);
    EXPECT_GE(sockSocket(record.get()), 0);
    EXPECT_EQ(sockSocket(nullptr), -1);
    sockaddr_in target = Address("127.0.0.1", echo.port);
    ASSERT_EQ(sockConnect(record.get(), &target), 1);
    EXPECT_EQ(sockIsReady(record.get(), 0), 1) << "no data and no wait: the poll itself succeeded";
    // A write of no bytes is a success that reports 0, not an error.
    EXPECT_EQ(sockWrite(record.get(), "unused", 0), 0);
    // 5000 bytes is more than the 512-byte buffer in ReadBytes holds, so the answer takes at least
    // ten reads to put together.
    const std::string text(5000, 'x');
    EXPECT_EQ(sockWrite(record.get(), text.data(), static_cast<int>(text.size())), 5000);
    EXPECT_EQ(ReadBytes(record.get(), text.size()), text);
    EXPECT_EQ(sockGetLastError(record.get()), 0);
    sockaddr_in remote{};
    ASSERT_EQ(sockGetRemoteAddress(record.get(), &remote), 1);
    EXPECT_EQ(ntohs(remote.sin_port), echo.port);
    sockaddr_in local{};
    ASSERT_EQ(sockGetLocalAddress(record.get(), &local), 1);
    // The socket was not bound, so the kernel chose the source address; for a loopback target it
    // is loopback as well.
    EXPECT_EQ(local.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    // Closes the descriptor but keeps the record, which stays valid for further calls until its
    // deleter runs. The address query then reports failure, just as it does for a null record.
    sockDisconnect(record.get());
    EXPECT_EQ(sockSocket(record.get()), -1);
    EXPECT_EQ(sockGetRemoteAddress(record.get(), &remote), 0);
    EXPECT_EQ(sockGetRemoteAddress(nullptr, &remote), 0);
}

TEST(Sock, GatheredWritesReadsWithoutWaitingAndShutdown) {
    auto echo = socklib_test::StartTcpEcho();
    ASSERT_NE(echo.port, 0);
    SockPtr record = Tcp();
    sockaddr_in target = Address("127.0.0.1", echo.port);
    ASSERT_EQ(sockConnect(record.get(), &target), 1);
    char buffer[64];
    // Nothing was sent yet, so there is nothing to echo. The call has to come back at once with -1
    // and EAGAIN, which keeps this case apart from the 0 that means a closed peer.
    EXPECT_EQ(sockReadNow(record.get(), buffer, sizeof(buffer)), -1) << "nothing has arrived";
    EXPECT_EQ(sockGetLastError(record.get()), EAGAIN);
    // The three parts add up to 5 + 200000 + 1 bytes, which may be more than the kernel accepts in
    // one go. The full total must still be reported and the bytes must arrive in order across the
    // part boundaries.
    const std::string head = "head;", body(200000, 'b');
    // iov_base is a pointer to non-const data because the same struct serves reads too; a write
    // only reads from it, so casting const away changes nothing.
    const iovec parts[3] = {{const_cast<char*>(head.data()), head.size()},
                            {const_cast<char*>(body.data()), body.size()},
                            {const_cast<char*>(";"), 1}};
    EXPECT_EQ(sockWriteGathered(record.get(), parts, 3), static_cast<long>(head.size() + body.size() + 1));
    EXPECT_EQ(ReadBytes(record.get(), head.size() + body.size() + 1), head + body + ";");
    // The peer's echo of "x" is read at once once it is there, without a wait.
    EXPECT_EQ(sockWrite(record.get(), "x", 1), 1);
    // Polls the descriptor directly, so the test knows the byte has arrived before it asks for a
    // read that does not wait. The same entry serves again below, since poll rewrites only
    // revents.
    pollfd arrived{sockGetFD(record.get()), POLLIN, 0};
    ASSERT_EQ(poll(&arrived, 1, 30000), 1);
    EXPECT_EQ(sockReadNow(record.get(), buffer, sizeof(buffer)), 1);
    // Ending the sending side ends the echo, whose close reads as 0.
    EXPECT_EQ(sockShutdown(record.get(), SHUT_WR), 1);
    // The end of the stream also counts as readable, so this wait returns once the peer has
    // closed.
    ASSERT_EQ(poll(&arrived, 1, 30000), 1);
    EXPECT_EQ(sockReadNow(record.get(), buffer, sizeof(buffer)), 0);
}

TEST(Sock, RemembersOptionsAcrossReconnect) {
    auto echo = socklib_test::StartTcpEcho();
    ASSERT_NE(echo.port, 0);
    SockPtr record = Tcp();
    const int on = 1, buffer = 32768;
    // The options are set before any connection exists, on the descriptor the record was created
    // with.
    ASSERT_EQ(sockSetOpt(record.get(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)), 1);
    ASSERT_EQ(sockSetOpt(record.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)), 1);
    ASSERT_EQ(sockSetOpt(record.get(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer)), 1);
    // The kernel does not know this option number; the record has to report the failure and keep
    // the errno.
    EXPECT_EQ(sockSetOpt(record.get(), SOL_SOCKET, 9999, &on, sizeof(on)), 0);
    EXPECT_EQ(sockGetLastError(record.get()), ENOPROTOOPT);
    sockaddr_in target = Address("127.0.0.1", echo.port);
    ASSERT_EQ(sockConnect(record.get(), &target), 1);
    sockDisconnect(record.get());
    ASSERT_EQ(sockConnect(record.get(), &target), 1) << "a closed record is re-created by connect";
    // Socket options belong to a descriptor, and the reconnect made a new one. These values can be
    // present only because the record applied them again.
    EXPECT_EQ(IntOption(record.get(), SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(IntOption(record.get(), IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(IntOption(record.get(), SOL_SOCKET, SO_RCVBUF), 2 * buffer) << "Linux reports twice the size set";
    EXPECT_EQ(sockWrite(record.get(), "again", 5), 5);
    EXPECT_EQ(ReadBytes(record.get(), 5), "again");
}

TEST(Sock, ConnectFailuresKeepTheSystemError) {
    // Binding to port 0 makes the kernel pick a free port. The number is read before probe goes
    // out of scope and closes, so the connect below aims at a port where nobody listens.
    const int closed_port = [] {
        SockPtr probe = Tcp();
        sockaddr_in any = Address("127.0.0.1", 0);
        (void)sockBind(probe.get(), &any);
        sockaddr_in bound{};
        (void)sockGetLocalAddress(probe.get(), &bound);
        return static_cast<int>(ntohs(bound.sin_port));  // bound, never listening: refused
    }();
    SockPtr record = Tcp();
    sockaddr_in target = Address("127.0.0.1", closed_port);
    EXPECT_EQ(sockConnect(record.get(), &target), 0);
    EXPECT_EQ(sockGetLastError(record.get()), ECONNREFUSED);

    SockPtr first = Tcp(), second = Tcp();
    sockaddr_in any = Address("127.0.0.1", 0);
    ASSERT_EQ(sockBind(first.get(), &any), 1);
    sockaddr_in bound{};
    ASSERT_EQ(sockGetLocalAddress(first.get(), &bound), 1);
    // Listening matters here: Linux can let two sockets share an address when both allow reuse,
    // but not while one of them listens. The second bind therefore fails whether or not reuse is
    // switched on.
    ASSERT_EQ(sockListen(first.get(), 4), 1);
    EXPECT_EQ(sockBind(second.get(), &bound), 0);
    EXPECT_EQ(sockGetLastError(second.get()), EADDRINUSE);
}

TEST(Sock, WritingToAGonePeerFailsWithoutEndingTheProcess) {
    SockPtr listener = Tcp();
    sockaddr_in any = Address("127.0.0.1", 0);
    ASSERT_EQ(sockBind(listener.get(), &any), 1);
    ASSERT_EQ(sockListen(listener.get(), 4), 1);
    sockaddr_in bound{};
    ASSERT_EQ(sockGetLocalAddress(listener.get(), &bound), 1);
    SockPtr client = Tcp();
    // Succeeds before anyone calls accept, because the kernel completes the handshake for the
    // listener's queue. That is what lets one thread play both sides.
    ASSERT_EQ(sockConnect(client.get(), &bound), 1);
    sockaddr_in peer{};
    // The new record belongs to the caller. It is kept as a raw pointer because destroying it by
    // hand is the event under test.
    SOCK* accepted = sockAccept(listener.get(), &peer);
    ASSERT_NE(accepted, nullptr);
    EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    sockDestroy(accepted);  // the peer is gone
    const std::string chunk(65536, 'y');
    int last = 0;
    // The first writes may still succeed, since they only fill the local send buffer until the
    // peer's reset comes back. Up to 200 chunks of 65536 bytes, about 13 MB, leave ample room for
    // the failure to show.
    for (int round = 0; round < 200; ++round) {
        last = sockWrite(client.get(), chunk.data(), static_cast<int>(chunk.size()));
        if (last < static_cast<int>(chunk.size())) break;
    }
    EXPECT_LT(last, static_cast<int>(chunk.size()));
    // Which of the two errors appears depends on timing: ECONNRESET when the reset is reported
    // first, EPIPE when the write finds the connection already shut.
    EXPECT_TRUE(sockGetLastError(client.get()) == EPIPE || sockGetLastError(client.get()) == ECONNRESET)
        << sockGetLastError(client.get());
    // By default SIGPIPE ends the process, so getting a return value at all is part of the check.
    EXPECT_EQ(sockSend(client.get(), "z", 1, 0), -1) << "sockSend too: no SIGPIPE";
}

TEST(Sock, DatagramsWithPackageBufferSizes) {
    auto echo = socklib_test::StartUdpEcho();
    ASSERT_TRUE(echo.process.started());
    // The sizes apply package-wide and are picked up when a datagram record is created. Setting
    // them back to 0 before the second record gives it, and the records of later tests, the
    // system's sizes.
    sockPackageSetUdpBuffer(40000, 50000);
    SockPtr sized(sockCreate(AF_INET, SOCK_DGRAM, 0));
    sockPackageSetUdpBuffer(0, 0);
    SockPtr plain(sockCreate(AF_INET, SOCK_DGRAM, 0));
    ASSERT_NE(sized, nullptr);
    // Linux reports twice the size that was set, so 40000 reads back as 80000 and 50000 as 100000.
    EXPECT_EQ(IntOption(sized.get(), SOL_SOCKET, SO_SNDBUF), 80000);
    EXPECT_EQ(IntOption(sized.get(), SOL_SOCKET, SO_RCVBUF), 100000);
    EXPECT_NE(IntOption(plain.get(), SOL_SOCKET, SO_SNDBUF), 80000) << "0 leaves the system's default";
    const sockaddr_in target = Address("127.0.0.1", echo.port);
    std::string answer;
    sockaddr_in from{};
    // socat may not be bound yet: send again until the echo comes
    ASSERT_TRUE(rez_test::WaitUntil([&] {
        if (sockSendTo(sized.get(), "datagram", 8, 0, &target) != 8) return false;
        SOCKPOLLITEM item{sized.get(), POLLIN, 0};
        if (sockPoll(&item, 1, 200) <= 0 || (item.revents & POLLIN) == 0) return false;
        char buffer[64];
        const int count = sockRecvFrom(sized.get(), buffer, sizeof(buffer), 0, &from);
        if (count > 0) answer.assign(buffer, static_cast<std::size_t>(count));
        return count > 0;
    }));
    EXPECT_EQ(answer, "datagram");
    // The echo answers from the socket it received on, so the sender's port is the port the
    // datagram went to.
    EXPECT_EQ(ntohs(from.sin_port), echo.port);
}

TEST(SockAddressText, FormatsAndParsesDottedText) {
    // Four parts are needed, so "10.1.2" fails, yet empty parts count as 0 and "..1." gives
    // 0.0.1.0. Parts keep their low 8 bits (300 - 256 = 44) and ports their low 16 (70000 - 65536
    // = 4464). Text after the fourth part is ignored unless it starts with a colon, and a colon
    // without digits sets port 0.
    const struct {
        const char* text;
        int result;
        unsigned char bytes[4];
        int port;  // -1: the port variable stays untouched
    } cases[] = {
        {"10.1.2.3:8080", 1, {10, 1, 2, 3}, 8080},
        {"10.1.2", 0, {0, 0, 0, 0}, -1},
        {"1.2.3.4x", 1, {1, 2, 3, 4}, -1},
        {"300.1.1.1", 1, {44, 1, 1, 1}, -1},
        {"..1.", 1, {0, 0, 1, 0}, -1},
        {"1.2.3.4:", 1, {1, 2, 3, 4}, 0},
        {"1.2.3.4:70000", 1, {1, 2, 3, 4}, 70000 & 0xffff},
        {"a.b.c.d", 0, {0, 0, 0, 0}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The 9s and 0xbeef are markers: if they are still there after the call, the parser did
        // not write to that output.
        unsigned char out[4] = {9, 9, 9, 9};
        unsigned short port = 0xbeef;
        EXPECT_EQ(parseaddress(out, &port, c.text), c.result);
        if (c.result == 1) {
            EXPECT_EQ(std::memcmp(out, c.bytes, 4), 0);
        } else {
            EXPECT_EQ(out[0], 9) << "a failed parse leaves out unchanged";
        }
        // The parser stores the port in network byte order, hence htons for the expected number;
        // the marker was never converted and is compared as it is.
        EXPECT_EQ(port, c.port == -1 ? 0xbeef : htons(static_cast<unsigned short>(c.port)));
    }
    // Port 0 means no port and drops the colon part altogether, while 65535 checks the top of the
    // range.
    const struct {
        unsigned char bytes[4];
        int port;
        const char* text;
    } formats[] = {
        {{192, 168, 0, 5}, 0, "192.168.0.5"},
        {{192, 168, 0, 5}, 80, "192.168.0.5:80"},
        {{0, 0, 0, 0}, 65535, "0.0.0.0:65535"},
    };
    for (const auto& f : formats) {
        // The longest result, four three-digit parts with a five-digit port, takes 21 characters
        // and the terminator, so 32 is enough.
        char text[32];
        formataddress(text, f.bytes, htons(static_cast<unsigned short>(f.port)));
        EXPECT_STREQ(text, f.text);
        unsigned char back[4];
        unsigned short port = 0;
        ASSERT_EQ(parseaddress(back, &port, text), 1);
        EXPECT_EQ(std::memcmp(back, f.bytes, 4), 0) << "round trip";
    }
    sockaddr_in address = Address("127.0.0.1", 0);
    // Fills in only the address and the port. The caller has to set the family, which Address did
    // here.
    ASSERT_EQ(stringtolongaddr(&address, "10.0.0.9:23"), 1);
    EXPECT_EQ(address.sin_family, AF_INET) << "the family is not touched";
    char text[32];
    longaddrtostring(text, &address);
    EXPECT_STREQ(text, "10.0.0.9:23");
    // s_addr is kept in network order, so its bytes lie in memory in the order they are written in
    // dotted text, whatever the machine's own byte order.
    addrtostring(text, reinterpret_cast<unsigned char*>(&address.sin_addr.s_addr));
    EXPECT_STREQ(text, "10.0.0.9");
    unsigned char plain[4];
    // Text with a port is accepted even though this call has no output for the port.
    EXPECT_EQ(stringtoaddr(plain, "4.3.2.1:99"), 1);
}

TEST(SockPackage, KnowsTheLocalHostAndItsOverrides) {
    REQUIRE_PRIVATE_NETWORK();
    in_addr_t address = 0;
    ASSERT_EQ(sockPackageGetLocalAddress(&address), 1);
    // Exactly enough for the longest dotted address, 15 characters, and its terminator.
    char text[16];
    addrtostring(text, reinterpret_cast<unsigned char*>(&address));
    EXPECT_STREQ(text, rez_test::kPrivateHostAddress);
    char name[SOCK_NAME_MAX + 1];
    ASSERT_EQ(sockPackageGetLocalHostName(name), 1);
    EXPECT_STREQ(name, rez_test::kPrivateHostName);
    ASSERT_EQ(sockPackageGetLocalDomainName(name), 1);
    EXPECT_STREQ(name, "example");

    // The rows depend on their order, because the domain carries over. "other" has no dot and gets
    // the looked-up "example"; "web.inner.test" brings a new domain, which "bare" then receives;
    // the trailing dot in "nodomain." sets an empty domain, so "again" gets nothing appended.
    const struct {
        const char* override_name;
        const char* host;
        const char* domain;
    } cases[] = {
        {"other", "other.example", "example"},
        {"web.inner.test", "web.inner.test", "inner.test"},
        {"bare", "bare.inner.test", "inner.test"},
        {"nodomain.", "nodomain.", ""},
        {"again", "again", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.override_name);
        ASSERT_EQ(sockPackageOverrideLocalName(c.override_name), 1);
        ASSERT_EQ(sockPackageGetLocalHostName(name), 1);
        EXPECT_STREQ(name, c.host);
        ASSERT_EQ(sockPackageGetLocalDomainName(name), 1);
        EXPECT_STREQ(name, c.domain);
    }
    // One character beyond the limit, the shortest name that has to be refused.
    const std::string too_long(SOCK_NAME_MAX + 1, 'n');
    EXPECT_EQ(sockPackageOverrideLocalName(too_long.c_str()), 0);
    // The override is process-wide state, so dropping it also keeps later tests from seeing a
    // made-up host name.
    ASSERT_EQ(sockPackageOverrideLocalName(nullptr), 1);  // looked up again on the next query
    ASSERT_EQ(sockPackageGetLocalHostName(name), 1);
    EXPECT_STREQ(name, rez_test::kPrivateHostName);
}

// Gives each proxy test a new echo server and a folder for logs. A skip or a failed assertion in
// SetUp keeps the test body from running, so the bodies can rely on a working echo port.
class Socks : public ::testing::Test {
protected:
    void SetUp() override {
        if (!rez_test::InPrivateNetwork()) GTEST_SKIP() << "needs root for the private network";
        echo_ = socklib_test::StartTcpEcho();
        ASSERT_NE(echo_.port, 0);
    }
    // The proxy list is shared by the whole process and a plain sockConnect consults it, so
    // entries left behind would send the connections of later tests through a proxy.
    void TearDown() override { sockPackageRemoveAllSocksProxies(); }

    // Declared before the echo peer and therefore destroyed after it; proxies started inside a
    // test body are gone before either.
    rez_test::TempDir folder_;
    socklib_test::EchoPeer echo_;
};

TEST_F(Socks, ConnectsThroughDantedAndReportsRefusals) {
    // The 9 is the port the blocked request further down asks for, which this proxy refuses.
    rez_test::PeerProcess danted = rez_test::StartDanted(folder_.path(), 9);
    ASSERT_TRUE(danted.started()) << rez_test::ReadWholeFile(folder_.File("danted.log"));
    SockPtr record = Tcp();
    sockaddr_in destination = Address("127.0.0.1", echo_.port);
    sockaddr_in proxy = Address("127.0.0.1", 4444);  // the port is always 1080
    // The proxy argument is written to as well as read: the call replaces 4444 with 1080, which
    // the next check sees. The corrected address is then used again for the later requests.
    ASSERT_EQ(sockConnectThroughSocksProxy(record.get(), &destination, &proxy), 1)
        << rez_test::ReadWholeFile(folder_.File("danted.log"));
    EXPECT_EQ(ntohs(proxy.sin_port), 1080);
    EXPECT_EQ(sockWrite(record.get(), "through", 7), 7);
    EXPECT_EQ(ReadBytes(record.get(), 7), "through");

    SockPtr blocked = Tcp();
    sockaddr_in blocked_destination = Address("127.0.0.1", 9);
    EXPECT_EQ(sockConnectThroughSocksProxyByUser(blocked.get(), &blocked_destination, &proxy, "tester"), 0);
    EXPECT_EQ(sockSocket(blocked.get()), -1) << "a refused SOCKS request closes the descriptor";
    SockPtr dead = Tcp();
    sockaddr_in dead_proxy = Address("127.0.0.3", 0);
    EXPECT_EQ(sockConnectThroughSocksProxyByUser(dead.get(), &destination, &dead_proxy, "tester"), 0);
    EXPECT_EQ(sockGetLastError(dead.get()), ECONNREFUSED) << "nobody on the proxy's port";
    SockPtr long_user = Tcp();
    // One character over the limit. The proxy and the destination both work, so the length alone
    // accounts for the failure.
    const std::string user(SOCKS_USER_ID_MAX + 1, 'u');
    EXPECT_EQ(sockConnectThroughSocksProxyByUser(long_user.get(), &destination, &proxy, user.c_str()), 0);
}

TEST_F(Socks, ProxyListReordersAfterADeadEntry) {
    rez_test::PeerProcess danted = rez_test::StartDanted(folder_.path(), 9);
    ASSERT_TRUE(danted.started());
    const sockaddr_in dead = Address("127.0.0.3", 0), live = Address("127.0.0.1", 0);
    sockPackageAddSocksProxy(&dead);
    sockPackageAddSocksProxy(&live);
    // Adding an address that is already listed moves it instead of duplicating it, so the count
    // below is 2 and not 3.
    sockPackageAddSocksProxy(&dead);  // moves to the tail: live, dead
    in_addr_t order[4];
    ASSERT_EQ(sockPackageGetSocksProxies(order, 4), 2);
    EXPECT_EQ(order[0], live.sin_addr.s_addr);
    // Removing the live proxy and adding it again puts it last, so the connect has to get past the
    // dead entry first.
    sockPackageRemoveSocksProxy(&live);
    sockPackageAddSocksProxy(&live);  // dead, live
    SockPtr record = Tcp();
    sockaddr_in destination = Address("127.0.0.1", echo_.port);
    ASSERT_EQ(sockConnect(record.get(), &destination), 1) << "the list is used by a plain connect";
    EXPECT_EQ(sockWrite(record.get(), "listed", 6), 6);
    EXPECT_EQ(ReadBytes(record.get(), 6), "listed");
    // The list was dead, live before the connect; success moved the live entry to the front and
    // kept the dead one as a fallback.
    ASSERT_EQ(sockPackageGetSocksProxies(order, 4), 2);
    EXPECT_EQ(order[0], live.sin_addr.s_addr) << "the proxy that worked is tried first next time";
    EXPECT_EQ(order[1], dead.sin_addr.s_addr);

    // a list of the caller's own, with only dead entries
    QUICKLIST* own = StrongList_Create();
    (void)QuickList_InsertTail(own, reinterpret_cast<void*>(static_cast<std::uintptr_t>(dead.sin_addr.s_addr)));
    SockPtr other = Tcp();
    // List entries are the addresses themselves, stored in the pointer value, so there is nothing
    // to free per entry. The package list still holds a live proxy and the echo can be reached
    // directly, so 0 shows that neither is used in place of the caller's list.
    EXPECT_EQ(sockConnectThroughSocksProxyList(other.get(), &destination, own), 0);
    QuickList_Destroy(own);
    QUICKLIST* empty = QuickList_Create();
    // An empty list is a failure as well and does not turn into a direct connection. The record
    // from the failed attempt before is used again here.
    EXPECT_EQ(sockConnectThroughSocksProxyList(other.get(), &destination, empty), 0);
    QuickList_Destroy(empty);
}

TEST_F(Socks, ReadsExactlyTheEightReplyBytes) {
    // A grant is a full 8 bytes that start with 00 and 5a (90). The other rows break one condition
    // each: too few bytes, another code, or another first byte. The first row joins two literals,
    // the reply and the six bytes of "HELLO" with a newline.
    const struct {
        const char* name;
        const char* reply_hex;
        int connected;
    } cases[] = {
        {"grant with data right behind it", "005a000000000000" "48454c4c4f0a", 1},
        {"grant without data", "005a000000000000", 1},
        {"one byte", "00", 0},
        {"rejected (91)", "005b000000000000", 0},
        {"first byte not 0", "045a000000000000", 0},
        {"grant cut short", "005a0000", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string log = folder_.File("socks.out");
        rez_test::PeerProcess peer({PYTHON3_BINARY, SOCKS_PEER, c.reply_hex}, log);
        // The scripted peer writes "ready" to its log first; connecting before that line appears
        // could find nobody on the port.
        ASSERT_TRUE(rez_test::WaitUntil([&] { return rez_test::ReadWholeFile(log).find("ready") == 0; }));
        SockPtr record = Tcp();
        sockaddr_in destination = Address("10.9.8.7", 2323);
        sockaddr_in proxy = Address("127.0.0.1", 0);
        EXPECT_EQ(sockConnectThroughSocksProxy(record.get(), &destination, &proxy), c.connected);
        if (c.connected == 1) {
            // Eight reply bytes are 16 hex digits, so a longer string means that data follows the
            // grant.
            const std::string trailing = std::string(c.reply_hex).size() > 16 ? "HELLO\n" : "";
            // Asking for 64 bytes makes the helper read on until the peer closes. Had the connect
            // read too much of the stream, letters would be missing here; had it read too little,
            // zero bytes of the reply would come first.
            EXPECT_EQ(ReadBytes(record.get(), 64), trailing) << "bytes after the grant reach the caller";
        } else {
            EXPECT_EQ(sockSocket(record.get()), -1);
        }
        // "ready" and its newline fill positions 0 to 5, so searching from 6 finds the end of the
        // second line. Only then is the request completely in the log and ready to compare.
        ASSERT_TRUE(rez_test::WaitUntil([&] { return rez_test::ReadWholeFile(log).find('\n', 6) != std::string::npos; }));
        // version 4, connect, port 2323, 10.9.8.7, "nobody" and its NUL: 15 bytes
        EXPECT_EQ(rez_test::ReadWholeFile(log), "ready\n040109130a090807" "6e6f626f647900\n");
        // The client side closes first and then the peer is stopped, because the next case starts
        // its own peer on the same port 1080.
        record.reset();
        peer.Stop();
    }
}
