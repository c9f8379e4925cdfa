// Socket scripts run by the real rez in a private network (ports 23 and 1080
// free, the primary address 127.0.0.2), against scripted peers, socat, danted
// and procServ.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "netns/peer_process.h"
#include "netns/private_network.h"
#include "process/child_run.h"
#include "process/loopback_port.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"
#include "rezrun/script_package_run.h"
#include "socket_peers.h"

namespace {

const char* const kPrologue = R"(
var Console = include('Console');
var Socket = include('Socket');
function out() { for (var i = 0; i < arguments.length; i++) Console.print(arguments[i]); Console.print('\n'); }
function pumpUntil(condition) { while (!condition()) CurrentWorkspace.dispatchOneEvent(); }
function show(v) { return v === null ? 'null' : String(v); }
)";

std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t index = 0; index + 1 < hex.size(); index += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(index, 2), nullptr, 16)));
    return bytes;
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : bytes) {
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 15]);
    }
    return hex;
}

class SocketScript : public ::testing::Test {
protected:
    void SetUp() override {
        if (!rez_test::InPrivateNetwork()) GTEST_SKIP() << "needs root for the private network";
        ASSERT_TRUE(run_.ready());
    }

    // A scripted peer on address:port sending the chunks (see line_peer.py).
    void StartPeer(int port, const std::vector<std::string>& chunks, bool close = false,
                   const std::string& address = "127.0.0.1", int accept = 1) {
        peer_log_ = scratch_.File("peer" + std::to_string(peers_.size()) + ".log");
        std::vector<std::string> argv = {"python3", LINE_PEER, "--address", address, "--port", std::to_string(port),
                                         "--accept", std::to_string(accept)};
        if (close) argv.push_back("--close");
        for (const std::string& chunk : chunks) argv.push_back(Hex(chunk));
        peers_.emplace_back(argv, peer_log_);
        ASSERT_TRUE(rez_test::WaitUntil([&] { return rez_test::ReadWholeFile(peer_log_).rfind("ready\n", 0) == 0; }));
    }

    // What the last peer received, once it has ended.
    std::string PeerReceived() {
        std::string log;
        EXPECT_TRUE(rez_test::WaitUntil([&] {
            log = rez_test::ReadWholeFile(peer_log_);
            return log.size() > 6 && log.back() == '\n';
        }));
        const std::string hex = log.substr(6, log.size() - 7);
        return FromHex(hex);
    }

    rez_test::ChildResult Run(const std::string& script) {
        rez_test::ChildResult result = run_.Run(kPrologue + script + "\n");
        EXPECT_TRUE(result.started);
        EXPECT_FALSE(result.timed_out) << result.out << result.err;
        EXPECT_EQ(result.exit_status, 0) << result.err;
        return result;
    }

    rez_test::TempDir scratch_;
    rez_test::ScriptPackageRun run_{{SOCKETS_PLUGIN, TIMER_PLUGIN, BASICS_PLUGIN}};
    std::vector<rez_test::PeerProcess> peers_;
    std::string peer_log_;
};

}  // namespace

TEST_F(SocketScript, SplitsLinesAsReceivedAndEndsWithNull) {
    const int port = rez_test::FreeLoopbackPort();
    StartPeer(port, {"one\r\ntwo\nthree\rfour", "\n\rfive\n"});
    const auto result = Run("var s = new Socket('127.0.0.1:" + std::to_string(port) + R"(');
        var got = [];
        for (var i = 0; i < 3; i++) got.push(s.receiveLine());
        out(s.sendLine('abc'));
        for (var i = 0; i < 3; i++) got.push(s.receiveLine());
        s.disconnect();
        got.push(show(s.receiveLine()));
        out(got.join('|'), ' ', s.isConnected());
    )");
    EXPECT_EQ(result.out, "true\none|two|three|four||five|null false\n") << result.err;
    EXPECT_EQ(PeerReceived(), "abc\n") << "sendLine writes the text and a line feed: 4 bytes";
}
