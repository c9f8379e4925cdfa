// The multiplexer's loop against a scripted agent and scripted sub-agents on
// loopback sockets: what the real agent never sends (bad BER, several PDUs at
// once, refusals) and the relay rules in detail.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "process/temp_dir.h"
#include "process/whole_file.h"
#include "snmp/dorrik/multiplexer.h"
#include "snmp/dpisa/dpi_builders.h"
#include "snmp/dpisa/dpi_codec.h"

namespace snmp {
namespace {

using Bytes = std::vector<std::uint8_t>;
// The multiplexer answers this object itself, and its value is the port on which sub-agents
// connect. SetUp reads it to learn that port.
const Oid kPortObject = {1, 3, 6, 1, 4, 1, 2, 2, 1, 1, 1, 0};
// The port object without its final 0. It is the identity in the OpenPDU, the first subtree
// registered and the OID in the peers file that SetUp writes, so these have to change together.
const Oid kOwn = {1, 3, 6, 1, 4, 1, 2, 2, 1, 1, 1};
// The same subtree as kXGroup below: SMUX messages carry it as an Oid, DPI packets as text with a
// trailing dot.
const Oid kX = {1, 3, 6, 1, 4, 1, 99999, 1};
constexpr const char* kXGroup = "1.3.6.1.4.1.99999.1.";
// The limit of a single wait. It has to outlast the time that the multiplexer gives a silent
// sub-agent, or the test of that case would give up before the genErr arrives.
constexpr int kWaitMs = 15000;

// A listening stream socket on 127.0.0.1 at a port the kernel picks, where the
// scripted agent awaits the multiplexer; -1 when it cannot be had.
int listen_on_loopback(std::uint16_t& port) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port in the address is still 0, which asks the kernel for a free one. Only after bind
    // can getsockname report which it was, and it writes the answer over the same structure.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (listener >= 0) ::close(listener);
        return -1;
    }
    port = ntohs(address.sin_port);
    return listener;
}

// End of file also makes a descriptor readable, so true does not promise data; fill() finds out
// which it is by reading. A time-out or a poll error gives false.
bool wait_readable(int fd, int timeout_ms = kWaitMs) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, timeout_ms) == 1;
}

// Returns void because ASSERT_EQ needs that, and a failure ends this function but not the calling
// test. MSG_NOSIGNAL turns a write to a closed connection into a failed check instead of a SIGPIPE
// that would end the test program.
void send_all(int fd, const Bytes& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// One end of a stream connection with its own buffer of undecoded bytes.
struct Peer {
    // Closed by the destructor. A test that closes it by hand sets it to -1 afterwards.
    int fd = -1;
    // What was received and not yet decoded. One read may bring several PDUs, so the rest stays
    // here for the next call.
    Bytes pending;
    ~Peer() {
        if (fd >= 0) ::close(fd);
    }
    // Reads more bytes; false at end of file or after the time-out.
    bool fill() {
        if (!wait_readable(fd)) return false;
        std::uint8_t buffer[8192];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // Zero is the end of the stream and a negative count an error such as a reset; both mean
        // that nothing more will come.
        if (got <= 0) return false;
        pending.insert(pending.end(), buffer, buffer + got);
        return true;
    }
    bool closed_by_other_end() {
        while (fill()) pending.clear();
        return wait_readable(fd, 0) || true;
    }
};

// Runs a Multiplexer on a thread of its own while the test plays both its agent and its sub-agents
// over sockets. After SetUp the first association is open, the multiplexer's own subtree is
// registered and the sub-agent port is known, so a test starts with nothing left to read. Each PDU
// has to be read in the order it is sent, since the helpers take whatever comes next as the one
// they expect.
class MuxRelay : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to exist before the multiplexer starts. Its OID and password are the ones that
        // accept_association() expects in the OpenPDU.
        rez_test::WriteWholeFile(dir_.File("peers"), "dorrik2 1.3.6.1.4.1.2.2.1.1.1 pw\n");
        std::uint16_t agent_port = 0;
        listener_ = listen_on_loopback(agent_port);
        ASSERT_GE(listener_, 0);
        // A byte written to stop_[1] ends run(), which is given the reading end.
        ASSERT_EQ(::pipe(stop_), 0);
        out_ = std::tmpfile();
        MuxSettings settings;
        settings.agent_port = agent_port;
        settings.peers_path = dir_.File("peers");
        settings.tracing = 96;
        settings.out = out_;
        settings.stop_fd = stop_[0];
        // Copied into the settings here, so a derived fixture has to change agent_quiet_ and
        // subtree_associations_ in its constructor; in a test body it would be too late.
        settings.agent_quiet = agent_quiet_;
        settings.long_wait = agent_quiet_;
        settings.subtree_associations = subtree_associations_;
        mux_ = std::make_unique<Multiplexer>(settings);
        // The listener is already open, so the connection can be made as soon as the loop starts.
        thread_ = std::thread([this] { status_ = mux_->run(); });
        // Comes before the first get(), which needs agent_ and would otherwise read the OpenPDU as
        // its answer.
        accept_association();
        const SmuxMessage answer = get(kPortObject);
        port_ = static_cast<int>(answer.pdu.bindings.at(0).value.as_number());
        ASSERT_GT(port_, 0);
    }

    void TearDown() override {
        // False when stop_and_output() has already joined the thread, or when SetUp failed before
        // starting it. Otherwise the join is required, as destroying a std::thread that is still
        // joinable ends the program.
        if (thread_.joinable()) {
            const char stop = 's';
            (void)!::write(stop_[1], &stop, 1);
            thread_.join();
        }
        // The multiplexer goes before the pipe and the stream that its settings refer to are
        // closed.
        mux_.reset();
        ::close(stop_[0]);
        ::close(stop_[1]);
        ::close(listener_);
        std::fclose(out_);
    }

    // The multiplexer's console output so far (read after it has stopped).
    std::string output() {
        // The multiplexer writes to this same stream. C wants a flush or a reposition between
        // writing and reading, and the rewind below also moves the place where the next write
        // would land, so the loop must have ended.
        std::fflush(out_);
        std::string text;
        std::rewind(out_);
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, out_)) > 0) text.append(buffer, got);
        return text;
    }
    // Ends the run, so it belongs after the last exchange of a test and can be called once.
    // TearDown then finds the thread no longer joinable and does not stop it again.
    std::string stop_and_output() {
        const char stop = 's';
        (void)!::write(stop_[1], &stop, 1);
        thread_.join();
        return output();
    }

    // Accepts the connection of the multiplexer, checks its open and accepts
    // every registration it sends, returning their subtrees.
    std::vector<Oid> accept_association(std::size_t registrations = 1) {
        EXPECT_TRUE(wait_readable(listener_));
        // Replacing the Peer closes the test's end of the former association and drops the bytes
        // left from it.
        agent_ = std::make_unique<Peer>();
        agent_->fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        const SmuxMessage open = read_agent();
        EXPECT_EQ(open.type, kSmuxOpen);
        EXPECT_EQ(open.identity, kOwn);
        EXPECT_EQ(open.password, "pw");
        EXPECT_EQ(open.description, kVersionBanner);
        // A new association gets every registration, each once the one before is answered.
        std::vector<Oid> subtrees;
        // The count has to match what the multiplexer has to register: 1 for its own subtree, and
        // one more for each further subtree in its table. With too low a count, the next
        // registration would be taken for the answer to whatever the test asks next.
        for (std::size_t i = 0; i < registrations; ++i) {
            const SmuxMessage rreq = read_agent();
            EXPECT_EQ(rreq.type, kSmuxRReq);
            subtrees.push_back(rreq.identity);
            accept_answer();
        }
        return subtrees;
    }

    // Reads a registration or withdrawal and accepts it, as the agent answers both.
    Oid accept_registration() {
        const SmuxMessage rreq = read_agent();
        EXPECT_EQ(rreq.type, kSmuxRReq);
        EXPECT_EQ(rreq.priority, -1);
        accept_answer();
        // Lets the caller tell a registration from a withdrawal, since both arrive as the same PDU
        // and differ in the operation. It holds the value of the latest call.
        last_operation_ = rreq.operation;
        return rreq.identity;
    }

    // Accepts one registration: the multiplexer answers with a coldStart trap.
    void accept_answer() {
        // Value 0 accepts and -1 refuses. The trap is read here as well, so that the next
        // read_agent() does not find it; it comes after an accepted withdrawal too.
        SmuxMessage rrsp;
        rrsp.type = kSmuxRRsp;
        rrsp.value = 0;
        send_all(agent_->fd, encode_smux_message(rrsp).bytes);
        const SmuxMessage trap = read_agent();
        EXPECT_EQ(trap.type, kTrapPdu);
        EXPECT_EQ(trap.trap.generic_trap, 0) << "coldStart";
        EXPECT_EQ(trap.trap.enterprise, kOwn);
    }

    SmuxMessage read_agent() { return read_smux(*agent_); }

    // Decodes what is pending before reading more, because the wanted PDU may have come with an
    // earlier one, and waiting for new bytes would then time out. A malformed PDU, a closed
    // connection or a time-out records a failure and gives an empty message.
    static SmuxMessage read_smux(Peer& peer) {
        while (true) {
            const SmuxDecoded decoded = decode_smux_message(peer.pending);
            if (decoded.status == DecodeStatus::Complete) {
                // Removes just the decoded PDU and keeps the start of the next one.
                peer.pending.erase(peer.pending.begin(), peer.pending.begin() + static_cast<std::ptrdiff_t>(decoded.consumed));
                return decoded.message;
            }
            EXPECT_EQ(decoded.status, DecodeStatus::NeedMore);
            if (decoded.status != DecodeStatus::NeedMore || !peer.fill()) {
                ADD_FAILURE() << "no SMUX PDU from the multiplexer";
                return {};
            }
        }
    }

    // Builds a request as the agent relays it. The type is set both in the message and in its PDU,
    // so that the two agree.
    static Bytes request_bytes(std::uint8_t type, std::int32_t id, std::vector<VarBind> bindings) {
        SmuxMessage message;
        message.type = type;
        message.pdu.type = type;
        message.pdu.request_id = id;
        message.pdu.bindings = std::move(bindings);
        return encode_smux_message(message).bytes;
    }

    // One exchange on the first association, with the answer expected as the very next PDU. It
    // suits names that the multiplexer answers by itself, since for a sub-agent's name the test
    // would have to reply in between. The id is new each time, and the multiplexer treats a
    // repeated id differently, as the busy agent tests show.
    SmuxMessage get(const Oid& name, std::uint8_t type = kGetRequest) {
        send_all(agent_->fd, request_bytes(type, ++request_id_, {{name, Value::null()}}));
        SmuxMessage answer = read_agent();
        EXPECT_EQ(answer.type, kGetResponse);
        EXPECT_EQ(answer.pdu.request_id, request_id_);
        return answer;
    }

    // A sub-agent connection that has registered `group`.
    std::unique_ptr<Peer> subagent(const std::string& group, bool agent_sees_registration = true) {
        // Returns when the registration is complete, leaving nothing unread on either side. Pass
        // false for agent_sees_registration when another sub-agent already holds the subtree, as
        // no PDU goes to the agent then.
        auto peer = std::make_unique<Peer>();
        peer->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(peer->fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        send_all(peer->fd, *dpi::mkDPIreg(0, -1, group, 0, 0));
        // The sub-agent hears back once the agent has answered the registration.
        if (agent_sees_registration) {
            // Takes off the trailing dot of the group, which is not part of the OID that the agent
            // sees.
            EXPECT_EQ(accept_registration(), *oid_from_text(group.substr(0, group.size() - 1)));
        }
        const dpi::Packet response = read_dpi(*peer);
        EXPECT_EQ(response.type, dpi::kResponse);
        EXPECT_EQ(response.error_code, dpi::kNoError);
        return peer;
    }

    // Works like read_smux(), for DPI packets: decode what is pending, remove the consumed bytes,
    // and read more while the packet is incomplete.
    static dpi::Packet read_dpi(Peer& peer) {
        while (true) {
            dpi::Decoded decoded = dpi::decode_packet(peer.pending);
            if (decoded.status == dpi::DecodeStatus::Complete) {
                peer.pending.erase(peer.pending.begin(), peer.pending.begin() + static_cast<std::ptrdiff_t>(decoded.consumed));
                return decoded.packet;
            }
            if (decoded.status != dpi::DecodeStatus::NeedMore || !peer.fill()) {
                ADD_FAILURE() << "no DPI packet from the multiplexer";
                return {};
            }
        }
    }

    // mkDPIresp copies the request's packet id into the answer. An error is blamed on binding 1,
    // and an index past the bindings is refused, so pass at least one binding along with an error.
    static void respond(Peer& peer, const dpi::Packet& request, int error, std::vector<dpi::VarBind> bindings) {
        send_all(peer.fd, *dpi::mkDPIresp(request, error, error ? 1 : 0, bindings));
    }

    rez_test::TempDir dir_;
    // Stays open for the whole test, since the multiplexer connects again after losing an
    // association and may open further ones.
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::FILE* out_ = nullptr;
    // Has to outlive thread_, which is running its run().
    std::unique_ptr<Multiplexer> mux_;
    std::thread thread_;
    int status_ = -1;
    // The test's end of the first association, replaced each time accept_association() runs.
    std::unique_ptr<Peer> agent_;
    int port_ = 0;
    std::int32_t request_id_ = 0;
    std::int32_t last_operation_ = -1;
    std::chrono::milliseconds agent_quiet_ = kAgentQuiet;
    std::size_t subtree_associations_ = 0;  // all on the first association unless a test says so
};

TEST_F(MuxRelay, TwoPdusInOneReadAndOneSplitOverReadsAreAllAnswered) {
    Bytes both = request_bytes(kGetRequest, 101, {{kPortObject, Value::null()}});
    const Bytes second = request_bytes(kGetRequest, 102, {{kPortObject, Value::null()}});
    // Both requests go out in one send, so the multiplexer has to look for a second PDU in its
    // buffer after answering the first.
    both.insert(both.end(), second.begin(), second.end());
    send_all(agent_->fd, both);
    EXPECT_EQ(read_agent().pdu.request_id, 101);
    EXPECT_EQ(read_agent().pdu.request_id, 102);

    // Without this the kernel may gather the single bytes sent below into larger segments, and the
    // PDU would not arrive in pieces.
    const int no_delay = 1;
    ::setsockopt(agent_->fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
    const Bytes split = request_bytes(kGetRequest, 103, {{kPortObject, Value::null()}});
    // One byte at a time, so the multiplexer has to keep an incomplete PDU from one read to the
    // next.
    for (std::uint8_t byte : split) send_all(agent_->fd, {byte});
    const SmuxMessage answer = read_agent();
    EXPECT_EQ(answer.pdu.request_id, 103);
    EXPECT_EQ(answer.pdu.bindings.at(0).value, Value::integer(port_));
}

TEST_F(MuxRelay, OwnObjectRules) {
    EXPECT_EQ(get(kOwn, kGetNextRequest).pdu.bindings.at(0).name, kPortObject);
    // Changing the last number from 0 to 1 gives a name inside the multiplexer's own subtree at
    // which there is no object. Status 2 is noSuchName.
    Oid below = kPortObject;
    below.back() = 1;
    EXPECT_EQ(get(below).pdu.error_status, 2) << "only .0 exists";
    EXPECT_EQ(get(kPortObject, kGetNextRequest).pdu.error_status, 2) << "nothing after it";
    send_all(agent_->fd, request_bytes(kSetRequest, 55, {{kPortObject, Value::integer(1)}}));
    const SmuxMessage set = read_agent();
    // The port cannot be set, and the refusal again is noSuchName, with the index of the binding
    // counted from 1.
    EXPECT_EQ(set.pdu.error_status, 2);
    EXPECT_EQ(set.pdu.error_index, 1);
}

// The second name lies in no registered subtree. error_index counts from 1 while at() counts from
// 0, so index 2 means bindings.at(1), and the binding after it is not worked on.
TEST_F(MuxRelay, FirstFailingBindingSetsTheErrorIndex) {
    send_all(agent_->fd, request_bytes(kGetRequest, 7,
                                       {{kPortObject, Value::null()},
                                        {{1, 3, 6, 1, 4, 1, 5555, 1}, Value::null()},
                                        {kPortObject, Value::null()}}));
    const SmuxMessage answer = read_agent();
    EXPECT_EQ(answer.pdu.error_status, 2);
    EXPECT_EQ(answer.pdu.error_index, 2);
    EXPECT_EQ(answer.pdu.bindings.at(0).value, Value::integer(port_)) << "answered";
    EXPECT_EQ(answer.pdu.bindings.at(2).value, Value::null()) << "left as it came";
}

TEST_F(MuxRelay, RequestsAreRelayedWithTheirValues) {
    auto sub = subagent(kXGroup);
    // Get: group and instance split at the registered subtree.
    send_all(agent_->fd, request_bytes(kGetRequest, 1, {{{1, 3, 6, 1, 4, 1, 99999, 1, 4, 0}, Value::null()}}));
    dpi::Packet request = read_dpi(*sub);
    ASSERT_EQ(request.type, dpi::kGet);
    EXPECT_EQ(request.bindings.at(0).group, kXGroup);
    EXPECT_EQ(request.bindings.at(0).instance, "4.0");
    // 4000000000 is above the largest signed 32-bit number, so a value passed on as signed would
    // arrive as -294967296.
    respond(*sub, request, 0, {{kXGroup, "4.0", dpi::kCounter32, dpi::make_u32_value(4000000000u)}});
    EXPECT_EQ(read_agent().pdu.bindings.at(0).value, Value::unsigned32(kTagCounter, 4000000000u));

    // GetNext skips Counter64 answers by asking again from their name.
    send_all(agent_->fd, request_bytes(kGetNextRequest, 2, {{kX, Value::null()}}));
    request = read_dpi(*sub);
    ASSERT_EQ(request.type, dpi::kGetNext);
    EXPECT_EQ(request.bindings.at(0).instance, "");
    // SNMPv1 has no Counter64, so the agent cannot be given this value. The multiplexer asks the
    // sub-agent for what follows 1.0, and the agent sees just the one answer, 2.0.
    respond(*sub, request, 0, {{kXGroup, "1.0", dpi::kCounter64, {0, 0, 0, 1, 0, 0, 0, 2}}});
    request = read_dpi(*sub);
    ASSERT_EQ(request.type, dpi::kGetNext);
    EXPECT_EQ(request.bindings.at(0).instance, "1.0");
    // DPI carries an object identifier as text, here 1.3.6, and the agent gets it as the numbers
    // 1, 3, 6.
    respond(*sub, request, 0, {{kXGroup, "2.0", dpi::kObjectIdentifier, {'1', '.', '3', '.', '6'}}});
    SmuxMessage answer = read_agent();
    EXPECT_EQ(answer.pdu.bindings.at(0).name, (Oid{1, 3, 6, 1, 4, 1, 99999, 1, 2, 0}));
    EXPECT_EQ(answer.pdu.bindings.at(0).value, Value::object_id({1, 3, 6}));

    // A trap while a request is pending is forwarded after the answer.
    send_all(agent_->fd, request_bytes(kGetRequest, 3, {{{1, 3, 6, 1, 4, 1, 99999, 1, 5, 0}, Value::null()}}));
    request = read_dpi(*sub);
    // Sent before the response on the same connection, so the multiplexer reads the trap first and
    // has to hold it back. The value -3 travels as an unsigned 32-bit word and has to come out
    // negative again.
    send_all(sub->fd, *dpi::mkDPItrape(6, 7, {{kXGroup, "5.0", dpi::kInteger32, dpi::make_u32_value(-3)}},
                                       std::string("1.3.6.1.4.1.99999")));
    respond(*sub, request, 0, {{kXGroup, "5.0", dpi::kDisplayString, {'o', 'k'}}});
    answer = read_agent();
    EXPECT_EQ(answer.pdu.request_id, 3);
    EXPECT_EQ(*answer.pdu.bindings.at(0).value.as_octets(), (Bytes{'o', 'k'}));
    const SmuxMessage trap = read_agent();
    ASSERT_EQ(trap.type, kTrapPdu);
    EXPECT_EQ(trap.trap.specific_trap, 7);
    EXPECT_EQ(trap.trap.enterprise, (Oid{1, 3, 6, 1, 4, 1, 99999}));
    EXPECT_EQ(trap.trap.bindings.at(0).value, Value::integer(-3));

    // A GetNext answer that leaves the registered subtree ends it.
    send_all(agent_->fd, request_bytes(kGetNextRequest, 4, {{{1, 3, 6, 1, 4, 1, 99999, 1, 9}, Value::null()}}));
    request = read_dpi(*sub);
    // The answer lies under 99999.2 while the request was for the subtree 99999.1. It is not
    // passed on; noSuchName tells the agent that this subtree has no more.
    respond(*sub, request, 0, {{"1.3.6.1.4.1.99999.2.", "1", dpi::kInteger32, dpi::make_u32_value(1)}});
    EXPECT_EQ(read_agent().pdu.error_status, 2);
}

TEST_F(MuxRelay, ErrorCodesOfSubagentsAreMapped) {
    auto sub = subagent(kXGroup);
    // SNMPv1 has status codes up to 5, so the higher ones are brought down to it: 17 becomes
    // noSuchName (2), 10 becomes badValue (3), and 14 and 101 become genErr (5), while 4 passes
    // unchanged.
    const struct { int dpi_error; int want; } cases[] = {{17, 2}, {10, 3}, {14, 5}, {101, 5}, {4, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dpi_error);
        send_all(agent_->fd, request_bytes(kGetRequest, c.dpi_error, {{{1, 3, 6, 1, 4, 1, 99999, 1, 1}, Value::null()}}));
        const dpi::Packet request = read_dpi(*sub);
        // The binding is there because the error index is 1, and mkDPIresp refuses an index past
        // the bindings.
        respond(*sub, request, c.dpi_error, {{kXGroup, "1", dpi::kNull, {}}});
        EXPECT_EQ(read_agent().pdu.error_status, c.want);
    }
}

TEST_F(MuxRelay, SetCommitsAllOrUndoesTheOnesAlreadySet) {
    auto sub = subagent(kXGroup);
    // Both names belong to one sub-agent, yet each is sent as a Set packet of its own, and the
    // second goes out after the first has been answered.
    const std::vector<VarBind> two = {{{1, 3, 6, 1, 4, 1, 99999, 1, 1, 0}, Value::integer(5)},
                                      {{1, 3, 6, 1, 4, 1, 99999, 1, 2, 0}, Value::octets("v")}};
    send_all(agent_->fd, request_bytes(kSetRequest, 1, two));
    dpi::Packet first = read_dpi(*sub);
    ASSERT_EQ(first.type, dpi::kSet);
    EXPECT_EQ(first.bindings.at(0).type, dpi::kInteger32);
    EXPECT_EQ(dpi::value_as_u32(first.bindings.at(0).value), 5u);
    respond(*sub, first, 0, first.bindings);
    dpi::Packet second = read_dpi(*sub);
    ASSERT_EQ(second.type, dpi::kSet);
    EXPECT_EQ(second.bindings.at(0).type, dpi::kOctetString);
    respond(*sub, second, 10, second.bindings);  // wrongValue
    const dpi::Packet undo = read_dpi(*sub);
    ASSERT_EQ(undo.type, dpi::kUndo);
    // Only the first Set had succeeded, so 1.0 is the one undone. The agent hears nothing until
    // the undo is answered.
    EXPECT_EQ(undo.bindings.at(0).instance, "1.0");
    respond(*sub, undo, 0, undo.bindings);
    SmuxMessage answer = read_agent();
    // DPI code 10 becomes badValue (3), and index 2 names the binding that failed, not the one
    // undone.
    EXPECT_EQ(answer.pdu.error_status, 3);
    EXPECT_EQ(answer.pdu.error_index, 2);

    send_all(agent_->fd, request_bytes(kSetRequest, 2, two));
    // The first Commit goes out after both Sets have been accepted, so a refusal still finds
    // nothing committed.
    for (const std::uint8_t want : {dpi::kSet, dpi::kSet, dpi::kCommit, dpi::kCommit}) {
        const dpi::Packet request = read_dpi(*sub);
        EXPECT_EQ(request.type, want);
        respond(*sub, request, 0, request.bindings);
    }
    answer = read_agent();
    EXPECT_EQ(answer.pdu.error_status, 0);
    EXPECT_EQ(answer.pdu.bindings, two) << "a Set goes back as it came";
}

TEST_F(MuxRelay, NewestOfEqualSubtreesServesAndTheAgentKeepsTheSubtreeUntilTheLastLeaves) {
    auto older = subagent(kXGroup);
    // The agent already has this subtree from the older sub-agent, so no second registration is
    // sent, and waiting for one would fail.
    auto newer = subagent(kXGroup, /*agent_sees_registration=*/false);
    const Oid name = {1, 3, 6, 1, 4, 1, 99999, 1, 1};
    send_all(agent_->fd, request_bytes(kGetRequest, 1, {{name, Value::null()}}));
    dpi::Packet request = read_dpi(*newer);
    respond(*newer, request, 0, {{kXGroup, "1", dpi::kInteger32, dpi::make_u32_value(2)}});
    EXPECT_EQ(read_agent().pdu.bindings.at(0).value, Value::integer(2));

    ::close(newer->fd);
    // Keeps the destructor from closing the same number again, which by then may belong to another
    // socket.
    newer->fd = -1;
    // The pass that answers this request also sees the closed connection.
    EXPECT_EQ(get(kPortObject).pdu.error_status, 0);
    // The next request is served by the older one, with no withdrawal in between.
    send_all(agent_->fd, request_bytes(kGetRequest, 2, {{name, Value::null()}}));
    request = read_dpi(*older);
    respond(*older, request, 0, {{kXGroup, "1", dpi::kInteger32, dpi::make_u32_value(1)}});
    const SmuxMessage answer = read_agent();
    EXPECT_EQ(answer.type, kGetResponse);
    EXPECT_EQ(answer.pdu.bindings.at(0).value, Value::integer(1));

    ::close(older->fd);
    older->fd = -1;
    // Now the subtree is withdrawn, and gone once the agent has answered.
    EXPECT_EQ(accept_registration(), kX);
    // Tells the withdrawal from a second registration of the same subtree, which would have looked
    // the same up to here.
    EXPECT_EQ(last_operation_, kOperationDelete);
    EXPECT_EQ(get(name).pdu.error_status, 2);
}

TEST_F(MuxRelay, MalformedSmuxClosesTheAssociationWhichReturnsWithAllRegistrations) {
    auto sub = subagent(kXGroup);
    // The outer length of 3 is right, so the message is complete and more bytes could not mend it.
    // A wrong length would merely leave the multiplexer waiting.
    send_all(agent_->fd, {0xa0, 0x03, 0x02, 0x01, 0x01});  // a request without error fields
    EXPECT_FALSE(agent_->fill()) << "the multiplexer closes the connection";
    // Two registrations: the multiplexer's own subtree and the sub-agent's. The sub-agent's
    // connection outlives the agent's, so it does not have to register again and answers the
    // request below as before.
    const std::vector<Oid> registered = accept_association(2);
    EXPECT_EQ(registered, (std::vector<Oid>{kOwn, kX})) << "each subtree once, in table order";
    send_all(agent_->fd, request_bytes(kGetRequest, 9, {{{1, 3, 6, 1, 4, 1, 99999, 1, 1}, Value::null()}}));
    const dpi::Packet request = read_dpi(*sub);
    respond(*sub, request, 0, {{kXGroup, "1", dpi::kInteger32, dpi::make_u32_value(11)}});
    EXPECT_EQ(read_agent().pdu.bindings.at(0).value, Value::integer(11));
    const std::string log = stop_and_output();
    EXPECT_NE(log.find("Malformed SMUX packet from agent (rc=-12)"), std::string::npos) << log;
    EXPECT_NE(log.find("Lost connection to agent"), std::string::npos) << log;
}

// SetUp has already answered the registration of the multiplexer's own subtree, and no sub-agent
// is waiting for one. Such a refusal ends the association, whereas refusing a sub-agent's subtree,
// tested further down, leaves it open.
TEST_F(MuxRelay, RefusedRegistrationEndsTheAssociation) {
    SmuxMessage refusal;
    refusal.type = kSmuxRRsp;
    refusal.value = -1;
    send_all(agent_->fd, encode_smux_message(refusal).bytes);
    EXPECT_FALSE(agent_->fill());
    accept_association();
    EXPECT_NE(stop_and_output().find("Registration failed"), std::string::npos);
}

TEST_F(MuxRelay, SubagentPacketsOfEveryKind) {
    auto sub = subagent(kXGroup);
    // Each of these is answered under the packet id it came with. The connection is still served
    // after the CLOSE, as the packets that follow on it show.
    for (const auto& packet : {dpi::mkDPIayt(), dpi::mkDPIclose(1),
                               dpi::mkDPIopen("1.3.6.1.4.1.99999", "x", 1, 1, 0, {})}) {
        send_all(sub->fd, *packet);
        const dpi::Packet response = read_dpi(*sub);
        EXPECT_EQ(response.type, dpi::kResponse);
        EXPECT_EQ(response.packet_id, dpi::decode_packet(*packet).packet.packet_id);
    }
    send_all(sub->fd, *dpi::mkDPIureg(1, kXGroup));  // ignored: no answer, registration stays
    // Had the UNREGISTER been answered, its response would be the next packet on this connection,
    // ahead of the one for this REGISTER. The new subtree lies inside the one already registered
    // and still goes to the agent by itself.
    send_all(sub->fd, *dpi::mkDPIreg(0, -1, "1.3.6.1.4.1.99999.1.2.", 0, 0));
    EXPECT_EQ(accept_registration(), (Oid{1, 3, 6, 1, 4, 1, 99999, 1, 2}));
    EXPECT_EQ(read_dpi(*sub).error_code, dpi::kNoError) << "the UNREGISTER was not answered";
    // A REGISTER whose group is no OID gets otherError.
    dpi::Packet bad = *dpi::mkDPIhdr_version(dpi::kRegister, 2, 0);
    // Put together by hand to get letters into the group. It keeps the trailing dot, without which
    // the serialiser would refuse the packet before it was sent.
    bad.registrations = {{0, -1, "x.y.", 0, 0}};
    send_all(sub->fd, *dpi::mkDPIpacket(bad));
    EXPECT_EQ(read_dpi(*sub).error_code, dpi::kOtherError);
}

// Works without the fixture, whose SetUp insists on a proper OpenPDU. The multiplexer does connect
// here, but it finds the 300-byte password too long for the field and closes without sending a
// byte.
TEST(MuxPeers, PasswordOverTheFieldIsRefusedAndNothingIsSent) {
    const rez_test::TempDir dir;
    rez_test::WriteWholeFile(dir.File("peers"), "dorrik2 1.3.6.1.4.1.2.2.1.1.1 " + std::string(300, 'p') + "\n");
    std::uint16_t agent_port = 0;
    const int listener = listen_on_loopback(agent_port);
    ASSERT_GE(listener, 0);
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    std::FILE* out = std::tmpfile();
    MuxSettings settings;
    settings.agent_port = agent_port;
    settings.peers_path = dir.File("peers");
    settings.out = out;
    settings.stop_fd = stop[0];
    Multiplexer mux(settings);
    std::thread loop([&] { mux.run(); });
    ASSERT_TRUE(wait_readable(listener));
    Peer agent;
    agent.fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_FALSE(agent.fill()) << "closed without an OpenPDU";
    EXPECT_TRUE(agent.pending.empty());
    (void)!::write(stop[1], "s", 1);
    loop.join();
    std::rewind(out);
    // Zero-filled, and read one byte short of its size, so the text stays terminated.
    char text[4096] = {};
    (void)!std::fread(text, 1, sizeof text - 1, out);
    EXPECT_NE(std::string(text).find("is longer than 255 bytes"), std::string::npos) << text;
    // Five in a row, because a single p also occurs in ordinary words of the output.
    EXPECT_EQ(std::string(text).find("ppppp"), std::string::npos) << "the password is not shown";
    std::fclose(out);
    ::close(listener);
    ::close(stop[0]);
    ::close(stop[1]);
}

}  // namespace
}  // namespace snmp

namespace snmp {
namespace {

// Lies beside kX and not inside it, so the two can be registered, refused and withdrawn
// separately.
const Oid kY = {1, 3, 6, 1, 4, 1, 99999, 2};
constexpr const char* kYGroup = "1.3.6.1.4.1.99999.2.";

// A sub-agent connection that has sent REGISTER and waits for its answer.
std::unique_ptr<Peer> connect_subagent(int port) {
    // Makes the connection and sends nothing. A test that wants a registration sends REGISTER
    // itself, and so can act between that and the agent's answer, which subagent() does not allow.
    auto peer = std::make_unique<Peer>();
    peer->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(peer->fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return peer;
}

// The number serves both as the specific trap code and as the value in the binding, so a test can
// tell its traps apart and check their order.
Bytes trap_bytes(int specific) {
    return *dpi::mkDPItrape(6, specific, {{kXGroup, "1", dpi::kInteger32, dpi::make_u32_value(specific)}},
                            std::string("1.3.6.1.4.1.99999"));
}

// The scripted agent here behaves as the real one does with its SMUX peer: the
// first PDU after a request it relayed is that request's answer.
TEST_F(MuxRelay, TrapsAndAnswersOfTheWaitFollowTheAnswerInOrder) {
    auto sub = subagent(kXGroup);
    send_all(agent_->fd, request_bytes(kGetRequest, 40, {{{1, 3, 6, 1, 4, 1, 99999, 1, 1}, Value::null()}}));
    const dpi::Packet request = read_dpi(*sub);
    ASSERT_EQ(request.type, dpi::kGet);
    // Both traps reach the multiplexer before the response, being sent first on the same
    // connection. They have to wait, as the agent would take the first PDU it gets for the answer
    // to its request.
    send_all(sub->fd, trap_bytes(1));
    send_all(sub->fd, trap_bytes(2));
    respond(*sub, request, 0, {{kXGroup, "1", dpi::kInteger32, dpi::make_u32_value(1)}});
    const SmuxMessage answer = read_agent();
    ASSERT_EQ(answer.type, kGetResponse) << "nothing of ours before the answer";
    EXPECT_EQ(answer.pdu.request_id, 40);
    for (int specific : {1, 2}) {
        const SmuxMessage trap = read_agent();
        ASSERT_EQ(trap.type, kTrapPdu);
        EXPECT_EQ(trap.trap.specific_trap, specific);
    }

    // An accepted registration and a request in one read: the coldStart trap
    // that the acceptance brings waits for the request's answer.
    auto late = connect_subagent(port_);
    send_all(late->fd, *dpi::mkDPIreg(0, -1, kYGroup, 0, 0));
    const SmuxMessage rreq = read_agent();
    ASSERT_EQ(rreq.type, kSmuxRReq);
    EXPECT_EQ(rreq.identity, kY);
    SmuxMessage accepted;
    accepted.type = kSmuxRRsp;
    accepted.value = 0;
    // The acceptance comes first in the buffer and brings on the coldStart trap. Sent at once,
    // that trap would reach the agent ahead of the answer to the request behind it.
    Bytes both = encode_smux_message(accepted).bytes;
    const Bytes get_port = request_bytes(kGetRequest, 41, {{kPortObject, Value::null()}});
    both.insert(both.end(), get_port.begin(), get_port.end());
    send_all(agent_->fd, both);
    const SmuxMessage port_answer = read_agent();
    ASSERT_EQ(port_answer.type, kGetResponse);
    EXPECT_EQ(port_answer.pdu.request_id, 41);
    EXPECT_EQ(read_agent().type, kTrapPdu);
    const dpi::Packet registered = read_dpi(*late);
    EXPECT_EQ(registered.type, dpi::kResponse);
    EXPECT_EQ(registered.error_code, dpi::kNoError);
}

TEST_F(MuxRelay, RegistrationAnswersReachTheSubagentThatAsked) {
    auto refused = connect_subagent(port_);
    send_all(refused->fd, *dpi::mkDPIreg(0, -1, kYGroup, 0, 0));
    EXPECT_EQ(read_agent().identity, kY);
    auto accepted = connect_subagent(port_);
    send_all(accepted->fd, *dpi::mkDPIreg(0, -1, kXGroup, 0, 0));
    // Packets of one connection are handled in order, so the answer to this ARE_YOU_THERE shows
    // that the REGISTER before it has been read. Without it, the silence checked next could just
    // mean that the REGISTER had not arrived.
    send_all(accepted->fd, *dpi::mkDPIayt());
    EXPECT_EQ(read_dpi(*accepted).type, dpi::kResponse) << "the second registration has been seen";
    EXPECT_TRUE(agent_->pending.empty() && !wait_readable(agent_->fd, 200)) << "one registration at a time";
    SmuxMessage refusal;
    refusal.type = kSmuxRRsp;
    // Refuses kY, the registration now outstanding. The answer, even a refusal, lets the waiting
    // registration of kX go out.
    refusal.value = -1;
    send_all(agent_->fd, encode_smux_message(refusal).bytes);
    EXPECT_EQ(read_agent().identity, kX);
    accept_answer();
    // Each sub-agent gets the agent's verdict on its own subtree: the first the refusal, the
    // second the acceptance, though both were waiting at once.
    EXPECT_EQ(read_dpi(*refused).error_code, dpi::kOtherError);
    EXPECT_EQ(read_dpi(*accepted).error_code, dpi::kNoError);
    // The association stays, and the refused subtree is nobody's.
    EXPECT_EQ(get({1, 3, 6, 1, 4, 1, 99999, 2, 1}).pdu.error_status, 2);
    send_all(agent_->fd, request_bytes(kGetRequest, 50, {{{1, 3, 6, 1, 4, 1, 99999, 1, 1}, Value::null()}}));
    const dpi::Packet request = read_dpi(*accepted);
    respond(*accepted, request, 0, {{kXGroup, "1", dpi::kInteger32, dpi::make_u32_value(3)}});
    EXPECT_EQ(read_agent().pdu.bindings.at(0).value, Value::integer(3));
    EXPECT_NE(stop_and_output().find("Registration failed"), std::string::npos);
}

TEST_F(MuxRelay, SubagentLeavingBeforeTheAgentAnswersLeavesNoSubtree) {
    auto leaving = connect_subagent(port_);  // the lower slot: served first in a pass
    auto witness = subagent(kXGroup);
    send_all(leaving->fd, *dpi::mkDPIreg(0, -1, kYGroup, 0, 0));
    EXPECT_EQ(read_agent().identity, kY);
    ::close(leaving->fd);
    leaving->fd = -1;
    // The connection in the lower slot is served first, so once this one is answered the close of
    // the other has been noticed. Sending the acceptance earlier would test an ordinary
    // registration instead.
    send_all(witness->fd, *dpi::mkDPIayt());
    EXPECT_EQ(read_dpi(*witness).type, dpi::kResponse) << "the leave has been seen";
    SmuxMessage accepted;
    accepted.type = kSmuxRRsp;
    accepted.value = 0;
    send_all(agent_->fd, encode_smux_message(accepted).bytes);
    EXPECT_EQ(read_agent().type, kTrapPdu);
    // The agent now holds a subtree that nobody serves. It could not be withdrawn while its
    // registration was still unanswered, so the withdrawal follows the acceptance.
    EXPECT_EQ(accept_registration(), kY) << "withdrawn once accepted";
    EXPECT_EQ(last_operation_, kOperationDelete);
}

TEST_F(MuxRelay, RequestCrossingOurRegistrationIsLeftToTheAgentAndTheRegistrationSentAgain) {
    auto sub = connect_subagent(port_);
    send_all(sub->fd, *dpi::mkDPIreg(0, -1, kYGroup, 0, 0));
    EXPECT_EQ(read_agent().identity, kY);
    // Sent before the agent read the registration, which it takes as the answer.
    send_all(agent_->fd, request_bytes(kGetRequest, 60, {{kPortObject, Value::null()}}));
    // The agent took the registration for the answer to its request. An answer now would be one
    // too many and be taken for that of a later request, so the multiplexer drops the request and
    // registers again.
    const SmuxMessage again = read_agent();
    ASSERT_EQ(again.type, kSmuxRReq) << "no answer to the crossed request";
    EXPECT_EQ(again.identity, kY);
    accept_answer();
    EXPECT_EQ(read_dpi(*sub).error_code, dpi::kNoError);
    EXPECT_EQ(get(kPortObject).pdu.error_status, 0);
}

TEST_F(MuxRelay, SilentSubagentIsAnsweredForAfterTheReadWaitAndTheQueueDrains) {
    auto sub = subagent(kXGroup);
    // Stays connected without registering a subtree, and its traps are accepted all the same.
    auto other = connect_subagent(port_);
    send_all(agent_->fd, request_bytes(kGetRequest, 70, {{{1, 3, 6, 1, 4, 1, 99999, 1, 1}, Value::null()}}));
    EXPECT_EQ(read_dpi(*sub).type, dpi::kGet);
    send_all(other->fd, trap_bytes(9));  // waits while the request does
    const SmuxMessage answer = read_agent();
    ASSERT_EQ(answer.type, kGetResponse);
    EXPECT_EQ(answer.pdu.error_status, 5) << "genErr for a sub-agent that does not answer";
    // Then the trap and the withdrawal of the silent sub-agent's subtree.
    const SmuxMessage one = read_agent();
    const SmuxMessage two = read_agent();
    // Which of the two comes first is not fixed, so they are told apart by type.
    const SmuxMessage& trap = one.type == kTrapPdu ? one : two;
    const SmuxMessage& withdrawal = one.type == kTrapPdu ? two : one;
    EXPECT_EQ(trap.trap.specific_trap, 9);
    EXPECT_EQ(withdrawal.type, kSmuxRReq);
    EXPECT_EQ(withdrawal.identity, kX);
    EXPECT_EQ(withdrawal.operation, kOperationDelete);
}

TEST_F(MuxRelay, PastTheBoundTheOldestTrapsGo) {
    auto sub = subagent(kXGroup);
    send_all(agent_->fd, request_bytes(kGetRequest, 80, {{{1, 3, 6, 1, 4, 1, 99999, 1, 1}, Value::null()}}));
    const dpi::Packet request = read_dpi(*sub);
    // Five more than the queue holds while the request is pending, so traps 1 to 5 are dropped and
    // the rest kept in order.
    const int sent = static_cast<int>(AgentOutbox::kLimit) + 5;
    Bytes traps;
    for (int specific = 1; specific <= sent; ++specific) {
        const Bytes one = trap_bytes(specific);
        traps.insert(traps.end(), one.begin(), one.end());
    }
    send_all(sub->fd, traps);
    respond(*sub, request, 0, {{kXGroup, "1", dpi::kInteger32, dpi::make_u32_value(1)}});
    EXPECT_EQ(read_agent().type, kGetResponse);
    // Starts at 6, the first trap that is kept. Reading through to the last one shows that the
    // newest were not the ones dropped.
    for (int specific = 6; specific <= sent; ++specific) {
        const SmuxMessage trap = read_agent();
        ASSERT_EQ(trap.type, kTrapPdu);
        ASSERT_EQ(trap.trap.specific_trap, specific);
    }
    EXPECT_NE(stop_and_output().find("oldest trap dropped"), std::string::npos);
}

// An agent that is never quiet for long: registrations go only right after
// an answer that ends the agent's lookup, one at a time.
class MuxRelayBusyAgent : public MuxRelay {
protected:
    // Longer than any machine has been up: a fresh association must still
    // count as quiet, whatever the clock's origin.
    MuxRelayBusyAgent() { agent_quiet_ = std::chrono::hours(1000); }

    // A sub-agent that has sent REGISTER for `group`, seen by the multiplexer.
    std::unique_ptr<Peer> registering(const char* group) {
        // The ARE_YOU_THERE is sent behind the REGISTER on the same connection, so its answer
        // shows that the REGISTER has been read. The agent is not quiet by this fixture's measure,
        // so the registration is still held back when this returns.
        auto sub = connect_subagent(port_);
        send_all(sub->fd, *dpi::mkDPIreg(0, -1, group, 0, 0));
        send_all(sub->fd, *dpi::mkDPIayt());
        EXPECT_EQ(read_dpi(*sub).type, dpi::kResponse) << "the answer to ARE_YOU_THERE; REGISTER waits";
        return sub;
    }
    // A GetNext answered from inside the multiplexer's own subtree completes the agent's lookup,
    // and the registration follows that answer directly. It is left unanswered here, so that the
    // caller can accept it or let a request cross it.
    void expect_registration_after_lookup_ends(const Oid& subtree) {
        EXPECT_EQ(get(kOwn, kGetNextRequest).pdu.bindings.at(0).name, kPortObject);
        const SmuxMessage rreq = read_agent();
        EXPECT_EQ(rreq.type, kSmuxRReq) << "right after the answer";
        EXPECT_EQ(rreq.identity, subtree);
    }
};

TEST_F(MuxRelayBusyAgent, RegistrationGoesRightAfterAGetNextAnsweredInsideItsSubtree) {
    auto sub = registering(kYGroup);
    // A Get may be the first step of a Set; a GetNext past our subtree makes
    // the agent ask again elsewhere: neither is followed by the registration.
    EXPECT_EQ(get(kPortObject).pdu.error_status, 0);
    // This name sorts after the multiplexer's subtree, which lies under 1.3.6.1.4, so the answer
    // is noSuchName. Had a registration followed this answer or the one before, the next get()
    // would read it in place of its own answer.
    EXPECT_EQ(get({1, 3, 6, 1, 5}, kGetNextRequest).pdu.error_status, 2);
    expect_registration_after_lookup_ends(kY);
    // A second one waits for the agent's answer to the first, and then for
    // the next such moment: the answer came in a pass that may also serve the network.
    auto second = registering(kXGroup);
    accept_answer();
    EXPECT_EQ(read_dpi(*sub).error_code, dpi::kNoError);
    // Were kX sent straight after the acceptance of kY, this get() would find the registration
    // where it expects its answer.
    EXPECT_EQ(get(kPortObject).pdu.error_status, 0);
    expect_registration_after_lookup_ends(kX);
    accept_answer();
    EXPECT_EQ(read_dpi(*second).error_code, dpi::kNoError);

    // The same request id again after such an answer: a request of several
    // bindings or a bulk one, after which such answers are no longer trusted.
    for (int twice = 0; twice < 2; ++twice) {
        // The id stays at 500 on purpose, which is why this does not use get(): the repeat tells
        // the multiplexer that the first answer had not ended the agent's request.
        send_all(agent_->fd, request_bytes(kGetNextRequest, 500, {{kOwn, Value::null()}}));
        EXPECT_EQ(read_agent().pdu.request_id, 500);
    }
    auto third = registering("1.3.6.1.4.1.99999.3.");
    // This is the answer that a registration would have followed before. The get() after it reads
    // its own answer next, so the third subtree is still being held back.
    EXPECT_EQ(get(kOwn, kGetNextRequest).pdu.error_status, 0);
    EXPECT_EQ(get(kPortObject).pdu.error_status, 0) << "no registration after the answer";
}

TEST_F(MuxRelayBusyAgent, CrossedRegistrationWaitsForTheNextEndOfALookup) {
    auto sub = registering(kYGroup);
    expect_registration_after_lookup_ends(kY);
    // The agent relays before reading the registration, which it takes as
    // this request's answer; then it asks on, and gets answers.
    send_all(agent_->fd, request_bytes(kGetRequest, 600, {{kPortObject, Value::null()}}));
    // get() compares the request id, so this also shows that request 600 was left without an
    // answer.
    EXPECT_EQ(get(kPortObject).pdu.error_status, 0) << "answered, and the registration not sent yet";
    EXPECT_EQ(get(kPortObject).pdu.error_status, 0);
    expect_registration_after_lookup_ends(kY);
    accept_answer();
    EXPECT_EQ(read_dpi(*sub).error_code, dpi::kNoError);
    EXPECT_NE(stop_and_output().find("Request 600 of the agent crossed our registration"), std::string::npos);
}

// An agent that takes further associations of ours: each sub-agent subtree
// is registered on one of its own.
class MuxRelayAssociations : public MuxRelay {
protected:
    // Set in the constructor because SetUp copies it into the settings and starts the multiplexer.
    MuxRelayAssociations() { subtree_associations_ = kMaxSubtreeAssociations; }

    // The next association the multiplexer opens, with its open checked.
    std::unique_ptr<Peer> accept_subtree_association() {
        // The new connection is returned and not stored in agent_, so the first association stays
        // in use beside it. It opens with the same identity and password as the first.
        auto link = std::make_unique<Peer>();
        EXPECT_TRUE(wait_readable(listener_));
        link->fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        const SmuxMessage open = read_smux(*link);
        EXPECT_EQ(open.type, kSmuxOpen);
        EXPECT_EQ(open.identity, kOwn);
        EXPECT_EQ(open.password, "pw");
        return link;
    }
    // Unlike accept_answer() this does not read a coldStart trap, because that trap arrives on the
    // first association and not on this link.
    static void answer_registration(Peer& link, std::int32_t value) {
        SmuxMessage rrsp;
        rrsp.type = kSmuxRRsp;
        rrsp.value = value;
        send_all(link.fd, encode_smux_message(rrsp).bytes);
    }
};

TEST_F(MuxRelayAssociations, SubtreeIsRegisteredServedAndWithdrawnOnAnAssociationOfItsOwn) {
    auto sub = connect_subagent(port_);
    send_all(sub->fd, *dpi::mkDPIreg(0, -1, kXGroup, 0, 0));
    auto link = accept_subtree_association();
    const SmuxMessage rreq = read_smux(*link);
    EXPECT_EQ(rreq.type, kSmuxRReq);
    EXPECT_EQ(rreq.identity, kX);
    EXPECT_EQ(rreq.operation, kOperationReadWrite);
    // The first association meanwhile answers as ever; the sub-agent waits.
    EXPECT_EQ(get(kPortObject).pdu.error_status, 0);
    EXPECT_FALSE(wait_readable(sub->fd, 200)) << "answered only once the agent has answered";
    answer_registration(*link, 0);
    EXPECT_EQ(read_dpi(*sub).error_code, dpi::kNoError);
    const SmuxMessage trap = read_agent();
    EXPECT_EQ(trap.type, kTrapPdu) << "the coldStart goes on the first association";
    EXPECT_EQ(trap.trap.generic_trap, 0);

    // The request comes in on the subtree's own association, and the answer has to go back on that
    // one, where the agent is waiting for it.
    send_all(link->fd, request_bytes(kGetRequest, 90, {{{1, 3, 6, 1, 4, 1, 99999, 1, 4}, Value::null()}}));
    const dpi::Packet request = read_dpi(*sub);
    respond(*sub, request, 0, {{kXGroup, "4", dpi::kInteger32, dpi::make_u32_value(44)}});
    const SmuxMessage answer = read_smux(*link);
    EXPECT_EQ(answer.type, kGetResponse);
    EXPECT_EQ(answer.pdu.request_id, 90);
    EXPECT_EQ(answer.pdu.bindings.at(0).value, Value::integer(44));

    // A second sub-agent of the same subtree is served by that association at once.
    auto same = connect_subagent(port_);
    send_all(same->fd, *dpi::mkDPIreg(0, -1, kXGroup, 0, 0));
    // The subtree is already registered, so no further PDU goes to the agent and the answer does
    // not wait for one.
    EXPECT_EQ(read_dpi(*same).error_code, dpi::kNoError);
    ::close(same->fd);
    same->fd = -1;
    // The last one leaving closes the association; nothing goes on the first.
    ::close(sub->fd);
    sub->fd = -1;
    EXPECT_FALSE(link->fill()) << "closed by the multiplexer";
    EXPECT_EQ(get(kPortObject).pdu.error_status, 0);
    // The get() above found its answer as the next PDU, and nothing is left over behind it, so
    // neither a withdrawal nor a trap was sent here.
    EXPECT_TRUE(agent_->pending.empty());
}

TEST_F(MuxRelayAssociations, SubagentLeavingBeforeTheAnswerClosesItsAssociation) {
    auto sub = connect_subagent(port_);
    send_all(sub->fd, *dpi::mkDPIreg(0, -1, kXGroup, 0, 0));
    auto link = accept_subtree_association();
    EXPECT_EQ(read_smux(*link).type, kSmuxRReq);
    ::close(sub->fd);
    sub->fd = -1;
    // No answer to the registration is needed first, unlike on the shared association, where a
    // withdrawal has to wait for the acceptance: closing the connection is enough.
    EXPECT_FALSE(link->fill()) << "the agent drops what a closed peer registered";
    EXPECT_EQ(get(kPortObject).pdu.error_status, 0);
    EXPECT_TRUE(agent_->pending.empty()) << "no withdrawal needed";
}

TEST_F(MuxRelayAssociations, RefusedAssociationSendsThisAndLaterRegistrationsOnTheFirst) {
    auto sub = connect_subagent(port_);
    send_all(sub->fd, *dpi::mkDPIreg(0, -1, kXGroup, 0, 0));
    {
        // The block ends the life of this link, so the test's end is closed before the
        // registration is expected on the first association.
        auto link = accept_subtree_association();
        SmuxMessage close;
        close.type = kSmuxClose;
        close.value = 5;  // authenticationFailure, as for a peer line already in use
        send_all(link->fd, encode_smux_message(close).bytes);
    }
    EXPECT_EQ(accept_registration(), kX);
    EXPECT_EQ(read_dpi(*sub).error_code, dpi::kNoError);
    // subagent() looks for the registration on agent_, so this would fail if the multiplexer tried
    // another association of its own after the refusal.
    auto other = subagent(kYGroup);  // straight on the first association
    ::close(other->fd);
    other->fd = -1;
    // On the shared association a closed connection can no longer stand for the withdrawal, so the
    // subtree is withdrawn with a PDU.
    EXPECT_EQ(accept_registration(), kY);
    EXPECT_EQ(last_operation_, kOperationDelete);
    EXPECT_NE(stop_and_output().find("Agent refused association 2"), std::string::npos);
}

}  // namespace
}  // namespace snmp
