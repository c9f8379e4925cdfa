// Secure sockets on the security toolkit against openssl s_client and s_server.
// The toolkit is loaded by bare name, found through LD_LIBRARY_PATH.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <set>
#include <thread>

#include "admin/components/socklib/sock.h"
#include "admin/components/socklib/sslsocket.h"
#include "background.h"
#include "netns/peer_process.h"
#include "netns/private_network.h"
#include "process/child_run.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"
#include "rings.h"
#include "socket_peers.h"

using socklib_test::Address;

namespace {

// unique_ptr skips its deleter for a null pointer, so a create or accept that fails can go
// straight into a SockPtr and be compared with nullptr afterwards.
struct SockDeleter {
    void operator()(SOCK* record) const { sockDestroy(record); }
};
using SockPtr = std::unique_ptr<SOCK, SockDeleter>;
// The tests declare a session before the sockets made from it. Locals are destroyed in reverse
// order, so the sockets go first and the session they use goes last.
struct SessionDeleter {
    void operator()(SSLSESSIONENV* session) const { sslSessionDestroy(session); }
};
using SessionPtr = std::unique_ptr<SSLSESSIONENV, SessionDeleter>;

// Searches the process's own memory map for the library's file name, so it is true once anything
// in this process has loaded it, an earlier test included.
bool ToolkitMapped() { return rez_test::ReadWholeFile("/proc/self/maps").find("libtro") != std::string::npos; }

bool Exists(const std::string& path) {
    struct stat info{};
    return stat(path.c_str(), &info) == 0;
}

// A listener of the session on 127.0.0.1 and a free port.
SockPtr Listen(SSLSESSIONENV* session, int* port) {
    SockPtr listener(sockCreateSSL(session, AF_INET, SOCK_STREAM, 0));
    if (listener == nullptr) return nullptr;
    const int on = 1;
    (void)sockSetOpt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    // Port 0 lets the kernel choose a free port at bind time. The port is therefore read back from
    // the bound socket and converted to host order for the caller.
    sockaddr_in any = Address("127.0.0.1", 0);
    // These calls report failure as 0, not as -1. The listener is destroyed by its SockPtr on this
    // early return, and *port stays untouched.
    if (sockBind(listener.get(), &any) == 0 || sockListen(listener.get(), 8) == 0) return nullptr;
    sockaddr_in bound{};
    (void)sockGetLocalAddress(listener.get(), &bound);
    *port = ntohs(bound.sin_port);
    return listener;
}

// Reads a byte at a time so that nothing after the newline is taken from the connection. When a
// read gives anything but 1, what has arrived so far is returned, perhaps an empty string, so
// comparing against a text ending in a newline also catches a cut connection.
std::string ReadLine(SOCK* record) {
    std::string line;
    char byte = 0;
    while (line.find('\n') == std::string::npos && sockRead(record, &byte, 1) == 1) line.push_back(byte);
    return line;
}

}  // namespace

TEST(SslSession, OtherVersionsOpenNothing) {
    // Another test in the same process may already have loaded the toolkit. Its absence can be
    // demanded at the end only if it was absent at the start.
    const bool mapped_before = ToolkitMapped();
    for (int version : {3, 6, 0, -1}) {
        SCOPED_TRACE(version);
        EXPECT_EQ(sslLibraryInit(version), nullptr);
        EXPECT_EQ(sslSessionCreate(1, version, nullptr, nullptr, nullptr), nullptr);
    }
    if (!mapped_before) {
        EXPECT_FALSE(ToolkitMapped());
    }
}

TEST(SslSession, RandomPasswordsUseTheSeventyTwoCharacters) {
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*()";
    std::set<std::size_t> lengths;
    std::set<std::string> seen;
    // If the eight lengths are drawn evenly, the chance that 400 rounds miss one of them is about
    // 8 * (7/8)^400, far below one in a billion, so the length check below does not fail by bad
    // luck.
    for (int round = 0; round < 400; ++round) {
        char password[16];
        // The buffer holds no zero byte beforehand, so the measured length comes from the
        // terminator that getRandomString writes. The longest password, 15 characters, fills the
        // 16 bytes together with it.
        std::memset(password, 'Z', sizeof(password));
        getRandomString(password);
        const std::string text(password);
        ASSERT_GE(text.size(), 8u);
        ASSERT_LE(text.size(), 15u);
        EXPECT_EQ(text.find_first_not_of(alphabet), std::string::npos) << text;
        lengths.insert(text.size());
        seen.insert(text);
    }
    EXPECT_EQ(lengths.size(), 8u) << "every length from 8 to 15 turns up";
    // At least 391 of the 400 must differ, which leaves room for up to nine repeats.
    EXPECT_GT(seen.size(), 390u);
}

TEST(SslSession, TemporaryServerSessionServesSClient) {
    // With no key ring, password or label, the session makes its own database and certificate.
    SessionPtr session(sslSessionCreate(1, 5, nullptr, nullptr, nullptr));
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->temporary, 1);
    EXPECT_STREQ(session->label, "KOV SSL");
    // Both paths are copied into strings because they are checked again after the session that
    // holds them has been destroyed.
    const std::string ring = session->keyRing;
    const std::string folder = session->temporaryFolder;
    ASSERT_TRUE(Exists(ring)) << ring;
    // rfind with position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(ring.rfind(folder + "/", 0), 0u) << "the database lives in its own folder";
    struct stat info{};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    int port = 0;
    SockPtr listener = Listen(session.get(), &port);
    ASSERT_NE(listener, nullptr);
    rez_test::TempDir scratch;
    rez_test::WriteWholeFile(scratch.File("input"), "ping\n");
    std::string served;
    // The server needs its own thread: RunChild blocks until s_client ends, and the handshake
    // needs both sides to be running. The lambda borrows listener and served, so the thread is
    // joined before either is read or released.
    std::thread server([&] {
        sockaddr_in peer{};
        SOCK* accepted = sockAccept(listener.get(), &peer);
        if (accepted == nullptr) {
            served = "accept failed: " + std::to_string(sockGetLastError(listener.get()));
            return;
        }
        served = ReadLine(accepted);
        (void)sockWrite(accepted, "pong\n", 5);
        // Closing the connection is what lets s_client finish, since -ign_eof keeps it from
        // leaving when its input ends.
        sockDestroy(accepted);
    });
    rez_test::ChildOptions options;
    options.input_path = scratch.File("input");
    options.timeout_ms = 120000;
    // Without -ign_eof the client would quit at the end of the input file, right after "ping", and
    // might miss the "pong".
    const rez_test::ChildResult client = rez_test::RunChild(
        {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-ign_eof"}, options);
    // The join comes before served is read, so the two threads do not touch the string at the same
    // time.
    server.join();
    EXPECT_EQ(served, "ping\n");
    EXPECT_NE(client.out.find("pong"), std::string::npos) << client.out << client.err;
    for (const char* part : {"OMBU Self-Signed Certificate", "KOV Network", "OU = KOV", "C = US"})
        EXPECT_NE(client.out.find(part), std::string::npos) << part;

    // The listener was made from the session and is released first. Only then can the session go
    // and take its files along.
    listener.reset();
    session.reset();
    EXPECT_FALSE(Exists(ring));
    EXPECT_FALSE(Exists(folder)) << "the folder goes with the session";
}

TEST(SslSession, ClientSessionTalksToSServerAndVerifiesIt) {
    const trokit_test::Rings& rings = trokit_test::Rings::Get();
    // With -rev the server sends each received line back reversed, so "hello" must return as
    // "olleh". A correct answer proves that data passed in both directions.
    trokit_test::Background origin({"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", rings.Pem("server"),
                                    "-key", rings.Key("server"), "-rev"});
    const int port = origin.Port();
    ASSERT_NE(port, 0);
    SessionPtr session(sslSessionCreate(0, 5, rings.good.c_str(), trokit_test::kRingPassword, "server"));
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->temporary, 0);
    SockPtr record(sockCreateSSL(session.get(), AF_INET, SOCK_STREAM, 0));
    ASSERT_NE(record, nullptr);
    ASSERT_NE(record->secure, nullptr);
    sockaddr_in target = Address("127.0.0.1", port);
    ASSERT_EQ(sockConnect(record.get(), &target), 1) << sockGetLastError(record.get());
    EXPECT_EQ(sockWrite(record.get(), "hello\n", 6), 6);
    EXPECT_EQ(ReadLine(record.get()), "olleh\n");
    // Gathered parts go through the session one after the other.
    const iovec parts[2] = {{const_cast<char*>("ab"), 2}, {const_cast<char*>("c\n"), 2}};
    // The parts "ab" and "c\n" are 2 bytes each, hence 4. The server sees the single line "abc"
    // and answers "cba", which shows that the order was kept.
    EXPECT_EQ(sockWriteGathered(record.get(), parts, 2), 4);
    EXPECT_EQ(ReadLine(record.get()), "cba\n");
    char none[8];
    // Both answers have been read to their newline, so a read that does not wait finds nothing and
    // reports -1 with EAGAIN instead of blocking.
    EXPECT_EQ(sockReadNow(record.get(), none, sizeof(none)), -1) << "nothing waits on the socket";
    EXPECT_EQ(sockGetLastError(record.get()), EAGAIN);
    EXPECT_EQ(sockShutdown(record.get(), SHUT_WR), 0) << "the session ends a secure socket's sending side";

    // a server the client does not trust: the handshake fails and closes the record
    rez_test::TempDir scratch;
    // This separate Pki signs a certificate that has nothing to do with the client's key ring. The
    // same session is used again, so the refusal comes from the server's certificate and not from
    // a different setup.
    trokit_test::Pki pki(scratch.path());
    pki.MakeCert("stranger", {"/CN=localhost/O=Elsewhere/C=US"});
    trokit_test::Background stranger({"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                                      pki.Path("stranger.pem"), "-key", pki.Path("stranger.key")});
    const int stranger_port = stranger.Port();
    ASSERT_NE(stranger_port, 0);
    SockPtr refused(sockCreateSSL(session.get(), AF_INET, SOCK_STREAM, 0));
    sockaddr_in stranger_target = Address("127.0.0.1", stranger_port);
    EXPECT_EQ(sockConnect(refused.get(), &stranger_target), 0);
    EXPECT_NE(sockGetLastError(refused.get()), 0) << "the toolkit's status of the failed handshake";
    // The record outlives the failed connect with its descriptor at -1 and its secure part gone.
    // It still has to be destroyed, which SockPtr does.
    EXPECT_EQ(sockSocket(refused.get()), -1);
    EXPECT_EQ(refused->secure, nullptr);
}

TEST(SslSession, MissingLabelMeansATemporaryDatabase) {
    const trokit_test::Rings& rings = trokit_test::Rings::Get();
    // A ring and its password are given here, but the null label alone decides: the session turns
    // temporary and names a key ring other than the one passed in.
    SessionPtr session(sslSessionCreate(1, 5, rings.good.c_str(), trokit_test::kRingPassword, nullptr));
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->temporary, 1);
    EXPECT_NE(std::string(session->keyRing), rings.good);
    SessionPtr wrong(sslSessionCreate(1, 5, rings.good.c_str(), "not the password", "server"));
    EXPECT_EQ(wrong, nullptr) << "a key ring that cannot be opened makes no session";
}

TEST(SslSession, AcceptWithoutHandshakeLeavesTheHandshakeToTheCaller) {
    SessionPtr session(sslSessionCreate(1, 5, nullptr, nullptr, nullptr));
    ASSERT_NE(session, nullptr);
    int port = 0;
    SockPtr listener = Listen(session.get(), &port);
    ASSERT_NE(listener, nullptr);
    // a client that connects and says nothing
    SockPtr silent(sockCreate(AF_INET, SOCK_STREAM, 0));
    sockaddr_in target = Address("127.0.0.1", port);
    ASSERT_EQ(sockConnect(silent.get(), &target), 1);
    sockaddr_in peer{};
    // Returning from this call is itself the check. The client has sent nothing, so an accept that
    // ran the handshake would wait here.
    SockPtr accepted(sockAcceptWithoutHandshake(listener.get(), &peer));
    ASSERT_NE(accepted, nullptr) << "the accept returns without waiting for the client";
    ASSERT_NE(accepted->secure, nullptr);
    char buffer[8];
    // The secure part exists but has no finished handshake behind it, so the read gives 0 at once
    // rather than waiting for the silent client.
    EXPECT_EQ(sockRead(accepted.get(), buffer, sizeof(buffer)), 0) << "no secure socket opened yet";
    // Closing the client has to come before the handshake call, which would otherwise wait for
    // bytes that this client does not send.
    silent.reset();  // the client goes: the handshake fails at once
    EXPECT_EQ(sockServerHandshake(accepted.get()), 0);
    EXPECT_NE(sockGetLastError(accepted.get()), 0);
    EXPECT_EQ(sockSocket(accepted.get()), -1);

    // the same listener then serves a real client on the caller's thread; the
    // client then sends a forged record, so the secure read fails: -1, not 0
    std::string served;
    // From here until the join, peer belongs to this thread. RunChild keeps the main thread busy
    // with the client in the meantime.
    std::thread server([&] {
        SOCK* next = sockAcceptWithoutHandshake(listener.get(), &peer);
        if (next == nullptr) return;
        if (sockServerHandshake(next) == 1) {
            served = ReadLine(next);
            (void)sockWrite(next, "y\n", 2);
            char byte = 0;
            // The failing read must run before the last error is asked for, so the two results are
            // appended in separate statements.
            served += "read " + std::to_string(sockRead(next, &byte, 1));
            served += " error " + std::string(sockGetLastError(next) != 0 ? "kept" : "none");
        }
        // Reached after a failed handshake too, so the raw pointer is released on both paths.
        sockDestroy(next);
    });
    // The script first exchanges proper lines, then writes through a duplicate of the descriptor,
    // beneath the TLS layer, so the server gets a record its session keys did not produce. The
    // final recv keeps the client around until the server answers or closes, for at most 60
    // seconds; a timeout or a reset is an OSError and is ignored.
    const char* const client_script =
        "import os, socket, ssl, sys\n"
        "context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)\n"
        "context.check_hostname = False\n"
        "context.verify_mode = ssl.CERT_NONE\n"
        "raw = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
        "secure = context.wrap_socket(raw)\n"
        "secure.sendall(b'x\\n')\n"
        "print(secure.recv(2).decode(), end='')\n"
        "forger = socket.socket(fileno=os.dup(secure.fileno()))\n"
        "forger.sendall(bytes.fromhex('1703030010') + b'0123456789abcdef')\n"
        "forger.settimeout(60)\n"
        "try:\n"
        "    forger.recv(64)\n"
        "except OSError:\n"
        "    pass\n";
    rez_test::TempDir scratch;
    rez_test::WriteWholeFile(scratch.File("client.py"), client_script);
    rez_test::ChildOptions options;
    options.timeout_ms = 120000;
    const rez_test::ChildResult client =
        rez_test::RunChild({PYTHON3_BINARY, scratch.File("client.py"), std::to_string(port)}, options);
    server.join();
    EXPECT_EQ(client.out, "y\n") << client.err;
    // "x\n" comes from ReadLine, "read -1" from the forged record, and "error kept" from a last
    // error other than zero.
    EXPECT_EQ(served, "x\nread -1 error kept");
}
