// What each kind of bad input gets from the SSL library: a status, never a crash.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <thread>

#include "process/whole_file.h"
#include "rings.h"

namespace {

using trokit_test::kRingPassword;
using trokit_test::MakeEnvironment;
using trokit_test::Rings;

// Length 0 goes with a C string here, so the text ends at its NUL and a value with a NUL inside
// would be cut there.
int Text(tro_handle env, int id, const std::string& value) { return tro_attribute_set_buffer(env, id, value.c_str(), 0); }

TEST(TroStrerror, EveryStatusHasItsOwnText) {
    const int statuses[] = {TRO_OK, 1, 3, 4, 98, 107, 201, 202, 401, 402, 408, 421, 422, 440, 441, 442, 443, 444,
                            445, 446, 447, 448, 449, 450, 451, 452};
    std::set<std::string> texts;
    // Known statuses are checked for a text of their own, then collected in a set. Equal texts
    // collapse there, so two statuses sharing one would leave 25 entries instead of 26 and fail
    // the size check.
    for (int status : statuses) {
        SCOPED_TRACE(status);
        const char* text = tro_strerror(status);
        // This has to be an ASSERT: a null pointer must not go on to build a std::string for the
        // set.
        ASSERT_NE(text, nullptr);
        EXPECT_STRNE(text, "Unknown error");
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), std::size(statuses));
    // The unknown values cover a negative number, gaps between known statuses such as 2 and 99,
    // and numbers above the highest known one, 452.
    for (int unknown : {-1, 2, 99, 500, 1002, 1 << 30}) EXPECT_STREQ(tro_strerror(unknown), "Unknown error");
    EXPECT_STREQ(tro_strerror(TRO_ERR_KEYRING_PASSWORD), "Wrong keyring password");
    EXPECT_STREQ(tro_strerror(TRO_ERR_V3_SPECS), "Invalid or refused cipher list");
}

// Table-driven: a row's configure function sets attributes on an environment, and the status that
// MakeEnvironment reports is compared with want. The fixture files are made first because the rows
// carry their paths.
TEST(EnvironmentInit, EachBadInputGetsItsStatus) {
    const Rings& rings = Rings::Get();
    std::string garbage = rings.pki.Path("garbage.kdb");
    rez_test::WriteWholeFile(garbage, std::string(4096, 'g'));
    std::string open_stash = rings.pki.Path("open.sth");
    std::string bad_stash = rings.pki.Path("bad.sth");
    // An exact copy of the good stash, so the 0644 mode below is the one thing that can get it
    // refused.
    rez_test::WriteWholeFile(open_stash, rez_test::ReadWholeFile(rings.stash));
    chmod(open_stash.c_str(), 0644);
    rez_test::WriteWholeFile(bad_stash, "TROSTH1\nnot really a stash at all, just some bytes");
    // With mode 0600 the permissions are in order, which leaves the content as the reason for
    // TRO_ERR_STASH.
    chmod(bad_stash.c_str(), 0600);

    // Builds a configure step that outlives this call. The keyring path is copied into it, but the
    // password is held as a bare pointer, so its text must last as long as the table. A null
    // password skips the setter, which is different from setting an empty one.
    auto ring = [](const std::string& keyring, const char* password) {
        return [=](tro_handle env) {
            int status = Text(env, TRO_ATTR_KEYRING_FILE, keyring);
            if (status == 0 && password != nullptr) status = Text(env, TRO_ATTR_KEYRING_PASSWORD, password);
            return status;
        };
    };
    // Chains two steps and stops at the first that fails, so a refused keyring attribute is not
    // covered up by a later setter that succeeds.
    auto with = [](std::function<int(tro_handle)> first, std::function<int(tro_handle)> then) {
        return [=](tro_handle env) {
            int status = first(env);
            return status == 0 ? then(env) : status;
        };
    };
    auto good = ring(rings.good, kRingPassword);
    const struct {
        const char* name;
        std::function<int(tro_handle)> configure;
        int want;
        // Rows that leave this out get nullptr and run with the library's own minimum. The
        // 1024-bit ring appears twice for that reason: TRO_ERR_WEAK_KEY without a value, TRO_OK
        // with "1024".
        const char* minimum_bits = nullptr;
    } cases[] = {
        {"good keyring and password", good, TRO_OK},
        {"no keyring at all", [](tro_handle) { return 0; }, TRO_OK},
        {"wrong keyring password", ring(rings.good, "wrong"), TRO_ERR_KEYRING_PASSWORD},
        {"keyring without password or stash", ring(rings.good, nullptr), TRO_ERR_KEYRING_PASSWORD},
        {"keyring missing", ring(rings.pki.Path("none.kdb"), kRingPassword), TRO_ERR_KEYRING_OPEN},
        {"not a keyring", ring(garbage, kRingPassword), TRO_ERR_KEYRING_OPEN},
        {"expired own certificate", ring(rings.expired, kRingPassword), TRO_ERR_CERT_EXPIRED},
        {"own key of 1024 bits", ring(rings.weak, kRingPassword), TRO_ERR_WEAK_KEY},
        {"own key of 1024 bits in compatibility mode", ring(rings.weak, kRingPassword), TRO_OK, "1024"},
        {"stash", with(ring(rings.good, nullptr), [&](tro_handle e) { return Text(e, TRO_ATTR_KEYRING_STASH, rings.stash); }),
         TRO_OK},
        {"stash readable by others",
         with(ring(rings.good, nullptr), [=](tro_handle e) { return Text(e, TRO_ATTR_KEYRING_STASH, open_stash); }),
         TRO_ERR_STASH},
        {"stash of garbage",
         with(ring(rings.good, nullptr), [=](tro_handle e) { return Text(e, TRO_ATTR_KEYRING_STASH, bad_stash); }),
         TRO_ERR_STASH},
        {"password wins over a bad stash",
         with(good, [=](tro_handle e) { return Text(e, TRO_ATTR_KEYRING_STASH, bad_stash); }), TRO_OK},
        {"TLS off", with(good, [](tro_handle e) { return tro_attribute_set_enum(e, TRO_ATTR_TLS, TRO_TLS_OFF); }),
         TRO_ERR_NO_PROTOCOL},
        {"TLS off, SSL v3 on",
         with(good,
              [](tro_handle e) {
                  // SSL v3 is turned on before TLS goes off, so the row shows that v3 alone does
                  // not count as a usable protocol.
                  tro_attribute_set_enum(e, TRO_ATTR_SSLV3, TRO_SSLV3_ON);
                  return tro_attribute_set_enum(e, TRO_ATTR_TLS, TRO_TLS_OFF);
              }),
         TRO_ERR_NO_PROTOCOL},
        {"V3 spec 04 (RC4)", with(good, [](tro_handle e) { return Text(e, TRO_ATTR_V3_CIPHER_SPECS, "04"); }), TRO_ERR_V3_SPECS},
        {"V3 spec 0A (3DES)", with(good, [](tro_handle e) { return Text(e, TRO_ATTR_V3_CIPHER_SPECS, "0A"); }), TRO_ERR_V3_SPECS},
        {"V3 spec zz", with(good, [](tro_handle e) { return Text(e, TRO_ATTR_V3_CIPHER_SPECS, "zz"); }), TRO_ERR_V3_SPECS},
        {"V3 spec 2F35", with(good, [](tro_handle e) { return Text(e, TRO_ATTR_V3_CIPHER_SPECS, "2F35"); }), TRO_OK},
        {"V3 spec C02F,1301", with(good, [](tro_handle e) { return Text(e, TRO_ATTR_V3_CIPHER_SPECS, "C02F,1301"); }), TRO_OK},
        {"V2 spec 9", with(good, [](tro_handle e) { return Text(e, TRO_ATTR_V2_CIPHER_SPECS, "9"); }), TRO_ERR_V2_SPECS},
        {"V2 spec 137", with(good, [](tro_handle e) { return Text(e, TRO_ATTR_V2_CIPHER_SPECS, "137"); }), TRO_OK},
        {"unknown label", with(good, [](tro_handle e) { return Text(e, TRO_ATTR_CERT_LABEL, "no such key"); }), TRO_ERR_LABEL},
        {"label of a trusted certificate", with(good, [](tro_handle e) { return Text(e, TRO_ATTR_CERT_LABEL, "cert1"); }),
         TRO_ERR_LABEL},
        {"label of the key", with(good, [](tro_handle e) { return Text(e, TRO_ATTR_CERT_LABEL, "server"); }), TRO_OK},
        {"PKCS#11 driver", with(good, [](tro_handle e) { return Text(e, TRO_ATTR_PKCS11_DRIVER, "/usr/lib/p11.so"); }),
         TRO_ERR_NOT_AVAILABLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Must be in the process environment before MakeEnvironment runs, since the own key is
        // judged in there.
        if (c.minimum_bits != nullptr) setenv("TROKIT_MIN_RSA_BITS", c.minimum_bits, 1);
        // No row wants -1, so a status that was left unwritten fails the comparison.
        int status = -1;
        tro_handle env = MakeEnvironment(c.configure, &status);
        // Cleared before the checks, because a failing ASSERT returns from the test and would
        // leave the lower limit in force for the tests that follow.
        unsetenv("TROKIT_MIN_RSA_BITS");
        EXPECT_EQ(status, c.want) << tro_strerror(status);
        // A handle is expected even when the status is an error: a failed setup still leaves an
        // environment that the caller has to close.
        ASSERT_NE(env, nullptr);
        EXPECT_EQ(tro_environment_close(&env), 0);
        // Close takes the address of the handle and resets it to null.
        EXPECT_EQ(env, nullptr);
    }
}

// Follows one environment through its life: setters are tried while it is open, some values are
// read back, then it is initialised and the setters are tried again. The rows share that
// environment, so a value accepted in one row is still set in the next ones.
TEST(Attributes, UnknownIdsBadValuesAndSetsAfterInit) {
    tro_handle env = nullptr;
    ASSERT_EQ(tro_environment_open(&env), 0);
    // Empty hooks are enough, as no I/O happens here. What matters is a non-null pointer, so that
    // the row with id 801 fails for its id and not for its value.
    const tro_io_hooks hooks{};
    // An id that does not fit the setter or the kind of handle gives TRO_ERR_UNKNOWN_ID; a fitting
    // id with an unacceptable value gives TRO_ERR_BAD_VALUE. The session timeout rows pin the
    // upper edge: 86400 is taken, 86401 is not, and neither is 0.
    const struct {
        const char* name;
        std::function<int()> call;
        int want;
    } before[] = {
        {"unknown text id", [&] { return Text(env, 999, "x"); }, TRO_ERR_UNKNOWN_ID},
        {"socket-only text id on an environment", [&] { return Text(env, TRO_ATTR_PEER_HOST, "x"); }, TRO_ERR_UNKNOWN_ID},
        {"descriptor on an environment", [&] { return tro_attribute_set_numeric_value(env, TRO_ATTR_FD, 3); }, TRO_ERR_UNKNOWN_ID},
        {"text id as a number", [&] { return tro_attribute_set_numeric_value(env, TRO_ATTR_KEYRING_FILE, 1); }, TRO_ERR_UNKNOWN_ID},
        {"enum id as text", [&] { return Text(env, TRO_ATTR_TLS, "on"); }, TRO_ERR_UNKNOWN_ID},
        {"read-only enum", [&] { return tro_attribute_set_enum(env, TRO_ATTR_SESSION_STATE, TRO_SESSION_NEW); }, TRO_ERR_UNKNOWN_ID},
        {"hooks under another id", [&] { return tro_attribute_set_callback(env, 801, &hooks); }, TRO_ERR_UNKNOWN_ID},
        {"session type 600", [&] { return tro_attribute_set_enum(env, TRO_ATTR_SESSION_TYPE, 600); }, TRO_ERR_BAD_VALUE},
        {"TLS 513", [&] { return tro_attribute_set_enum(env, TRO_ATTR_TLS, 513); }, TRO_ERR_BAD_VALUE},
        {"session timeout 0", [&] { return tro_attribute_set_numeric_value(env, TRO_ATTR_SESSION_TIMEOUT, 0); }, TRO_ERR_BAD_VALUE},
        {"session timeout 86401", [&] { return tro_attribute_set_numeric_value(env, TRO_ATTR_SESSION_TIMEOUT, 86401); },
         TRO_ERR_BAD_VALUE},
        {"minimum TLS 1.0", [&] { return tro_attribute_set_numeric_value(env, TRO_ATTR_MIN_TLS_VERSION, 0x0301); },
         TRO_ERR_BAD_VALUE},
        {"null text", [&] { return tro_attribute_set_buffer(env, TRO_ATTR_KEYRING_FILE, nullptr, 0); }, TRO_ERR_BAD_VALUE},
        {"null hooks", [&] { return tro_attribute_set_callback(env, TRO_ATTR_IO_HOOKS, nullptr); }, TRO_ERR_BAD_VALUE},
        {"SSL v2 on is accepted", [&] { return tro_attribute_set_enum(env, TRO_ATTR_SSLV2, TRO_SSLV2_ON); }, TRO_OK},
        {"crypto card on is accepted", [&] { return tro_attribute_set_enum(env, TRO_ATTR_CARD1, TRO_CARD1_ON); }, TRO_OK},
        {"session timeout 86400", [&] { return tro_attribute_set_numeric_value(env, TRO_ATTR_SESSION_TIMEOUT, 86400); }, TRO_OK},
        {"partner check 524", [&] { return tro_attribute_set_enum(env, TRO_ATTR_PARTNER_CHECK, TRO_SYSTEM_TRUST_ON); },
         TRO_ERR_BAD_VALUE},
    };
    for (const auto& c : before) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.want);
    }
    int value = 0;
    // The table turned the card on and got TRO_OK, yet it reads back as off: the setting is
    // accepted without taking effect.
    EXPECT_EQ(tro_attribute_get_enum(env, TRO_ATTR_CARD1, &value), 0);
    EXPECT_EQ(value, TRO_CARD1_OFF) << "no crypto card is ever on";
    // The last row tried to store a value belonging to another attribute. Reading the default here
    // shows that the refused set changed nothing.
    EXPECT_EQ(tro_attribute_get_enum(env, TRO_ATTR_PARTNER_CHECK, &value), 0);
    EXPECT_EQ(value, TRO_PARTNER_CHECK_ON) << "partners are checked unless asked otherwise";
    EXPECT_EQ(tro_attribute_set_enum(env, TRO_ATTR_PARTNER_CHECK, TRO_PARTNER_CHECK_OFF), 0);
    EXPECT_EQ(tro_attribute_get_enum(env, TRO_ATTR_PARTNER_CHECK, &value), 0);
    EXPECT_EQ(value, TRO_PARTNER_CHECK_OFF);
    const char* text = nullptr;
    int length = 0;
    // The password has to be stored first; otherwise the refusal below could just mean that there
    // was nothing to read.
    ASSERT_EQ(Text(env, TRO_ATTR_KEYRING_PASSWORD, "hush"), 0);
    EXPECT_EQ(tro_attribute_get_buffer(env, TRO_ATTR_KEYRING_PASSWORD, &text, &length), TRO_ERR_UNKNOWN_ID)
        << "passwords are never read back";
    // No row managed to set a keyring file, so this also shows that a password without a keyring
    // does not stop init.
    ASSERT_EQ(tro_environment_init(env), 0);

    // Once init has succeeded, text, number, enum and hooks setters all answer TRO_ERR_FROZEN, and
    // so does a second init.
    const struct {
        const char* name;
        std::function<int()> call;
    } after[] = {
        {"text", [&] { return Text(env, TRO_ATTR_KEYRING_FILE, "/x"); }},
        {"number", [&] { return tro_attribute_set_numeric_value(env, TRO_ATTR_SESSION_TIMEOUT, 10); }},
        {"enum", [&] { return tro_attribute_set_enum(env, TRO_ATTR_TLS, TRO_TLS_ON); }},
        {"hooks", [&] { return tro_attribute_set_callback(env, TRO_ATTR_IO_HOOKS, &hooks); }},
        {"init again", [&] { return tro_environment_init(env); }},
    };
    for (const auto& c : after) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), TRO_ERR_FROZEN);
    }
    EXPECT_EQ(tro_environment_close(&env), 0);
}

// A connected pair: a server socket on one end and, when wanted, a client socket on the other.
struct Pair {
    // -1 marks an end that is not open. A test that closes an end itself must store -1 here, or
    // the destructor would close the same number again, which may by then belong to another file.
    int fds[2] = {-1, -1};
    // Both ends live in this process, so no port or peer program is needed. SOCK_CLOEXEC keeps an
    // executed child from holding an end open, which would hide a hang-up from the other side.
    Pair() { socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds); }
    ~Pair() {
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
};

// A negative fd or a role of 0 leaves that attribute unset, so a test can leave one out or let the
// role come from the environment. The checks are EXPECTs because gtest's ASSERT macros cannot be
// used in a function that returns a value.
tro_handle OpenSocket(tro_handle env, int fd, int role) {
    tro_handle soc = nullptr;
    EXPECT_EQ(tro_secure_soc_open(env, &soc), 0);
    if (fd >= 0) {
        EXPECT_EQ(tro_attribute_set_numeric_value(soc, TRO_ATTR_FD, fd), 0);
    }
    if (role != 0) {
        EXPECT_EQ(tro_attribute_set_enum(soc, TRO_ATTR_SESSION_TYPE, role), 0);
    }
    return soc;
}

TEST(SecureSocket, StatusesBeforeAndDuringTheHandshake) {
    tro_handle bare = nullptr;
    ASSERT_EQ(tro_environment_open(&bare), 0);
    tro_handle soc = nullptr;
    // An environment that is open but not initialised cannot carry sockets. It is initialised just
    // below without a keyring, which is why the server rows end in TRO_ERR_NO_KEY.
    EXPECT_EQ(tro_secure_soc_open(bare, &soc), TRO_ERR_HANDLE) << "environment not initialised";
    ASSERT_EQ(tro_environment_init(bare), 0);

    Pair pair;
    // Each row gets one secure socket. Several use the same descriptor in turn, which works
    // because closing a secure socket leaves the descriptor open for its owner, the Pair.
    const struct {
        const char* name;
        int fd;
        int role;
        int want;
    } cases[] = {
        {"no descriptor", -1, TRO_SESSION_SERVER, TRO_ERR_BAD_VALUE},
        {"no role anywhere", pair.fds[0], 0, TRO_ERR_BAD_VALUE},
        {"server without a key", pair.fds[0], TRO_SESSION_SERVER, TRO_ERR_NO_KEY},
        {"client-authenticating server without a key", pair.fds[0], TRO_SESSION_SERVER_WITH_CLIENT_AUTH, TRO_ERR_NO_KEY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tro_handle socket = OpenSocket(bare, c.fd, c.role);
        EXPECT_EQ(tro_secure_soc_init(socket), c.want);
        char buffer[4];
        // Starts at 7 so that the 0 checked below must have been written by the failing read.
        int count = 7;
        // After a failed init the socket carries no data and a read gives TRO_ERR_HANDLE, but the
        // handle must still be closed.
        EXPECT_EQ(tro_secure_soc_read(socket, buffer, sizeof buffer, &count), TRO_ERR_HANDLE);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(tro_secure_soc_close(&socket), 0);
    }

    // A label set on the socket must name a personal key.
    tro_handle server_env = trokit_test::RingEnvironment(TRO_SESSION_SERVER);
    ASSERT_NE(server_env, nullptr);
    tro_handle labelled = OpenSocket(server_env, pair.fds[0], 0);
    // Setting the label succeeds whatever it names; the lookup in the keyring happens at init,
    // which is where TRO_ERR_LABEL appears.
    ASSERT_EQ(Text(labelled, TRO_ATTR_CERT_LABEL, "nobody"), 0);
    EXPECT_EQ(tro_secure_soc_init(labelled), TRO_ERR_LABEL);
    EXPECT_EQ(tro_secure_soc_close(&labelled), 0);

    // An idle client: the deadline ends the handshake.
    tro_handle idle = OpenSocket(server_env, pair.fds[0], 0);
    ASSERT_EQ(tro_attribute_set_numeric_value(idle, TRO_ATTR_HANDSHAKE_DEADLINE, 200), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(tro_secure_soc_init(idle), TRO_ERR_DEADLINE);
    auto waited = std::chrono::steady_clock::now() - start;
    // The deadline is 200 ms. The lower bound allows 10 ms for timer rounding, and the upper one
    // is wide so that a busy machine does not fail the test.
    EXPECT_GE(waited, std::chrono::milliseconds(190));
    EXPECT_LT(waited, std::chrono::seconds(5));
    // Attributes stay frozen after a handshake that failed, so another attempt with other settings
    // needs a new secure socket.
    EXPECT_EQ(tro_attribute_set_numeric_value(idle, TRO_ATTR_HANDSHAKE_DEADLINE, 100), TRO_ERR_FROZEN);
    EXPECT_EQ(tro_secure_soc_close(&idle), 0);

    // A peer that hangs up during the handshake.
    Pair closing;
    // Closed before init starts, so the server meets the end of the stream at once. That must be
    // told apart from the silent peer above: TRO_ERR_PEER_CLOSED, not TRO_ERR_DEADLINE.
    close(closing.fds[1]);
    closing.fds[1] = -1;
    tro_handle hung_up = OpenSocket(server_env, closing.fds[0], 0);
    EXPECT_EQ(tro_secure_soc_init(hung_up), TRO_ERR_PEER_CLOSED);
    EXPECT_EQ(tro_secure_soc_close(&hung_up), 0);

    // Environments are closed last, after the sockets opened from them.
    EXPECT_EQ(tro_environment_close(&server_env), 0);
    EXPECT_EQ(tro_environment_close(&bare), 0);
}

TEST(SecureSocket, WriteAfterThePeerClosedFailsWithoutSigpipe) {
    // The default action is set explicitly, since a SIGPIPE ignored on entry would let the test
    // pass without proving anything.
    signal(SIGPIPE, SIG_DFL);  // a SIGPIPE would end this test program
    tro_handle server_env = trokit_test::RingEnvironment(TRO_SESSION_SERVER);
    tro_handle client_env = trokit_test::RingEnvironment(TRO_SESSION_CLIENT);
    ASSERT_NE(server_env, nullptr);
    ASSERT_NE(client_env, nullptr);
    Pair pair;
    tro_handle server = OpenSocket(server_env, pair.fds[0], 0);
    tro_handle client = OpenSocket(client_env, pair.fds[1], 0);
    int server_status = -1;
    // Each side's init waits for messages from the other, so one of them needs its own thread.
    // server_status is read after the join, so the two threads do not race on it.
    std::thread accepting([&] { server_status = tro_secure_soc_init(server); });
    // An EXPECT on purpose: an ASSERT would return before the join, and destroying a joinable
    // std::thread ends the program.
    EXPECT_EQ(tro_secure_soc_init(client), 0);
    accepting.join();
    ASSERT_EQ(server_status, 0);
    int value = 0;
    EXPECT_EQ(tro_attribute_get_enum(client, TRO_ATTR_SESSION_STATE, &value), 0);
    EXPECT_EQ(value, TRO_SESSION_NEW);
    EXPECT_EQ(tro_attribute_get_numeric_value(client, TRO_ATTR_VERIFY_RESULT, &value), 0);
    EXPECT_EQ(value, 0) << "the client verified the server against the keyring's CA";

    // The server goes away: close_notify, then the descriptor.
    EXPECT_EQ(tro_secure_soc_close(&server), 0);
    // Closing the secure socket did not close the descriptor, so the test does it to make the peer
    // really disappear.
    close(pair.fds[0]);
    pair.fds[0] = -1;
    char buffer[100];
    int count = -1;
    // An orderly close reads as success with a count of 0, not as an error; count starts at -1 to
    // show that it was written.
    EXPECT_EQ(tro_secure_soc_read(client, buffer, sizeof buffer, &count), 0);
    EXPECT_EQ(count, 0) << "the end";
    std::string block(65536, 'x');
    int status = 0;
    // Early writes may still be accepted, so up to ten blocks of 65536 bytes, 655360 in all, are
    // tried until one fails. The failing call must also reset count to 0.
    for (int round = 0; round < 10 && status == 0; ++round)
        status = tro_secure_soc_write(client, block.data(), static_cast<int>(block.size()), &count);
    EXPECT_EQ(status, TRO_ERR_IO);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(tro_secure_soc_close(&client), 0);
    tro_environment_close(&server_env);
    tro_environment_close(&client_env);
}

TEST(Trace, LinesForInitsAndFailuresNeverShowPasswords) {
    const Rings& rings = Rings::Get();
    std::string trace = rings.pki.Path("trace.log");
    // Set before any environment is opened, so that both rounds below are traced into the same
    // file.
    setenv("TROKIT_TRACE", trace.c_str(), 1);
    const std::string secret = "wrong-and-secret-7";
    // The wrong password comes first and gives the line with status 201, the right one then gives
    // status 0. The trace must hold both, so the second round may not overwrite the first.
    for (const std::string& password : {secret, std::string(kRingPassword)}) {
        int status = 0;
        tro_handle env = MakeEnvironment(
            [&](tro_handle h) {
                Text(h, TRO_ATTR_KEYRING_FILE, rings.good);
                return Text(h, TRO_ATTR_KEYRING_PASSWORD, password);
            },
            &status);
        tro_environment_close(&env);
    }
    // Tracing is switched off before the checks so that it does not leak into other tests.
    unsetenv("TROKIT_TRACE");
    std::string lines = rez_test::ReadWholeFile(trace);
    EXPECT_NE(lines.find("status 201"), std::string::npos) << lines;
    EXPECT_NE(lines.find("status 0"), std::string::npos) << lines;
    EXPECT_NE(lines.find("tro_environment_init failed: status 201"), std::string::npos) << lines;
    // Both the refused and the accepted password are searched for, as either could slip into a
    // line.
    EXPECT_EQ(lines.find(secret), std::string::npos);
    EXPECT_EQ(lines.find(kRingPassword), std::string::npos);
}

}  // namespace
