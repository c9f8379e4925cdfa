// The release daemon against clients that hold connections: silent ones after
// the handshake, more connections than it serves at once (with few descriptors
// left), and heads far too long for it.
#include <sys/resource.h>

#include <memory>
#include <vector>

#include "tls_fixture.h"

namespace drunamd_test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Keeps connections open against a daemon started with small limits and watches from the client
// side when it closes them. Start settings are NAME=value strings, and the database must exist
// before the start.
class DaemonLimitsOverTls : public TlsDaemonTest {
protected:
    void StartWith(const std::vector<std::string>& settings) {
        CreateDatabase("S3cret");
        ASSERT_GT(install_->Start(settings), 0) << install_->NewestLog();
    }
    int Threads() const { return ThreadCount(install_->daemon_pid()); }

    // Connections whose handshake is done and that send nothing.
    std::vector<std::unique_ptr<StalledTlsConnection>> OpenSilent(int count) {
        std::vector<std::unique_ptr<StalledTlsConnection>> connections;
        for (int index = 0; index < count; ++index) {
            // The caller must keep the returned vector for as long as the connections should
            // occupy the daemon, because the objects own them. EXPECT is used since gtest's ASSERT
            // macros cannot stand in a function that returns a value.
            connections.push_back(std::make_unique<StalledTlsConnection>(tls_, ""));
            EXPECT_TRUE(connections.back()->handshake_done()) << "connection " << index;
        }
        return connections;
    }
    // Plain TCP connections, no handshake; each must be closed by the daemon within the limit.
    int ClosedAtOnce(int count, milliseconds limit) {
        std::vector<int> fds;
        // All connections are opened before the first wait, so they press on the daemon together
        // rather than one after another.
        for (int index = 0; index < count; ++index) fds.push_back(OpenStalledConnection(tls_, ""));
        const auto deadline = Clock::now() + limit;
        int closed = 0;
        for (int fd : fds) {
            // One deadline covers the whole batch. With a limit of 5 s, if the first wait takes 4
            // s the next has 1 s left; once the time is used up, the clamp to 0 below turns each
            // further wait into an immediate check.
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
            if (fd >= 0 && WaitForPeerClose(fd, std::max(left, milliseconds(0)))) ++closed;
            if (fd >= 0) ::close(fd);
        }
        return closed;
    }
};

TEST_F(DaemonLimitsOverTls, EveryStageOfARequestEndsAtTheRequestDeadline) {
    StartWith({"DRUNAMD_REQUEST_TIMEOUT=3"});
    const struct {
        const char* name;
        bool handshake;
        // The last stage contains a zero byte, so its length is given explicitly: 34 bytes of
        // request line, 4 of line ends and 2 of body make 40. Without the length the string would
        // stop before the body.
        std::string sent;
    } stages[] = {
        {"no handshake", false, ""},
        {"handshake, then nothing", true, ""},
        {"part of the head", true, "POST /admindaemonV10/getexpiry HTTP/1.0\r\n"},
        {"head, part of the body", true, std::string("POST /admindaemonV10/auth HTTP/1.0\r\n\r\n\0a", 40)},
    };
    std::vector<std::unique_ptr<StalledTlsConnection>> tls_connections;
    std::vector<int> fds;
    const auto opened = Clock::now();
    for (const auto& stage : stages) {
        if (!stage.handshake) {
            fds.push_back(OpenStalledConnection(tls_, ""));
            continue;
        }
        tls_connections.push_back(std::make_unique<StalledTlsConnection>(tls_, stage.sent));
        ASSERT_TRUE(tls_connections.back()->handshake_done()) << stage.name;
        // Entries are added in stage order, because the wait loop below uses the same index for
        // the descriptor and the stage name.
        fds.push_back(tls_connections.back()->fd());
    }
    EXPECT_EQ(Call(tls_, "GET", "ping").status, 200) << "the silent ones hold up nobody";
    for (std::size_t index = 0; index < fds.size(); ++index) {
        SCOPED_TRACE(stages[index].name);
        EXPECT_TRUE(WaitForPeerClose(fds[index], seconds(20))) << "still open after 20 s";
    }
    // The clock started before the first connection was opened and is read after the last close.
    // The bound is half a second under the 3 s setting to leave room for timing differences.
    EXPECT_GE(Clock::now() - opened, milliseconds(2500)) << "not before the deadline";
    // Errno 24 is EMFILE on Linux: the process has no descriptors left.
    EXPECT_FALSE(Contains(install_->NewestLog(), "Errno = 24"));
    // The first entry is a bare descriptor from OpenStalledConnection and is closed by hand. The
    // others belong to the objects in tls_connections.
    if (fds[0] >= 0) ::close(fds[0]);
}

TEST_F(DaemonLimitsOverTls, ConnectionsBeyondTheLimitAreClosedAtOnceAndLoggedOncePerBurst) {
    StartWith({"DRUNAMD_MAX_CONNECTIONS=8", "DRUNAMD_REQUEST_TIMEOUT=10"});
    // Fewer descriptors than connections: the limit, not the descriptors, must run out first.
    const rlimit few{48, 48};
    // Sets both the soft and the hard limit of the running daemon to 48. The 8 silent and 60 extra
    // connections make 68, so the daemon could not hold them all even if it tried.
    ASSERT_EQ(::prlimit(install_->daemon_pid(), RLIMIT_NOFILE, &few, nullptr), 0);
    const int idle_threads = Threads();

    auto silent = OpenSilent(8);
    // Taken while all 8 slots are in use, so the comparison after the burst shows whether refused
    // connections left threads behind.
    const int serving_threads = Threads();
    // The 5 s limit is shorter than the 10 s request deadline, so these closes cannot be put down
    // to that deadline.
    EXPECT_EQ(ClosedAtOnce(60, seconds(5)), 60) << "every connection beyond the limit is closed at once";
    EXPECT_LE(Threads(), serving_threads) << "idle " << idle_threads << ", serving 8: " << serving_threads;
    const std::string burst_line = "The daemon is serving its limit of 8 connections at once; new connections are "
                                   "closed until some of them have ended.\n";
    EXPECT_EQ(Occurrences(install_->NewestLog(), burst_line), 1u) << install_->NewestLog();

    // The deadline frees the slots the silent ones hold, and the next client is served.
    for (const auto& connection : silent) EXPECT_TRUE(WaitForPeerClose(connection->fd(), seconds(30)));
    silent.clear();
    EXPECT_EQ(Call(tls_, "GET", "ping").status, 200);

    // Fills the slots again after a served request, so the log must now hold the burst line twice:
    // once for each time the limit was reached, not once per refused connection.
    auto second_burst = OpenSilent(8);
    EXPECT_EQ(ClosedAtOnce(5, seconds(5)), 5);
    const std::string log = install_->NewestLog();
    EXPECT_EQ(Occurrences(log, burst_line), 2u) << "a new burst after the load fell";
    EXPECT_FALSE(Contains(log, "Errno = 24")) << log;
}

TEST_F(DaemonLimitsOverTls, AnOverlongHeadIsAnswered400AndTheClientCanReadIt) {
    StartWith({});
    const struct {
        const char* name;
        // Counts the filler after "X: " alone; the request line and line ends come on top.
        std::size_t header_bytes;
    } cases[] = {{"64 KiB header", 64 * 1024}, {"1 MiB header", 1024 * 1024}, {"4 MiB header", 4 * 1024 * 1024}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer answer =
            Exchange(tls_, "GET /admindaemonV10/ping HTTP/1.0\r\nX: " + std::string(c.header_bytes, 'a') + "\r\n\r\n");
        // Sending must succeed to the end although the head is refused. If the daemon closed with
        // unread input, TCP could reset the connection and the client could lose the 400.
        EXPECT_TRUE(answer.request_sent) << "the daemon read or dropped the whole request";
        EXPECT_EQ(answer.raw, "HTTP/1.1 400 daemon-response-msg\r\n\r\n");
    }
    // Here the length is in the request line itself, 1048576 characters of path, rather than in a
    // header field.
    const Answer line = Exchange(tls_, "GET /admindaemonV10/" + std::string(1024 * 1024, 'p') + " HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(line.request_sent);
    EXPECT_EQ(line.status, 400) << "a 1 MiB request line";
    EXPECT_EQ(Call(tls_, "GET", "ping").status, 200);
}

}  // namespace
}  // namespace drunamd_test
