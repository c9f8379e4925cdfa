// End-to-end tests against the real SNMP agent: snmpd, snmptrapd and the
// net-snmp command-line tools, dorrik2 and the DPI test sub-agent, each test
// in a network and mount namespace of its own (SMUX is fixed to port 199 and
// the peers file to /etc/snmpd.peers).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "child_process.h"
#include "private_network.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"
#include "snmp/dorrik/smux_codec.h"
#include "snmp/dpisa/agent_connection.h"
#include "snmp/dpisa/dpi_builders.h"
#include "snmp/dpisa/dpi_codec.h"

namespace snmp {
namespace {

using testing::ChildProcess;
using testing::run_command;
using namespace std::chrono_literals;

constexpr const char* kAgent = "127.0.0.1:1161";
constexpr const char* kSubtree = "1.3.6.1.4.1.99999.1";

class PrivateNetwork : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(testing::enter_private_network(dir_), "");
        rez_test::WriteWholeFile("/etc/snmpd.peers", "# peers of the agent\ndorrik2 1.3.6.1.4.1.2.2.1.1.1 secretpw\n");
    }
    rez_test::TempDir scratch_;
    const std::string dir_ = scratch_.path();
};

class AgentEndToEnd : public PrivateNetwork {
protected:
    void SetUp() override {
        PrivateNetwork::SetUp();
        if (HasFatalFailure()) return;
        rez_test::WriteWholeFile(dir_ + "/snmpd.conf",
                   "agentaddress udp:127.0.0.1:1161\n"
                   // one log line per request would fill the unread pipe
                   "dontLogTCPWrappersConnects yes\n"
                   "rocommunity public 127.0.0.1\n"
                   "rwcommunity private 127.0.0.1\n"
                   "smuxsocket 127.0.0.1\n"
                   "trapsink 127.0.0.1:1162 public\n" +
                   smux_peer_lines());
        start_snmpd();
        dorrik_ = std::make_unique<ChildProcess>(std::vector<std::string>{DORRIK2_PATH, "-d", "96"});
        ASSERT_TRUE(dorrik_->wait_for("dorrik2 connected to agent, ready")) << dorrik_->output();
        ASSERT_TRUE(dorrik_->wait_for("We have 0 varBinds")) << "own registration accepted\n" << dorrik_->output();
    }

    // snmptrapd on the agent's trap sink; wait for "NET-SNMP version" before use.
    std::unique_ptr<ChildProcess> start_trapd() {
        rez_test::WriteWholeFile(dir_ + "/snmptrapd.conf", "disableAuthorization yes\n");
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{"snmptrapd", "-f", "-Lo", "-C", "-c", dir_ + "/snmptrapd.conf", "-On", "-m", "",
                                     "udp:127.0.0.1:1162"},
            std::vector<std::string>{"SNMP_PERSISTENT_DIR=" + dir_ + "/persist-trapd"});
    }

    // True once a Get of `object` answers noSuchName, within `timeout`.
    static bool gone_within(const std::string& object, std::chrono::seconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline)
            if (snmp("snmpget", {object}).output.find("noSuchName") != std::string::npos) return true;
        return false;
    }

    // The agent holds one association of a peer per line that names it.
    virtual std::string smux_peer_lines() const { return "smuxpeer 1.3.6.1.4.1.2.2.1.1.1 secretpw\n"; }

    void start_snmpd() {
        snmpd_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"snmpd", "-f", "-Lo", "-C", "-c", dir_ + "/snmpd.conf", "-m", ""},
            std::vector<std::string>{"SNMP_PERSISTENT_DIR=" + dir_ + "/persist"});
        ASSERT_TRUE(snmpd_->wait_for("NET-SNMP version")) << snmpd_->output();
    }

    // Starts a sub-agent and waits until the agent has accepted its subtree.
    ChildProcess& start_subagent(const std::string& subtree = kSubtree, const std::string& extra = "",
                                 int objects = 20) {
        std::vector<std::string> argv = {SUBAGENT_PATH, "127.0.0.1", "public", subtree, std::to_string(objects)};
        if (!extra.empty()) argv.push_back(extra);
        subagents_.push_back(std::make_unique<ChildProcess>(argv, std::vector<std::string>{"SNMP_PORT=1161"}));
        ChildProcess& subagent = *subagents_.back();
        const bool ready = subagent.wait_for("READY");
        snmpd_->drain();
        EXPECT_TRUE(ready) << subagent.output() << dorrik_->output() << snmpd_->output();
        EXPECT_TRUE(dorrik_->wait_for("We have 0 varBinds")) << dorrik_->output();
        return subagent;
    }

    static testing::RunResult snmp(const std::string& tool, const std::vector<std::string>& arguments,
                                   const std::string& community = "public", const std::string& version = "1") {
        std::vector<std::string> argv = {tool, "-v" + version, "-c", community, "-On", "-r", "1", "-t", "3", kAgent};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return run_command(argv);
    }

    // Restarts the agent again and again; the sub-agent's subtree answers after each.
    void expect_rejoined_after_every_restart() {
        const char* wanted = std::getenv("DORRIK_RESTARTS");
        const int restarts = wanted ? std::atoi(wanted) : 10;
        std::vector<double> seconds;
        for (int restart = 1; restart <= restarts; ++restart) {
            SCOPED_TRACE(restart);
            snmpd_->stop(restart % 2 ? SIGTERM : SIGKILL);
            start_snmpd();
            const auto up = std::chrono::steady_clock::now();
            bool answered = false;
            while (!answered && std::chrono::steady_clock::now() - up < 30s) {
                answered = snmp("snmpget", {"1.3.6.1.4.1.99999.1.2.0"}).output.find("hello") != std::string::npos;
                snmpd_->drain();
                dorrik_->drain();
            }
            ASSERT_TRUE(answered) << dorrik_->output();
            seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - up).count());
        }
        for (double time : seconds) std::printf("%.2f ", time);
        std::printf("seconds to the first answer\n");
    }

    int dpi_port() const {
        std::smatch match;
        const std::string& output = dorrik_->output();
        if (!std::regex_search(output, match, std::regex("port: ([0-9]+)"))) return -1;
        return std::stoi(match[1]);
    }

    std::unique_ptr<ChildProcess> snmpd_;
    std::unique_ptr<ChildProcess> dorrik_;
    std::vector<std::unique_ptr<ChildProcess>> subagents_;
};

TEST_F(AgentEndToEnd, GetWalkAndSetReachTheSubagent) {
    start_subagent();
    const struct { const char* object; const char* want; } gets[] = {
        {"1.3.6.1.4.1.99999.1.1.5", ".1.3.6.1.4.1.99999.1.1.5 = INTEGER: 5"},
        {"1.3.6.1.4.1.99999.1.2.0", "STRING: \"hello\""},
        {"1.3.6.1.4.1.99999.1.3.0", "OID: .1.3.6.1.4.1.99999.42"},
    };
    for (const auto& get : gets) {
        SCOPED_TRACE(get.object);
        const auto result = snmp("snmpget", {get.object});
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_NE(result.output.find(get.want), std::string::npos) << result.output;
    }
    const auto port = snmp("snmpget", {"1.3.6.1.4.1.2.2.1.1.1.0"});
    EXPECT_NE(port.output.find("INTEGER: " + std::to_string(dpi_port())), std::string::npos) << port.output;

    const auto walk = snmp("snmpwalk", {kSubtree}, "public", "2c");
    EXPECT_EQ(walk.status, 0) << walk.output;
    EXPECT_EQ(std::count(walk.output.begin(), walk.output.end(), '\n'), 23) << walk.output;
    EXPECT_NE(walk.output.find(".1.3.6.1.4.1.99999.1.1.20 = INTEGER: 20"), std::string::npos);

    const auto set = snmp("snmpset", {"1.3.6.1.4.1.99999.1.1.7", "i", "777"}, "private");
    EXPECT_EQ(set.status, 0) << set.output;
    EXPECT_NE(snmp("snmpget", {"1.3.6.1.4.1.99999.1.1.7"}).output.find("INTEGER: 777"), std::string::npos);

    const auto missing = snmp("snmpget", {"1.3.6.1.4.1.99999.1.1.99"});
    EXPECT_NE(missing.output.find("noSuchName"), std::string::npos) << missing.output;
}

TEST_F(AgentEndToEnd, MultiBindingSetIsAllOrNothing) {
    start_subagent();
    // The second binding has the wrong type: the first must not be committed.
    const auto failed = snmp("snmpset", {"1.3.6.1.4.1.99999.1.1.3", "i", "300", "1.3.6.1.4.1.99999.1.1.4", "s", "x"},
                             "private");
    EXPECT_NE(failed.status, 0);
    EXPECT_NE(failed.output.find("badValue"), std::string::npos) << failed.output;
    EXPECT_NE(snmp("snmpget", {"1.3.6.1.4.1.99999.1.1.3"}).output.find("INTEGER: 3"), std::string::npos);
    const auto read_only = snmp("snmpset", {"1.3.6.1.4.1.99999.1.9.0", "i", "1"}, "private");
    EXPECT_NE(read_only.output.find("noSuchName"), std::string::npos) << "notWritable maps to noSuchName\n"
                                                                       << read_only.output;
    const auto both = snmp("snmpset", {"1.3.6.1.4.1.99999.1.1.3", "i", "31", "1.3.6.1.4.1.99999.1.1.4", "i", "41"},
                           "private");
    EXPECT_EQ(both.status, 0) << both.output;
    const auto after = snmp("snmpget", {"1.3.6.1.4.1.99999.1.1.3", "1.3.6.1.4.1.99999.1.1.4"});
    EXPECT_NE(after.output.find("INTEGER: 31"), std::string::npos) << after.output;
    EXPECT_NE(after.output.find("INTEGER: 41"), std::string::npos) << after.output;
}

TEST_F(AgentEndToEnd, PortQueryFindsTheDpiPortAndConnectionsAreLimited) {
    ::setenv("SNMP_PORT", "1161", 1);
    EXPECT_EQ(dpi::qDPIport("127.0.0.1", "public", 1), dpi_port());
    EXPECT_EQ(dpi::DPIconnect_to_agent_TCP("127.0.0.1", std::string(93, 'c').c_str()), dpi::kAgentQueryFailed);
    EXPECT_EQ(dpi::DPIconnect_to_agent_UDP("127.0.0.1", "public"), dpi::kAgentNotSupported);
    int handles[3];
    for (int& handle : handles) {
        handle = dpi::DPIconnect_to_agent_TCP("localhost", "public");
        ASSERT_GE(handle, 0);
    }
    // The port query needs a slot of its own, so a fourth connection already fails there.
    EXPECT_EQ(dpi::DPIconnect_to_agent_TCP("127.0.0.1", "public"), dpi::kAgentQueryFailed) << "three slots only";
    const auto ayt = dpi::mkDPIayt();
    ASSERT_EQ(dpi::DPIsend_packet_to_agent(handles[1], ayt->data(), ayt->size()), 0);
    const std::uint8_t* packet = nullptr;
    std::size_t length = 0;
    ASSERT_EQ(dpi::DPIawait_packet_from_agent(handles[1], 10, &packet, &length), 0);
    const dpi::Decoded answer = dpi::decode_packet({packet, length});
    ASSERT_EQ(answer.status, dpi::DecodeStatus::Complete);
    EXPECT_EQ(answer.packet.type, dpi::kResponse);
    EXPECT_EQ(answer.packet.error_code, dpi::kNoError);
    EXPECT_EQ(dpi::DPIawait_packet_from_agent(handles[1], 0, &packet, &length), dpi::kAgentTimeout);
    for (int handle : handles) dpi::DPIdisconnect_from_agent(handle);
    EXPECT_EQ(dpi::DPIget_fd_for_handle(handles[0]), dpi::kAgentBadHandle);
}

// Our SNMPv1 encoder's message, answered by the agent, and its answer through our decoder.
TEST_F(AgentEndToEnd, AgentUnderstandsOurMessagesAndWeUnderstandItsAnswers) {
    start_subagent();
    SnmpMessage request;
    request.community = {'p', 'u', 'b', 'l', 'i', 'c'};
    request.type = kGetRequest;
    request.pdu.type = kGetRequest;
    request.pdu.request_id = 31337;
    request.pdu.bindings = {{*oid_from_text("1.3.6.1.4.1.2.2.1.1.1.0"), Value::null()},
                            {*oid_from_text("1.3.6.1.4.1.99999.1.2.0"), Value::null()},
                            {*oid_from_text("1.3.6.1.4.1.99999.1.3.0"), Value::null()}};
    const SmuxEncoded encoded = encode_snmp_message(request);
    ASSERT_EQ(encoded.code, kCodecOk);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in agent{};
    agent.sin_family = AF_INET;
    agent.sin_port = htons(1161);
    agent.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::sendto(fd, encoded.bytes.data(), encoded.bytes.size(), 0, reinterpret_cast<sockaddr*>(&agent),
                       sizeof agent),
              static_cast<ssize_t>(encoded.bytes.size()));
    pollfd entry{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&entry, 1, 10000), 1);
    std::uint8_t answer[4096];
    const ssize_t got = ::recv(fd, answer, sizeof answer, 0);
    ::close(fd);
    ASSERT_GT(got, 0);
    const SnmpDecoded decoded = decode_snmp_message({answer, static_cast<std::size_t>(got)});
    ASSERT_EQ(decoded.code, kCodecOk);
    EXPECT_EQ(decoded.message.type, kGetResponse);
    EXPECT_EQ(decoded.message.pdu.request_id, 31337);
    EXPECT_EQ(decoded.message.pdu.error_status, 0);
    ASSERT_EQ(decoded.message.pdu.bindings.size(), 3u);
    EXPECT_EQ(decoded.message.pdu.bindings[0].value, Value::integer(dpi_port()));
    EXPECT_EQ(decoded.message.pdu.bindings[1].value, Value::octets("hello"));
    EXPECT_EQ(decoded.message.pdu.bindings[2].value, Value::object_id({1, 3, 6, 1, 4, 1, 99999, 42}));
}

TEST_F(AgentEndToEnd, SubagentTrapReachesTheTrapReceiver) {
    auto trapd_process = start_trapd();
    ChildProcess& trapd = *trapd_process;
    ASSERT_TRUE(trapd.wait_for("NET-SNMP version")) << trapd.output();
    start_subagent(kSubtree, "--trap");
    EXPECT_TRUE(trapd.wait_for("trap-text")) << trapd.output();
    EXPECT_NE(trapd.output().find(".1.3.6.1.4.1.99999.1.2.0"), std::string::npos) << trapd.output();
}

TEST_F(AgentEndToEnd, AgentRestartReopensTheAssociationAndRegistersAgain) {
    start_subagent();
    snmpd_->stop(SIGTERM);
    EXPECT_TRUE(dorrik_->wait_for("Lost connection to agent")) << dorrik_->output();
    EXPECT_TRUE(dorrik_->wait_for("Connect to agent failed, will retry")) << dorrik_->output();
    start_snmpd();
    ASSERT_TRUE(dorrik_->wait_for("dorrik2 connected to agent, ready", 30s)) << dorrik_->output();
    // Own subtree and the sub-agent's, each accepted once.
    ASSERT_TRUE(dorrik_->wait_for("We have 0 varBinds")) << dorrik_->output();
    ASSERT_TRUE(dorrik_->wait_for("We have 0 varBinds")) << dorrik_->output();
    const auto get = snmp("snmpget", {"1.3.6.1.4.1.99999.1.2.0"});
    EXPECT_NE(get.output.find("STRING: \"hello\""), std::string::npos) << get.output << dorrik_->output();
    const auto walk = snmp("snmpwalk", {"1.3.6.1.4.1.2.2.1.1"}, "public", "2c");
    EXPECT_EQ(std::count(walk.output.begin(), walk.output.end(), '\n'), 1) << "one own entry\n" << walk.output;
}

// The association comes back after every restart of the agent, killed or
// stopped; the times from the agent's start to the first answer are printed
// (about one retry interval, 5 s). A longer manual run: DORRIK_RESTARTS=100.
TEST_F(AgentEndToEnd, AgentRestartedAgainAndAgainIsJoinedEachTime) {
    start_subagent();
    expect_rejoined_after_every_restart();
}

TEST_F(AgentEndToEnd, DisconnectedSubagentLosesItsRegistrations) {
    ChildProcess& first = start_subagent();
    EXPECT_NE(snmp("snmpget", {"1.3.6.1.4.1.99999.1.1.1"}).output.find("INTEGER: 1"), std::string::npos);
    first.stop(SIGKILL);
    EXPECT_TRUE(dorrik_->wait_for("EOF received (fd=")) << dorrik_->output();
    // The agent reads the answer to a relayed request as the next PDU on the
    // association, so a request must not overtake the withdrawal: wait until
    // the agent has answered it (the trap that follows each answer).
    EXPECT_TRUE(dorrik_->wait_for("We have 0 varBinds")) << dorrik_->output();
    const auto gone = snmp("snmpget", {"1.3.6.1.4.1.99999.1.1.1"});
    EXPECT_NE(gone.output.find("noSuchName"), std::string::npos) << gone.output << dorrik_->output();
    start_subagent();
    EXPECT_NE(snmp("snmpget", {"1.3.6.1.4.1.99999.1.1.1"}).output.find("INTEGER: 1"), std::string::npos);
}

// A raw TCP connection to the DPI listener.
int connect_dpi(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True when the peer closes the connection within the time-out.
bool closed_by_peer(int fd, int timeout_ms) {
    pollfd entry{fd, POLLIN, 0};
    while (::poll(&entry, 1, timeout_ms) == 1) {
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) return true;
    }
    return false;
}

TEST_F(AgentEndToEnd, MalformedDpiInputClosesOnlyThatConnection) {
    start_subagent();
    std::vector<std::uint8_t> good_get = *dpi::mkDPIayt();
    std::vector<std::uint8_t> garbage = {0x00, 0x05, 0x07, 0x07, 0x07, 0x07, 0x07};
    std::vector<std::uint8_t> trapv2 = good_get;
    trapv2[7] = dpi::kTrapV2;
    std::vector<std::uint8_t> too_large = {0x0f, 0xff};  // 4095 bytes announced
    too_large.resize(2 + 4095, 0x01);
    const struct { const char* name; std::vector<std::uint8_t> bytes; bool half_close; const char* trace; } cases[] = {
        {"one length byte", {0x00}, true, "EOF received (fd="},
        {"body shorter than its length", {0x00, 0x0a, 0x02, 0x02}, true, "could not read DPI request body"},
        {"bad header", garbage, false, "could not parse DPI request packet"},
        {"trapv2 is not accepted", trapv2, false, "could not parse DPI request packet"},
        {"packet too large", too_large, false, "DPI packet too large, skipping"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = connect_dpi(dpi_port());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.bytes.size()));
        if (c.half_close) ::shutdown(fd, SHUT_WR);
        EXPECT_TRUE(closed_by_peer(fd, 15000));
        ::close(fd);
        EXPECT_TRUE(dorrik_->wait_for(c.trace)) << dorrik_->output();
        const auto still = snmp("snmpget", {"1.3.6.1.4.1.99999.1.2.0"});
        EXPECT_NE(still.output.find("hello"), std::string::npos) << still.output;
    }
}

TEST_F(AgentEndToEnd, StalledSubagentIsDroppedAfterTheReadWait) {
    const int fd = connect_dpi(dpi_port());
    ASSERT_GE(fd, 0);
    const std::uint8_t one_byte = 0x00;
    ASSERT_EQ(::send(fd, &one_byte, 1, MSG_NOSIGNAL), 1);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(closed_by_peer(fd, 20000));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 7s) << "waits 8 seconds for the rest";
    ::close(fd);
    EXPECT_TRUE(dorrik_->wait_for("EOF received (fd=")) << dorrik_->output();
    EXPECT_NE(snmp("snmpget", {"1.3.6.1.4.1.2.2.1.1.1.0"}).output.find("INTEGER"), std::string::npos);
}

TEST_F(AgentEndToEnd, SixthSubagentIsRefusedAndTheOthersKeepWorking) {
    std::vector<int> fds;
    for (int i = 0; i < 5; ++i) {
        fds.push_back(connect_dpi(dpi_port()));
        ASSERT_TRUE(dorrik_->wait_for("... accepted on fd")) << dorrik_->output();
    }
    const int sixth = connect_dpi(dpi_port());
    EXPECT_TRUE(closed_by_peer(sixth, 10000));
    EXPECT_TRUE(dorrik_->wait_for("Max subagents exceeded")) << dorrik_->output();
    ::close(sixth);
    const auto ayt = *dpi::mkDPIayt();
    for (int fd : fds) {
        ASSERT_EQ(::send(fd, ayt.data(), ayt.size(), MSG_NOSIGNAL), static_cast<ssize_t>(ayt.size()));
        std::uint8_t answer[64];
        pollfd entry{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&entry, 1, 10000), 1);
        const ssize_t got = ::read(fd, answer, sizeof answer);
        ASSERT_GT(got, 0);
        EXPECT_EQ(dpi::decode_packet({answer, static_cast<std::size_t>(got)}).packet.type, dpi::kResponse);
        ::close(fd);
    }
}

// A sub-agent connection written by hand: packets out, packets in.
struct DpiPeer {
    int fd = -1;
    std::vector<std::uint8_t> pending;
    explicit DpiPeer(int port) : fd(connect_dpi(port)) {}
    ~DpiPeer() { close(); }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    bool send(const std::optional<std::vector<std::uint8_t>>& packet) const {
        return fd >= 0 && packet && ::send(fd, packet->data(), packet->size(), MSG_NOSIGNAL) == static_cast<ssize_t>(packet->size());
    }
    // The next packet, or nothing after the time-out or at end of file.
    std::optional<dpi::Packet> read(int timeout_ms) {
        while (true) {
            dpi::Decoded decoded = dpi::decode_packet(pending);
            if (decoded.status == dpi::DecodeStatus::Complete) {
                pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(decoded.consumed));
                return decoded.packet;
            }
            pollfd entry{fd, POLLIN, 0};
            if (decoded.status != dpi::DecodeStatus::NeedMore || ::poll(&entry, 1, timeout_ms) != 1) return std::nullopt;
            std::uint8_t buffer[4096];
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0) return std::nullopt;
            pending.insert(pending.end(), buffer, buffer + got);
        }
    }
};

// Serves the one object group + "1" (INTEGER `value`) to the Gets and
// GetNexts the agent relays, until `done`: a walk's last GetNext may come to
// the subtree at any time, also before its registration is answered. The first
// other packet, or nothing after 20 seconds.
std::optional<dpi::Packet> serve_one_object(DpiPeer& peer, const std::string& group, int value,
                                            const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < until) {
        auto packet = peer.read(50);
        if (!packet) continue;
        const bool whole = packet->type == dpi::kGet || packet->bindings.empty() || packet->bindings[0].instance.empty();
        if (packet->type != dpi::kGet && packet->type != dpi::kGetNext) return packet;
        peer.send(whole ? dpi::mkDPIresp(*packet, 0, 0, {{group, "1", dpi::kInteger32, dpi::make_u32_value(value)}})
                        : dpi::mkDPIresp(*packet, dpi::kNoSuchName, 1, {}));
    }
    return std::nullopt;
}

// Specific-trap numbers of the enterprise 1.3.6.1.4.1.99999.3 traps snmptrapd
// printed, in their order, once `expected` have come or after 30 seconds.
std::vector<int> enterprise_traps(ChildProcess& trapd, std::size_t expected) {
    std::vector<int> received;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    const std::regex trap_line(R"(99999\.3 Enterprise Specific Trap \((\d+)\))");
    while (received.size() < expected && std::chrono::steady_clock::now() < deadline) {
        trapd.wait_for("Enterprise Specific Trap", 1s);
        received.clear();
        const std::string& text = trapd.output();
        for (auto it = std::sregex_iterator(text.begin(), text.end(), trap_line); it != std::sregex_iterator(); ++it)
            received.push_back(std::stoi((*it)[1]));
    }
    return received;
}

// Keeps reading the output of the children while the main thread is busy, so
// that their pipes never fill; they are only touched again after stop().
class OutputDrainer {
public:
    explicit OutputDrainer(std::vector<ChildProcess*> children)
        : children_(std::move(children)), thread_([this] {
              while (!stop_) {
                  for (ChildProcess* child : children_) child->drain();
                  std::this_thread::sleep_for(20ms);
              }
          }) {}
    ~OutputDrainer() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::vector<ChildProcess*> children_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// While one sub-agent's table is walked without pause, short-lived sub-agents
// register and leave one subtree each and a third sends traps: every
// registration is answered and served, every leave withdraws its subtree and
// every trap arrives. All of it shares the one association, where a
// registration sent with an answer can still meet a request the agent relays
// when the walk's next request reaches the agent before the registration does
// (a loaded machine shows it): the agent takes the registration as that
// request's answer, the request fails and the registration goes again. Such
// crossings stay rare, and each costs one walk at most.
TEST_F(AgentEndToEnd, BusyAgentLosesNoRegistrationTrapOrAnswer) {
    auto trapd_process = start_trapd();
    ChildProcess& trapd = *trapd_process;
    ASSERT_TRUE(trapd.wait_for("NET-SNMP version")) << trapd.output();
    start_subagent(kSubtree);
    const auto reference = snmp("snmpwalk", {kSubtree}, "public", "2c");
    ASSERT_EQ(std::count(reference.output.begin(), reference.output.end(), '\n'), 23) << reference.output;

    // Read before the drainer starts: from then on only its thread touches the outputs.
    const int port = dpi_port();
    OutputDrainer drainer({dorrik_.get(), snmpd_.get(), subagents_.front().get(), &trapd});
    std::atomic<bool> walking{true};
    std::atomic<int> walks{0};
    std::size_t wrong_walk_count = 0;
    std::vector<std::string> wrong_walks;  // the first few
    std::thread walker([&] {
        while (walking) {
            const auto walk = snmp("snmpwalk", {kSubtree}, "public", "2c");
            ++walks;
            if (walk.output == reference.output) continue;
            if (++wrong_walk_count <= 5) wrong_walks.push_back(walk.output);
        }
    });

    DpiPeer trapper(port);
    constexpr int kRounds = 100;
    int answered = 0, served = 0, withdrawn = 0, traps_sent = 0;
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE(round);
        const std::string group = "1.3.6.1.4.1.99999.2." + std::to_string(round) + ".";
        const std::string object = group + "1";
        traps_sent += trapper.send(dpi::mkDPItrape(6, round, {{group, "1", dpi::kInteger32, dpi::make_u32_value(round)}},
                                                   std::string("1.3.6.1.4.1.99999.3")));
        DpiPeer registrar(port);
        if (!registrar.send(dpi::mkDPIreg(0, -1, group, 0, 0))) {
            ADD_FAILURE() << "cannot register";
            break;
        }
        const auto serve_until = [&](const std::function<bool()>& done) {
            return serve_one_object(registrar, group, round, done);
        };
        if (round % 10 == 0) {
            // leaves before the agent has answered its registration
            registrar.close();
        } else {
            const auto response = serve_until([] { return false; });
            if (!response || response->type != dpi::kResponse) {
                ADD_FAILURE() << "registration not answered";
                break;
            }
            answered += response->error_code == dpi::kNoError;
            // Serve the Get that the agent relays while snmpget waits for it.
            std::atomic<bool> got_done{false};
            testing::RunResult get;
            std::thread asker([&] {
                get = snmp("snmpget", {object});
                got_done = true;
            });
            (void)serve_until([&] { return got_done.load(); });
            asker.join();
            served += get.output.find("INTEGER: " + std::to_string(round)) != std::string::npos;
            registrar.close();
        }
        // The subtree goes once the agent has answered the withdrawal.
        withdrawn += gone_within(object, 20s);
    }
    walking = false;
    walker.join();

    // Traps reach snmptrapd in their order among themselves.
    drainer.stop();
    const std::vector<int> received = enterprise_traps(trapd, static_cast<std::size_t>(traps_sent));
    dorrik_->drain();
    const std::string& log = dorrik_->output();
    std::size_t crossings = 0;
    std::string what_came_before;  // of the first crossings, what the multiplexer did just before
    for (std::size_t at = log.find("crossed our registration"); at != std::string::npos;
         at = log.find("crossed our registration", at + 1)) {
        if (++crossings <= 3) what_came_before += log.substr(at > 1500 ? at - 1500 : 0, std::min<std::size_t>(at, 1500) + 80) + "\n----\n";
    }
    EXPECT_EQ(answered, kRounds - kRounds / 10);
    EXPECT_EQ(served, kRounds - kRounds / 10);
    EXPECT_EQ(withdrawn, kRounds);
    EXPECT_EQ(traps_sent, kRounds);
    std::vector<int> in_order(kRounds);
    std::iota(in_order.begin(), in_order.end(), 1);
    EXPECT_EQ(received, in_order);
    EXPECT_GT(walks.load(), 0);
    EXPECT_LE(wrong_walk_count, crossings) << wrong_walk_count << " wrong walks of " << walks << ", first:\n"
                                           << wrong_walks.front();
    EXPECT_EQ(log.find("Registration failed"), std::string::npos);
    EXPECT_EQ(log.find("Lost connection to agent"), std::string::npos);
    EXPECT_LE(crossings, static_cast<std::size_t>(kRounds / 10)) << walks << " walks\n" << what_came_before;
}

// With a peers line for each association it may hold, the agent gives every
// sub-agent subtree an association of its own.
class AgentWithAssociations : public AgentEndToEnd {
protected:
    std::string smux_peer_lines() const override {
        std::string lines;
        for (int i = 0; i < 9; ++i) lines += "smuxpeer 1.3.6.1.4.1.2.2.1.1.1 secretpw\n";
        return lines;
    }
};

// One sub-agent's table of 3,000 objects is walked without pause (GetNext and
// GetBulk walks in turn) while short-lived sub-agents register a subtree each,
// three at a time, and one more sends traps. No registration or withdrawal
// can meet a request the agent relays: every walk comes back whole, every
// subtree answers while its sub-agent lives and is gone after it leaves, every
// trap arrives in order, and the association is never lost. A longer run:
// DORRIK_BUSY_WALKS (walks to go on for, 10 unless set).
TEST_F(AgentWithAssociations, WalkedWhileSubagentsComeAndGoNothingIsLost) {
    auto trapd_process = start_trapd();
    ChildProcess& trapd = *trapd_process;
    ASSERT_TRUE(trapd.wait_for("NET-SNMP version")) << trapd.output();
    constexpr int kObjects = 3000;
    start_subagent(kSubtree, "", kObjects);
    // Read before the drainer starts: from then on only its thread touches the
    // outputs (the traces of one walk alone would fill a pipe).
    const int port = dpi_port();
    OutputDrainer drainer({dorrik_.get(), snmpd_.get(), subagents_.front().get(), &trapd});
    const auto walk_argv = [](const char* tool) {
        return std::vector<std::string>{tool, "-v2c", "-c", "public", "-On", "-r", "0", "-t", "10", kAgent, kSubtree};
    };
    const std::vector<std::vector<std::string>> walks_by_tool = {walk_argv("snmpwalk"), walk_argv("snmpbulkwalk")};
    std::vector<std::string> references;
    for (const auto& argv : walks_by_tool) {
        references.push_back(run_command(argv).output);
        ASSERT_EQ(std::count(references.back().begin(), references.back().end(), '\n'), kObjects + 3) << argv[0];
    }
    std::atomic<bool> walking{true};
    std::atomic<int> walks{0};
    std::mutex mutex;  // guards what the threads report
    std::vector<std::string> wrong_walks;
    std::thread walker([&] {
        for (std::size_t turn = 0; walking; ++turn) {
            const auto walk = run_command(walks_by_tool[turn % 2]);
            ++walks;
            std::lock_guard lock(mutex);
            if (walk.output != references[turn % 2] && wrong_walks.size() < 3) wrong_walks.push_back(walk.output);
        }
    });
    std::atomic<bool> trapping{true};
    std::atomic<int> traps_sent{0};
    std::thread trapper([&] {
        DpiPeer peer(port);
        while (trapping) {
            const int number = traps_sent + 1;
            if (!peer.send(dpi::mkDPItrape(6, number, {}, std::string("1.3.6.1.4.1.99999.3")))) break;
            traps_sent = number;
            std::this_thread::sleep_for(20ms);
        }
    });

    // Each registering sub-agent goes on until the walks have met enough of them.
    const char* wanted = std::getenv("DORRIK_BUSY_WALKS");
    const int min_walks = wanted ? std::atoi(wanted) : 10;
    constexpr int kMinRounds = 20;
    std::atomic<int> registrations{0};
    constexpr int kRegistrars = 3;
    std::atomic<int> answered{0}, served{0}, withdrawn{0}, left_early{0};
    std::vector<std::string> failures;
    std::vector<std::thread> registrars;
    for (int who = 1; who <= kRegistrars; ++who) {
        registrars.emplace_back([&, who] {
            const auto fail = [&](const std::string& what) {
                std::lock_guard lock(mutex);
                if (failures.size() < 10) failures.push_back(what);
            };
            for (int round = 1; round <= kMinRounds || walks < min_walks; ++round) {
                ++registrations;
                const std::string group = "1.3.6.1.4.1.99999.2." + std::to_string(who) + "." + std::to_string(round) + ".";
                const std::string object = group + "1";
                DpiPeer registrar(port);
                if (!registrar.send(dpi::mkDPIreg(0, -1, group, 0, 0))) {
                    fail("cannot register " + group);
                    return;
                }
                if (round % 5 == 0) {
                    // Leaves before the agent has answered its registration;
                    // the next round needs its connection slot back.
                    ::shutdown(registrar.fd, SHUT_WR);
                    if (!closed_by_peer(registrar.fd, 20000)) fail("leave of " + group + " not seen");
                    registrar.close();
                    ++left_early;
                } else {
                    const auto response = serve_one_object(registrar, group, round, [] { return false; });
                    if (!response || response->type != dpi::kResponse || response->error_code != dpi::kNoError) {
                        fail("registration of " + group + " not answered");
                        return;
                    }
                    ++answered;
                    std::atomic<bool> got_done{false};
                    testing::RunResult get;
                    std::thread asker([&] {
                        get = snmp("snmpget", {object});
                        got_done = true;
                    });
                    (void)serve_one_object(registrar, group, round, [&] { return got_done.load(); });
                    asker.join();
                    if (get.output.find("INTEGER: " + std::to_string(round)) != std::string::npos) ++served;
                    else fail(object + " while its sub-agent lives: " + get.output);
                    registrar.close();
                }
                // Gone at once, and its connection slot is free again.
                if (gone_within(object, 20s)) ++withdrawn;
                else fail(object + " still there after its sub-agent left");
            }
        });
    }
    for (std::thread& registrar : registrars) registrar.join();
    trapping = false;
    trapper.join();
    walking = false;
    walker.join();

    drainer.stop();
    const std::vector<int> received = enterprise_traps(trapd, static_cast<std::size_t>(traps_sent));
    dorrik_->drain();
    const std::string& log = dorrik_->output();
    std::printf("%d registrations, %d walks of %d objects, %d traps\n", registrations.load(), walks.load(), kObjects,
                traps_sent.load());
    EXPECT_TRUE(failures.empty()) << failures.size() << " failures, first: " << failures.front();
    EXPECT_EQ(answered + left_early, registrations);
    EXPECT_EQ(served, answered.load());
    EXPECT_EQ(withdrawn, registrations.load());
    std::vector<int> in_order(static_cast<std::size_t>(traps_sent));
    std::iota(in_order.begin(), in_order.end(), 1);
    EXPECT_EQ(received, in_order);
    EXPECT_GE(walks.load(), min_walks);
    EXPECT_TRUE(wrong_walks.empty()) << wrong_walks.size() << " wrong walks of " << walks << ", first:\n"
                                     << wrong_walks.front();
    EXPECT_NE(log.find("sent on an association of its own"), std::string::npos) << log;
    for (const char* never : {"Registration failed", "Lost connection to agent", "crossed our registration",
                              "Agent refused association", "EOF received on SMUX fd"})
        EXPECT_EQ(log.find(never), std::string::npos) << never;
}

// Each subtree association goes with the agent and comes back with it.
TEST_F(AgentWithAssociations, AgentRestartRegistersEverySubtreeAgain) {
    start_subagent();
    start_subagent("1.3.6.1.4.1.99999.5");
    snmpd_->stop(SIGKILL);
    EXPECT_TRUE(dorrik_->wait_for("Lost connection to agent")) << dorrik_->output();
    start_snmpd();
    ASSERT_TRUE(dorrik_->wait_for("dorrik2 connected to agent, ready", 30s)) << dorrik_->output();
    for (const char* object : {"1.3.6.1.4.1.99999.1.2.0", "1.3.6.1.4.1.99999.5.2.0"}) {
        bool answered = false;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!answered && std::chrono::steady_clock::now() < deadline)
            answered = snmp("snmpget", {object}).output.find("hello") != std::string::npos;
        EXPECT_TRUE(answered) << object << dorrik_->output();
    }
    EXPECT_EQ(dorrik_->output().find("Agent refused association"), std::string::npos) << dorrik_->output();
}

TEST_F(AgentWithAssociations, AgentRestartedAgainAndAgainIsJoinedEachTime) {
    start_subagent();
    expect_rejoined_after_every_restart();
}

// With one peers line the agent takes one association of ours: registrations
// then all go on it.
TEST_F(AgentEndToEnd, AgentTakingOneAssociationGetsEveryRegistrationOnIt) {
    start_subagent();
    start_subagent("1.3.6.1.4.1.99999.5");
    for (const char* object : {"1.3.6.1.4.1.99999.1.2.0", "1.3.6.1.4.1.99999.5.2.0"})
        EXPECT_NE(snmp("snmpget", {object}).output.find("hello"), std::string::npos) << object;
    dorrik_->drain();
    const std::string& log = dorrik_->output();
    const std::string refused = "Agent refused association 2";
    ASSERT_NE(log.find(refused), std::string::npos) << log;
    EXPECT_EQ(log.find(refused, log.find(refused) + 1), std::string::npos) << "tried once\n" << log;
    EXPECT_EQ(log.find("Lost connection to agent"), std::string::npos) << log;
}

// On a fresh machine the SNMP tools' state folder has no "cert_indexes" yet:
// the first tool to run made it and said so on standard error, and the test
// reading that tool's output saw a line too many. Here the system's folder is
// emptied as a fresh machine has it (in this test's mount namespace only).
TEST_F(PrivateNetwork, SnmpToolsKeepTheirStateInTheTestsFolderAndSayNothingOfIt) {
    struct stat system_state{};
    if (::stat("/var/lib/snmp", &system_state) != 0) GTEST_SKIP() << "no /var/lib/snmp on this machine";
    ASSERT_EQ(::mount("tmpfs", "/var/lib/snmp", "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
    const auto result =
        run_command({"snmpget", "-v1", "-c", "public", "-r", "0", "-t", "1", "127.0.0.1:1", "1.3.6.1.2.1.1.1.0"});
    EXPECT_EQ(result.output, "Timeout: No Response from 127.0.0.1:1.\n");
    EXPECT_FALSE(std::filesystem::exists("/var/lib/snmp/cert_indexes"));
    EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/snmp-tools/cert_indexes"));
}

TEST_F(PrivateNetwork, WithoutAgentItRetriesAndCreatesNoListener) {
    ChildProcess dorrik({DORRIK2_PATH, "-d", "32"});
    EXPECT_TRUE(dorrik.wait_for("Connect to agent failed, will retry"));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(dorrik.wait_for("Connect to agent failed, will retry", 15s));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 4s) << "retries about every 5 seconds";
    dorrik.stop(SIGTERM);
    EXPECT_EQ(dorrik.output().find("DPI  fd"), std::string::npos) << dorrik.output();
}

TEST_F(PrivateNetwork, CommandLineOptions) {
    const auto usage = run_command({DORRIK2_PATH, "-x"});
    EXPECT_EQ(usage.status, 1);
    EXPECT_NE(usage.output.find("usage:  "), std::string::npos) << usage.output;
    EXPECT_NE(usage.output.find("dorrik2 version 1.0.00"), std::string::npos);

    ChildProcess traced({DORRIK2_PATH, "-d"});
    EXPECT_TRUE(traced.wait_for("Tracing set to 31"));
    EXPECT_TRUE(traced.wait_for("   8 DPI-lvl1"));
    EXPECT_TRUE(traced.wait_for("  16 DPI-lvl2"));
    EXPECT_TRUE(traced.wait_for("DPI Debug turned ON (level 1)"));
    EXPECT_TRUE(traced.wait_for("Connect to agent failed, will retry"));
    traced.stop(SIGTERM);
    // Mask 31 prints result traces of failed calls, but no trace messages.
    EXPECT_NE(traced.output().find("rc=-1 from SMUXconnect()"), std::string::npos) << traced.output();
    EXPECT_EQ(traced.output().find("select returned"), std::string::npos) << traced.output();

    // Started as smux.dorrik2, it still looks up the dorrik2 line of the peers file.
    std::filesystem::create_symlink(DORRIK2_PATH, dir_ + "/smux.dorrik2");
    ChildProcess renamed({dir_ + "/smux.dorrik2"});
    EXPECT_TRUE(renamed.wait_for("dorrik2, starting..."));
    renamed.stop(SIGTERM);
}

TEST_F(PrivateNetwork, PortQueryWithoutAgentGivesUpAfterThreeTries) {
    ::setenv("SNMP_PORT", "1199", 1);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(dpi::DPIconnect_to_agent_TCP("127.0.0.1", "public"), dpi::kAgentQueryFailed);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 17s);
}

}  // namespace
}  // namespace snmp
