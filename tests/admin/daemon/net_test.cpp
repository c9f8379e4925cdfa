/*
 * Exercises BaseSocket address lookups, the NetworkMangle round trip and real connections over the
 * loopback interface. The socket tests share a listener on a free port and the global running
 * flag, which must be set for WaitForRequest to hand out connections. A test plays the client with
 * plain socket calls and the daemon side with BaseSocket objects, mostly in one thread.
 */
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "admin/daemon/net/base_socket.h"
#include "admin/daemon/net/network_mangle.h"
#include "admin/daemon/startup/daemon_state.h"
#include "process/loopback_port.h"

namespace {

TEST(DrunamdAddresses, DottedAddressesAndNamesAreComparedByAddress) {
    const struct {
        const char* first;
        const char* second;
        bool equal;
    } cases[] = {
        {"127.0.0.2", "127.0.0.2", true},
        {"127.0.0.2", "127.0.0.3", false},
        {"127.0.0.1", "localhost", true},
        {"localhost", "127.0.0.1", true},
        {"localhost", "localhost", true},
        {"127.0.0.1", "no-such-host.invalid", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " / " + c.second);
        EXPECT_EQ(BaseSocket::AreIPAddrsEqual(sstring(c.first), sstring(c.second)), c.equal);
    }
}

TEST(DrunamdAddresses, AddressAsNumberKeepsTheDottedByteOrder) {
    const std::uint32_t number = BaseSocket::GetIPAddrAsNum(sstring("10.1.2.3"), 0);
    unsigned char bytes[4];
    // Copying the bytes shows their order in memory, which is independent of the host's byte
    // order. On a little-endian machine the number itself reads 0x0302010A.
    std::memcpy(bytes, &number, 4);
    EXPECT_EQ(bytes[0], 10);
    EXPECT_EQ(bytes[1], 1);
    EXPECT_EQ(bytes[2], 2);
    EXPECT_EQ(bytes[3], 3);
    // The second argument is an index from 0. This address has a single entry, so index 1 is past
    // the end and gives 0.
    EXPECT_EQ(BaseSocket::GetIPAddrAsNum(sstring("10.1.2.3"), 1), 0u);
    EXPECT_EQ(BaseSocket::GetNumIPAddrs(sstring("10.1.2.3")), 1u);
    EXPECT_EQ(BaseSocket::GetNumIPAddrs(sstring("no-such-host.invalid")), 0u);
    EXPECT_GT(BaseSocket::GetHostName().getLength(), 0u);
}

TEST(DrunamdScrambler, UnmangleUndoesMangleAndTheTableRepeatsEvery100Units) {
    // A fixed seed makes std::rand() draws repeatable; it comes before BaseSocket_Init so that any
    // draws made there are covered.
    std::srand(7);
    ASSERT_TRUE(BaseSocket_Init());
    std::u16string long_text;
    for (int index = 0; index < 150; ++index) long_text += static_cast<char16_t>(u'a' + index % 26);
    const std::u16string texts[] = {u"", u"root", u"\u00e9t\u00e9 \u4e2d", u"\x0001\xffff\x8000", long_text};
    for (const std::u16string& text : texts) {
        SCOPED_TRACE(text.size());
        // The constructor gets a pointer without a length, so the test texts must not contain a
        // zero unit. The values 0xffff and 0x8000 check that the full 16-bit range survives.
        const sstring plain(reinterpret_cast<const unsigned short*>(text.c_str()));
        const sstring mangled = NetworkMangle(plain);
        EXPECT_EQ(mangled.getLength(), plain.getLength());
        EXPECT_TRUE(NetworkUnmangle(mangled) == plain);
        if (text == u"root") {
            // Checked for one ordinary word; an empty text has nothing to scramble and comes back
            // equal.
            EXPECT_FALSE(mangled == plain);
        }
    }
    // Units 100 apart that hold the same character are scrambled alike.
    const sstring plain(reinterpret_cast<const unsigned short*>(long_text.c_str()));
    const sstring mangled = NetworkMangle(plain);
    for (unsigned index = 0; index + 100 < plain.getLength(); ++index)
        if (plain[index] == plain[index + 100]) {
            EXPECT_EQ(mangled[index], mangled[index + 100]) << index;
        }
}

class DrunamdSocket : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before any connection is accepted, since WaitForRequest returns null once the flag
        // is cleared. The flag is global, so TearDown clears it again for the next test.
        g.running.store(true);
        port_ = rez_test::FreeLoopbackPort();
        ASSERT_GT(port_, 0);
        ASSERT_TRUE(listener_.CreateStreamServer(port_, 0xFFFFFFFFul, sstring("127.0.0.1")));
    }
    void TearDown() override { g.running.store(false); }
    // The kernel completes the connection from the listen queue, so this returns before
    // WaitForRequest is called and no second thread is needed. The caller must close the
    // descriptor.
    int Connect() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(static_cast<std::uint16_t>(port_));
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target), 0);
        return fd;
    }
    int port_ = 0;
    BaseSocket listener_;
};

TEST_F(DrunamdSocket, SecondCreationOnAnOpenSocketIsRefused) {
    EXPECT_FALSE(listener_.CreateStreamServer(port_, 128, sstring("127.0.0.1")));
    EXPECT_FALSE(listener_.CreateStreamClient(sstring("127.0.0.1"), port_));
    // The refused attempts must leave the open socket as it was: still listening, with the same
    // address and port.
    EXPECT_TRUE(listener_.IsListening());
    EXPECT_EQ(listener_.GetHostIP().compare("127.0.0.1"), 0);
    EXPECT_EQ(listener_.GetPort(), static_cast<unsigned long>(port_));
}

TEST_F(DrunamdSocket, AcceptedConnectionCarriesBytesBothWays) {
    const int client = Connect();
    // WaitForRequest returns a raw pointer that the caller owns, so it goes straight into a
    // unique_ptr.
    std::unique_ptr<BaseSocket> connection(listener_.WaitForRequest());
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->BeginSession());
    EXPECT_EQ(connection->GetSocketPeer().compare("127.0.0.1"), 0);
    ASSERT_EQ(::send(client, "hello", 5, 0), 5);
    unsigned char buffer[16];
    int count = 0;
    ASSERT_TRUE(connection->RecvData(buffer, sizeof buffer, &count));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(count)), "hello");
    ASSERT_TRUE(connection->SendData(reinterpret_cast<const unsigned char*>("back"), 4));
    char reply[8] = {};
    EXPECT_EQ(::recv(client, reply, sizeof reply, 0), 4);
    ::close(client);
    // The return value alone does not show that data arrived: the peer's close gives true with a
    // count of 0, while a read after the own Close gives false with -1.
    ASSERT_TRUE(connection->RecvData(buffer, sizeof buffer, &count));
    EXPECT_EQ(count, 0) << "the peer's end reads as no bytes";
    connection->Close();
    EXPECT_FALSE(connection->RecvData(buffer, sizeof buffer, &count));
    EXPECT_EQ(count, -1);
    EXPECT_FALSE(connection->SendData(buffer, 1));
}

TEST_F(DrunamdSocket, ConnectionAfterRunningWasClearedIsClosedAtOnce) {
    g.running.store(false);
    const int client = Connect();
    // The client's connect has already succeeded in the kernel, so the pending connection must be
    // taken and closed, not just left waiting. The client then reads 0 bytes, the end of the
    // stream.
    EXPECT_EQ(listener_.WaitForRequest(), nullptr);
    char byte = 0;
    EXPECT_EQ(::recv(client, &byte, 1, 0), 0) << "the refused connection is closed";
    ::close(client);
}

TEST_F(DrunamdSocket, ClosingTheListenerWakesAReadOnAConnectionWithoutFreeingIt) {
    const int client = Connect();
    std::unique_ptr<BaseSocket> connection(listener_.WaitForRequest());
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->BeginSession());
    // Both start with values that mean success, so the test fails if the reader does not overwrite
    // them.
    bool read_ok = true;
    int count = 1;
    std::thread reader([&] {
        unsigned char buffer[16];
        read_ok = connection->RecvData(buffer, sizeof buffer, &count) && count > 0;
    });
    // May run before or after the reader reaches its read; in both orders the read must end
    // without data. The join comes before read_ok is examined, so the two threads do not access it
    // at the same time, and a read that is not woken would hang there.
    listener_.Close();
    reader.join();
    EXPECT_FALSE(read_ok) << "the blocked read came back without data";
    EXPECT_TRUE(connection->IsValid()) << "the connection is still its thread's to close";
    // The connection object is still valid but its stream has been shut down, so sending fails as
    // well.
    EXPECT_FALSE(connection->SendData(reinterpret_cast<const unsigned char*>("x"), 1));
    connection.reset();
    ::close(client);
}

}  // namespace
