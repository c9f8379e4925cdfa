#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <sys/select.h>

#include "snmp/dorrik/agent_outbox.h"
#include "snmp/dorrik/console.h"
#include "snmp/dorrik/registration_table.h"
#include "snmp/dorrik/smux_codec.h"
#include "snmp/dpisa/dpi_packet.h"

namespace snmp {

constexpr const char* kVersionBanner = "dorrik2 version 1.0.00, Mar 16 1998, Compiled Apr 13 2006 at 09:30:49";
constexpr const char* kOwnSubtree = "1.3.6.1.4.1.2.2.1.1.1";
constexpr const char* kDpiPortObject = "1.3.6.1.4.1.2.2.1.1.1.0";
constexpr int kMaxSubagents = 5;
constexpr int kDpiReadWaitSeconds = 8;
// The agent takes any PDU but a trap that reaches it while it handles a
// network request for us as that request's answer. Registrations therefore
// go with an answer that ends the agent's lookup (it reads them before its
// next network request), or once it has sent us nothing for a while.
constexpr std::chrono::milliseconds kAgentQuiet{1000};
// In the pass that answered a registration the agent may still serve a
// network request; a quiet this short then suffices.
constexpr std::chrono::milliseconds kAgentShortQuiet{20};
// A registration that has waited this long goes after a short quiet too, or
// with the answer to a Get (which may, rarely, be the first step of a Set).
constexpr std::chrono::seconds kLongWait{3};
// After a request that went on where its answer should have ended it (a bulk
// or several-binding request), answers are not taken as that moment for so long.
constexpr std::chrono::seconds kContinuationMemory{10};
// register_object: the sub-agent is answered once the agent has answered.
constexpr int kReplyWhenAnswered = 1;
// The agent serves nine SMUX peers at once: ours and eight for subtrees.
constexpr int kMaxSubtreeAssociations = 8;

// A SMUX association of its own for one sub-agent subtree. Nothing is
// registered on it before that subtree, so no request of the agent can meet
// the registration there; closing it withdraws the subtree, whatever the
// agent is doing.
struct SubtreeAssociation {
    int fd = -1;
    Oid subtree;
    bool accepted = false;  // the agent has answered the registration
    std::vector<std::uint8_t> buffer;  // bytes of the agent not yet decoded
};

struct MuxSettings {
    std::string name = "dorrik2";              // selects the peers file line
    std::string agent_address = "127.0.0.1";   // the SMUX port of the agent is fixed by its design
    std::uint16_t agent_port = 199;
    std::string peers_path = "/etc/snmpd.peers";
    std::string dpi_address = "127.0.0.1";     // where sub-agents may connect from
    std::uint32_t tracing = 0;
    std::FILE* out = stdout;
    int stop_fd = -1;  // when readable, run() returns 0 (for embedding the loop)
    std::chrono::milliseconds agent_quiet = kAgentQuiet;
    std::chrono::milliseconds long_wait = kLongWait;
    std::size_t subtree_associations = kMaxSubtreeAssociations;  // 0: everything on the first one
};

// The multiplexer between the SNMP agent (as SMUX peer) and up to five DPI
// sub-agents, all served from one select loop on one thread.
class Multiplexer {
public:
    explicit Multiplexer(MuxSettings settings);
    ~Multiplexer();
    Multiplexer(const Multiplexer&) = delete;
    Multiplexer& operator=(const Multiplexer&) = delete;

    // Runs until select fails (1) or the stop descriptor becomes readable (0).
    int run();

    [[nodiscard]] int dpi_port() const { return dpi_port_; }
    [[nodiscard]] const RegistrationTable& table() const { return table_; }

    // -- agent connection and SMUX peer (smux_peer.cpp)
    int SMUXopen();
    int SMUXsend(std::span<const std::uint8_t> bytes);
    // The same on any of our associations.
    int send_open(int fd);
    int send_to_agent(int fd, std::span<const std::uint8_t> bytes);
    int SMUXregister(const Oid& subtree, std::int32_t operation);
    int handle_smux();

    // -- sub-agent connections (dpi_connections.cpp)
    int read_DPI_packet(int fd, std::vector<std::uint8_t>& packet, std::size_t size);
    int DPIsend(int fd, const std::optional<std::vector<std::uint8_t>>& packet);
    int handle_DPI_request(int fd);

    // -- registration table (registration.cpp)
    // 0 or kReplyWhenAnswered (the REGISTER in `request` is answered later), or
    // a negative status.
    int register_object(const std::string& text, int fd, const dpi::Packet& request = {});
    void unregister_fd(int fd);
    int register_subtrees();
    void del_sa_fd(int fd);

    // -- request relay (relay.cpp)
    int process_req(std::uint8_t type, VarBind& binding);
    void process_dpi_trapv1(std::int32_t generic, std::int32_t specific, const std::optional<std::string>& enterprise,
                            const std::vector<dpi::VarBind>& bindings);

private:
    struct Answer {
        std::string object;
        std::uint8_t type = 0;
        std::vector<std::uint8_t> value;
    };
    struct PendingSet {
        int fd;
        std::string group;
        std::string instance;
        std::uint8_t type;
        std::vector<std::uint8_t> value;
    };

    // -- own PDUs towards the agent (towards_agent.cpp)
    // False when a registration finds the outbox full.
    bool queue_towards_agent(OwnPdu pdu);
    // Sends `bytes` (an answer, or nothing) followed by what may go now, in
    // one write; the status of the write.
    int flush_towards_agent(std::vector<std::uint8_t> bytes = {});
    // How long registrations still wait for the agent to be quiet, when any wait.
    [[nodiscard]] std::optional<std::chrono::milliseconds> hold_left() const;
    [[nodiscard]] bool agent_input_pending();
    [[nodiscard]] bool registration_may_go() const;
    // Request ids repeat within one network request of the agent.
    void note_request(std::int32_t request_id);
    int registration_answered(std::int32_t value);
    // Reads what the agent sent on `fd` into `buffer`; -1 at end or failure.
    int read_from_agent(int fd, std::vector<std::uint8_t>& buffer);

    // -- one association per subtree (subtree_associations.cpp)
    // On a new association of its own, or queued on the first one when the
    // agent takes no more associations (or `first_only`). False when neither
    // can take it.
    bool register_with_agent(const Oid& subtree, bool first_only = false);
    bool open_subtree_association(const Oid& subtree);
    [[nodiscard]] SubtreeAssociation* association_for(const Oid& subtree);
    [[nodiscard]] SubtreeAssociation* association_on(int fd);
    void close_subtree_association(int fd);
    void no_more_associations();
    void handle_subtree_association(int fd);
    int dispatch_subtree(int fd, SmuxMessage& message);
    int subtree_registration_answered(int fd, std::int32_t value);
    void subtree_association_lost(int fd);
    void reply_registrations(std::vector<PendingReply> replies, int error_code);

    void init_smux_dpi_fds();
    int DPI_port();
    void accept_subagent();
    void close_smux();
    void watch(int fd);
    void unwatch(int fd);
    int answer_request(SmuxMessage& message);
    int relay_and_answer(SmuxMessage& message, std::vector<std::uint8_t>& answer);
    int answer_set(SnmpPdu& pdu);
    int dispatch_smux(SmuxMessage& message);
    int do_mib_request(std::uint8_t type, VarBind& binding);
    int remote_mib_req(std::uint8_t type, VarBind& binding, const Registration& entry, bool from_start);
    int rmt_call(int fd, std::uint8_t dpi_type, const std::string& group, const std::string& instance,
                 std::uint8_t value_type, const std::vector<std::uint8_t>& value, Answer& answer);
    int await_response(int fd, bool first_answer, dpi::Packet& response);
    int send_and_await(int fd, std::uint8_t dpi_type, const std::string& group, const std::string& instance,
                       std::uint8_t value_type, const std::vector<std::uint8_t>& value, dpi::Packet& response);
    int fill_varBind(VarBind& binding, const Answer& answer, bool set_name);
    std::optional<PendingSet> prepare_set(const VarBind& binding, int& status);
    void undo_sets(const std::vector<PendingSet>& done);
    int map_error_code(int code);
    std::optional<Value> dpi_to_snmp_value(std::uint8_t type, const std::vector<std::uint8_t>& value, int& status);
    std::optional<std::vector<std::uint8_t>> make_query(std::uint8_t dpi_type, const std::string& group,
                                                        const std::string& instance, std::uint8_t value_type,
                                                        const std::vector<std::uint8_t>& value);

    MuxSettings settings_;
    Console console_;
    std::optional<Oid> identity_;
    std::string password_;
    int smux_fd_ = -1;
    int dpi_fd_ = -1;
    int dpi_port_ = 0;
    std::array<int, kMaxSubagents> sa_fds_;
    fd_set selectfds_;
    int nfds_ = 0;
    bool forever_ = true;
    RegistrationTable table_;
    AgentOutbox outbox_;
    bool request_outstanding_ = false;  // the agent waits for our answer to a request
    // When the agent last relayed a request to us and last answered a
    // registration on this association; none yet means it has been quiet.
    std::optional<std::chrono::steady_clock::time_point> last_request_;
    std::optional<std::chrono::steady_clock::time_point> last_rrsp_;
    bool lookup_ended_ = false;         // the last answer ended the agent's lookup
    bool registration_moment_ = false;  // right after such an answer
    std::optional<std::int32_t> last_request_id_;
    std::optional<std::int32_t> crossed_request_id_;
    std::optional<std::chrono::steady_clock::time_point> continuation_seen_;
    std::vector<std::uint8_t> smux_buffer_;  // bytes of the agent not yet decoded
    std::vector<SubtreeAssociation> subtree_links_;
    // How many subtree associations the agent takes at once, as far as known.
    std::size_t link_capacity_ = 0;
};

// Part of the program path after its last "/" (the whole path when it has
// none or ends with one), without a leading "smux." when more follows.
[[nodiscard]] std::string program_name(const std::string& path);

// Reads the command line into `settings`; prints what the options ask for.
// 0, or 1 after a usage error (the usage text has been printed).
int read_command_line(int argc, char** argv, MuxSettings& settings);

// The program: command line, start-up, loop. The exit status.
int dorrik_main(int argc, char** argv);

}  // namespace snmp
