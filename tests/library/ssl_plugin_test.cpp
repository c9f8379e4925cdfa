// The SSL plug-in's set-up in one call (results and traces of each step),
// the security switch, the toolkit's send hook with the thread's QoS control
// data as ancillary data, and the QoS attribute of a secure session.

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "library/core/globals.h"
#include "library/core/thread_record.h"
#include "library/http/ssl_plugin.h"
#include "library/http/ssl_server.h"
#include "library/net/socket.h"
#include "library/trace/trace.h"
#include "library_support.h"
#include "rings.h"
#include "trokit.h"

namespace {

using trokit_test::Rings;

// The ssl module's lines that a call writes.
template <typename Call>
std::string SslTrace(Call call) {
    // Flags are reset before and after the call, so the capture has the ssl module's lines and not
    // those of modules switched on earlier, and later tests don't inherit the high trace level.
    HTTrace_reset();
    SetWWW_TraceFlag(HT_TRACE_HIGH);
    HTTrace_set(HT_TRACE_ssl, 1);
    testing::internal::CaptureStderr();
    call();
    std::string lines = weblib_test::TraceBodies(testing::internal::GetCapturedStderr());
    HTTrace_reset();
    return lines;
}

// Starts the library and loads the toolkit before each test. A failed load is a fatal check in
// SetUp, so the test body is then not run.
class SslPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        weblib_test::StartLibrary();
        ASSERT_EQ(HTTROkit_load(), 0) << "libtro5ssl.so by name";
    }
    // Names only the arguments that the tests vary. The defaults mean no card and no V3 cipher
    // specs; the 600 is the session time-out that appears in the trace.
    int Init(const char *keyring, const char *stash, int card_kind = 0, int card_on = 0, const char *v3_specs = "") {
        return HTTROkit_init("", keyring, stash, 0, 600, "", v3_specs, 1, card_kind, card_on, nullptr, "", "");
    }
};

TEST_F(SslPlugin, InitSetsUpBothEnvironmentsWithTheirTraces) {
    const Rings &rings = Rings::Get();
    const struct {
        const char *name;
        int card_kind, card_on;
        const char *v3_specs;
        std::vector<const char *> lines;
    } cases[] = {
        {"no card", 0, 0, "", {"SSL......... No CryptoCard set\n", "SSL.......  No V3 cipher specs will be used.\n"}},
        {"card 1 on", 1, 1, "", {"SSL......... TRO_ACCELERATOR_RAINBOW_CS set ON\n"}},
        {"card 2 off", 2, 0, "", {"SSL......... tro_env_h, TRO_ACCELERATOR_NCIPHER_NF set OFF\n"}},
        {"card 7", 7, 1, "", {"SSL......... Unknown or not supported CryptoCard, using Soft\n"}},
        {"cipher specs", 0, 0, "C02F", {"SSL.......  V3 cipher specs C02F, session time-out 600\n"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at -1, so a call that never stored its result can't pass as the 0 expected below.
        int rc = -1;
        const std::string trace = SslTrace([&] { rc = Init(rings.good.c_str(), rings.stash.c_str(), c.card_kind, c.card_on, c.v3_specs); });
        EXPECT_EQ(rc, 0);
        EXPECT_NE(trace.find("SSL......... tro_attribute_set_enum PROTOCOL_TLS_ON: 0\n"), std::string::npos) << trace;
        EXPECT_NE(trace.find("SSL..... Cert valid to "), std::string::npos) << trace;
        // This text is traced when an environment fails, so its absence shows that both the
        // client's and the server's were set up, which the result alone would not.
        EXPECT_EQ(trace.find("TRO Environment setup"), std::string::npos) << trace;
        for (const char *line : c.lines) EXPECT_NE(trace.find(line), std::string::npos) << line << trace;
    }
}

TEST_F(SslPlugin, InitGivesTheClientEnvironmentsResult) {
    const Rings &rings = Rings::Get();
    // Each row spoils one input and leaves the others good, so the code returned can be put down
    // to that input.
    const struct {
        const char *name;
        const char *keyring, *stash, *v3_specs;
        int want;
    } cases[] = {
        {"no keyring", "", rings.stash.c_str(), "", 202},
        {"no stash", rings.good.c_str(), "", "", 201},
        {"bad cipher spec", rings.good.c_str(), rings.stash.c_str(), "zz", 422},
        {"expired own certificate", rings.expired.c_str(), rings.stash.c_str(), "", 107},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int rc = -1;
        const std::string trace = SslTrace([&] { rc = Init(c.keyring, c.stash, 0, 0, c.v3_specs); });
        EXPECT_EQ(rc, c.want);
        // Both environments fail, each traced.
        const std::string line = "SSL......... TRO Environment setup:  " + std::to_string(c.want) + "\n";
        // Client and server environments write the same line, so the second search starts one
        // character after the first match. Without that offset it would find the first line again.
        const size_t first = trace.find(line);
        ASSERT_NE(first, std::string::npos) << trace;
        EXPECT_NE(trace.find(line, first + 1), std::string::npos) << trace;
    }
    // A server environment that fails (PKCS#11 keys are not available) leaves the client's working.
    SetSSLPKCS11DriverPath("/usr/lib/no-such-driver.so");
    int rc = -1;
    const std::string trace = SslTrace([&] { rc = Init(rings.good.c_str(), rings.stash.c_str()); });
    // The path is cleared before the checks, so that neither a failure here nor a later test
    // starts with a driver path that can't be loaded.
    SetSSLPKCS11DriverPath(nullptr);
    EXPECT_EQ(rc, 0);
    // The server's 449 shows only in the trace, while the result stays 0. A caller that needs the
    // server side can't rely on the result alone.
    EXPECT_NE(trace.find("SSL......... TRO Environment setup:  449\n"), std::string::npos) << trace;
}

TEST_F(SslPlugin, HandshakesWaitForTheSecuritySwitch) {
    const Rings &rings = Rings::Get();
    ASSERT_EQ(Init(rings.good.c_str(), rings.stash.c_str()), 0);
    // Set after Init, so the first handshake meets the switch off whatever state the set-up left
    // it in.
    ssl_disableHTSecurity();
    EXPECT_EQ(ssl_getHTSecurity(), 0);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    HTSocket socket = {};
    socket.socket = fds[0];
    int rc = -1;
    const std::string trace = SslTrace([&] { rc = HTTROkit_secureSocInit(&socket, HT_SSL_CLIENT_SESSION, nullptr); });
    EXPECT_EQ(rc, 1);
    // The whole trace is this one line: the call stops at the switch and starts no handshake.
    EXPECT_EQ(trace, "SSL..... all security settings were not loaded correctly: 0\n");
    ssl_enableHTSecurity();
    EXPECT_EQ(ssl_getHTSecurity(), 1);
    // The result changes from 1 to 12, which shows that the switch no longer stops the call and
    // that the session kind is looked at next.
    EXPECT_EQ(HTTROkit_secureSocInit(&socket, 600, nullptr), 12) << "an unknown session kind";
    ssl_disableHTSecurity();
    close(fds[0]);
    close(fds[1]);
}

// One SCM_RIGHTS message passing fd.
struct PassedFd {
    // The array needs the alignment of cmsghdr because a header is written straight into it.
    // CMSG_SPACE includes the padding after the data, and this full size is what the tests pass as
    // the length of the control data.
    alignas(cmsghdr) char buffer[CMSG_SPACE(sizeof(int))] = {};
    explicit PassedFd(int fd) {
        auto *header = reinterpret_cast<cmsghdr *>(buffer);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        // The header's own length is CMSG_LEN, which leaves out the trailing padding that the
        // buffer size includes.
        header->cmsg_len = CMSG_LEN(sizeof(int));
        // Copied byte by byte, since the data area is not guaranteed to be aligned for an int.
        std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    }
};

// Reads one message: its bytes, and the descriptor it carried (-1: none).
std::pair<std::string, int> Receive(int fd) {
    char data[64];
    // Room for exactly one descriptor, which is all that the tests send with a message.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    iovec piece = {data, sizeof data};
    msghdr message = {};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // Reads at most 64 bytes; on a stream socket anything beyond that stays for the next call. The
    // flag makes a received descriptor close on exec. It belongs to the caller, who must close it.
    const ssize_t got = recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
    if (got < 0) return {"", -1};
    int passed = -1;
    for (cmsghdr *header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header))
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) std::memcpy(&passed, CMSG_DATA(header), sizeof passed);
    return {std::string(data, static_cast<size_t>(got)), passed};
}

// A descriptor sent over a socket arrives under a new number, so the numbers can't be compared.
// Inode numbers are unique only within one device, hence the check of both.
bool SameFile(int a, int b) {
    struct stat first = {}, second = {};
    return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_ino == second.st_ino && first.st_dev == second.st_dev;
}

TEST_F(SslPlugin, SendHookAttachesTheThreadsQosControlData) {
    int fds[2], pipe_fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // The pipe serves as a file that can be recognised after its descriptor has travelled as
    // control data.
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);

    EXPECT_EQ(HTTROkit_sendmsg(fds[0], "plain", 5), 5);
    auto got = Receive(fds[1]);
    EXPECT_EQ(got.first, "plain");
    EXPECT_EQ(got.second, -1) << "no control data without the key's value";

    PassedFd control(pipe_fds[0]);
    HTQosControl qos = {control.buffer, static_cast<int>(sizeof control.buffer)};
    // The thread's key holds a pointer to a local structure, which in turn points to the local
    // buffer. It is cleared right after the send, so that nothing on this thread follows it later.
    ASSERT_EQ(pthread_setspecific(tqos_key_value, &qos), 0);
    EXPECT_EQ(HTTROkit_sendmsg(fds[0], "with qos", 8), 8);
    pthread_setspecific(tqos_key_value, nullptr);
    got = Receive(fds[1]);
    EXPECT_EQ(got.first, "with qos");
    // Fatal, because the comparison and the close below need a real descriptor.
    ASSERT_GE(got.second, 0);
    EXPECT_TRUE(SameFile(got.second, pipe_fds[0]));
    close(got.second);

    // The plain socket writer attaches the thread record's data the same way.
    weblib_test::ThreadRecord record;
    // The same control bytes now come from the thread record, while the key is already null, so
    // the writer itself must pass them on.
    record.get()->qos_data = control.buffer;
    record.get()->qos_length = static_cast<int>(sizeof control.buffer);
    HTSocket socket = {};
    socket.socket = fds[0];
    EXPECT_EQ(HTSocket_writemsg(&socket, "writer", 6, record.get()), 6);
    record.get()->qos_data = nullptr;
    record.get()->qos_length = 0;
    got = Receive(fds[1]);
    EXPECT_EQ(got.first, "writer");
    ASSERT_GE(got.second, 0);
    close(got.second);

    // A peer gone: -1 with EPIPE and a trace, never SIGPIPE.
    close(fds[1]);
    int rc = 0, error = 0;
    const std::string trace = SslTrace([&] {
        rc = HTTROkit_sendmsg(fds[0], "late", 4);
        // Saved inside the traced call, straight after the send, because handling the captured
        // output afterwards may change errno.
        error = errno;
    });
    EXPECT_EQ(rc, -1);
    // An ordinary write to a closed peer raises SIGPIPE, which by default ends the process.
    // Reaching this check shows that the hook suppresses it and reports the error instead.
    EXPECT_EQ(error, EPIPE);
    EXPECT_EQ(trace, "SSL......... tro sendmsg failed on socket " + std::to_string(fds[0]) + "\n");
    close(fds[0]);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

TEST_F(SslPlugin, SecureWritesCarryTheQosDataThroughTheSendHook) {
    const Rings &rings = Rings::Get();
    ASSERT_EQ(Init(rings.good.c_str(), rings.stash.c_str()), 0);
    ssl_enableHTSecurity();
    // The peer is driven with the toolkit directly, so only the client side runs through the
    // plug-in.
    tro_handle server_env = trokit_test::RingEnvironment(TRO_SESSION_SERVER);
    ASSERT_NE(server_env, nullptr);
    int fds[2], pipe_fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    tro_handle server = nullptr;
    ASSERT_EQ(tro_secure_soc_open(server_env, &server), 0);
    // The session must know its descriptor before the handshake starts on it.
    tro_attribute_set_numeric_value(server, TRO_ATTR_FD, fds[1]);
    int server_status = -1;
    // Each side of a handshake waits for the other, so the server's half needs its own thread
    // while the client's runs on this one.
    std::thread accepting([&] { server_status = tro_secure_soc_init(server); });
    weblib_test::ThreadRecord record;
    HTSocket *client = HTSocketQueue_get();
    client->socket = fds[0];
    // A non-fatal check on purpose of the join below: leaving the test here with the thread
    // unjoined would end the whole program.
    EXPECT_EQ(HTTROkit_secureSocInit(client, HT_SSL_CLIENT_SESSION, record.get()), 0);
    accepting.join();
    ASSERT_EQ(server_status, 0);

    // The server's end is read raw from here on: the record is ciphertext, the descriptor is not.
    PassedFd control(pipe_fds[0]);
    record.get()->qos_data = control.buffer;
    record.get()->qos_length = static_cast<int>(sizeof control.buffer);
    // The result counts the caller's 6 plain bytes, not the longer encrypted record that goes over
    // the socket.
    EXPECT_EQ(HTSocket_writemsg(client, "secret", 6, record.get()), 6);
    auto got = Receive(fds[1]);
    // The plain text must not be readable on the wire, which shows that the write went through the
    // secure session.
    EXPECT_EQ(got.first.find("secret"), std::string::npos);
    ASSERT_GE(got.second, 0) << "the QoS data went out with the record";
    EXPECT_TRUE(SameFile(got.second, pipe_fds[0]));
    close(got.second);
    // For a secure write the data reaches the send hook by way of the thread's key. If the key
    // stayed set, the next write on this thread would send the descriptor again.
    EXPECT_EQ(HTSocket_qosControl(), nullptr) << "the key is cleared after the write";
    record.get()->qos_data = nullptr;
    record.get()->qos_length = 0;
    // The same session without QoS data: the record still arrives, but with no descriptor.
    EXPECT_EQ(HTSocket_writemsg(client, "more", 4, record.get()), 4);
    got = Receive(fds[1]);
    EXPECT_FALSE(got.first.empty());
    EXPECT_EQ(got.second, -1);

    ssl_disableHTSecurity();
    // Both sessions are closed before the server environment they depend on, and the descriptors
    // go last, as closing a session may still use them.
    HTTROkit_secureSocClose(client, record.get());
    tro_secure_soc_close(&server);
    HTSocketQueue_return(client);
    tro_environment_close(&server_env);
    for (int fd : {fds[0], fds[1], pipe_fds[0], pipe_fds[1]}) close(fd);
}

TEST_F(SslPlugin, QosControlDataGoesToTheSecureSession) {
    weblib_test::ThreadRecord record;
    // All zero apart from the socket number, so there is no secure session to take the attribute.
    HTSocket plain = {};
    plain.socket = -1;
    int rc = -1;
    std::string trace = SslTrace([&] { rc = HTTROkit_set_attr_buf(&plain, record.get()); });
    // Without QoS data the missing session doesn't matter: the answer is 0, and only the first
    // line is traced.
    EXPECT_EQ(rc, 0) << "a request without QoS data";
    EXPECT_EQ(trace, "SSL.......  Set control info for QoS.\n");

    char data[] = "qos bytes";
    record.get()->qos_data = data;
    // The nine characters of the text, without the terminating zero.
    record.get()->qos_length = 9;
    trace = SslTrace([&] { rc = HTTROkit_set_attr_buf(&plain, record.get()); });
    EXPECT_EQ(rc, 1) << "no secure session";
    EXPECT_EQ(trace, "SSL.......  Set control info for QoS.\nSSL.......  Set control info for QoS failed.\n");

    tro_handle env = trokit_test::RingEnvironment(TRO_SESSION_CLIENT);
    ASSERT_NE(env, nullptr);
    HTSocket secure = {};
    // The session is opened but no handshake is made, so the attribute can be set before the
    // connection is.
    ASSERT_EQ(tro_secure_soc_open(env, &secure.ssl), 0);
    trace = SslTrace([&] { rc = HTTROkit_set_attr_buf(&secure, record.get()); });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(trace, "SSL.......  Set control info for QoS.\nSSL.......  Set control info for QoS succeed.\n");
    // The text is a local declared after the record and goes out of scope before it, so the
    // pointer is taken out first.
    record.get()->qos_data = nullptr;
    record.get()->qos_length = 0;
    tro_secure_soc_close(&secure.ssl);
    tro_environment_close(&env);
}

}  // namespace
