/*
 * Ties one SNMP agent and its DPI sub-agents together in a single select loop. dorrik_main reads
 * the options, builds the Multiplexer and calls run, which connects and then, on each pass,
 * retries a missing agent connection, handles agent input, accepts and serves sub-agents, and
 * flushes what waits for the agent. What select watches is kept in selectfds_, so a descriptor
 * closed while the loop runs has to leave that set first. Losing the agent resets the association
 * state but keeps the table and the sub-agents, and the next successful connect registers the
 * table again.
 */
#include "snmp/dorrik/multiplexer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "snmp/dorrik/value_text.h"
#include "snmp/dpisa/dpi_log.h"

namespace snmp {

// Members are initialised in declaration order, so settings_ must stay declared ahead of console_,
// which reads settings_.out.
Multiplexer::Multiplexer(MuxSettings settings) : settings_(std::move(settings)), console_(settings_.out) {
    console_.set_tracing(settings_.tracing);
    link_capacity_ = settings_.subtree_associations;
    // -1 marks a free slot for accept_subagent and the destructor.
    sa_fds_.fill(-1);
    FD_ZERO(&selectfds_);
}

// Closes without unwatch, since the set goes away with the object.
Multiplexer::~Multiplexer() {
    for (const SubtreeAssociation& link : subtree_links_) ::close(link.fd);
    for (int fd : sa_fds_)
        if (fd >= 0) ::close(fd);
    if (smux_fd_ >= 0) ::close(smux_fd_);
    if (dpi_fd_ >= 0) ::close(dpi_fd_);
}

void Multiplexer::watch(int fd) {
    // fd must lie between 0 and FD_SETSIZE - 1; FD_SET is undefined outside that range.
    FD_SET(fd, &selectfds_);
    if (fd > nfds_) nfds_ = fd;  // never lowered
}

void Multiplexer::unwatch(int fd) { FD_CLR(fd, &selectfds_); }

// Does nothing when already closed, so error paths can call it regardless. The DPI listener, the
// sub-agent connections and table_ are left alone.
void Multiplexer::close_smux() {
    if (smux_fd_ < 0) return;
    // A closed descriptor left in the set would make select fail with EBADF, and run ends on that.
    unwatch(smux_fd_);
    ::close(smux_fd_);
    smux_fd_ = -1;
    smux_buffer_.clear();
    // The others go with it: the table is registered again with the next one.
    while (!subtree_links_.empty()) close_subtree_association(subtree_links_.back().fd);
    // A limit learned from the old association need not hold for the next, so start from the
    // setting again.
    link_capacity_ = settings_.subtree_associations;
    request_outstanding_ = false;
    outbox_.association_lost();
    last_request_.reset();
    last_rrsp_.reset();
    lookup_ended_ = false;
    registration_moment_ = false;
    last_request_id_.reset();
    crossed_request_id_.reset();
}

namespace {

// Returns a connected socket, or -1 with the socket closed again.
int SMUXconnect(Console& console, const std::string& address, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        console.system_error("SMUXconnect::socket");
        return -1;
    }
    sockaddr_in agent{};
    agent.sin_family = AF_INET;
    agent.sin_port = htons(port);
    // inet_pton takes dotted IPv4 only, no host names. The size test belongs here because watch
    // will put fd into an fd_set. Neither test sets errno for a malformed address or a large fd,
    // hence EINVAL.
    if (inet_pton(AF_INET, address.c_str(), &agent.sin_addr) != 1 || fd >= FD_SETSIZE) {
        errno = EINVAL;
        console.system_error("SMUXconnect::connect");
        ::close(fd);
        return -1;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&agent), sizeof agent) != 0) {
        console.system_error("SMUXconnect::connect");
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int Multiplexer::DPI_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        console_.system_error("DPI_port::socket");
        return -1;
    }
    const int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in local{};
    // sin_port stays 0, so the kernel picks a free port; getsockname reads back which one for
    // dpi_port_.
    local.sin_family = AF_INET;
    // select() cannot watch descriptors past FD_SETSIZE
    if (inet_pton(AF_INET, settings_.dpi_address.c_str(), &local.sin_addr) != 1 || fd >= FD_SETSIZE) {
        errno = EINVAL;
        console_.system_error("DPI_port::bind");
        ::close(fd);
        return -1;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || ::listen(fd, 5) != 0) {
        console_.system_error("DPI_port::bind");
        ::close(fd);
        return -1;
    }
    socklen_t size = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
        console_.system_error("DPI_port:getsockname");
        ::close(fd);
        return -1;
    }
    dpi_port_ = ntohs(local.sin_port);
    return fd;
}

// Returns at once while connected, so run can call it on each pass as the retry. The listener
// outlives a lost agent, but a failed SMUXopen closes it too, and the next attempt then asks the
// kernel for a port again.
void Multiplexer::init_smux_dpi_fds() {
    if (smux_fd_ >= 0) return;
    smux_fd_ = SMUXconnect(console_, settings_.agent_address, settings_.agent_port);
    if (smux_fd_ < 0) {
        MUX_RESULT(console_, -1, "SMUXconnect");
        MUX_MESSAGE(console_, "Connect to agent failed, will retry\n");
        return;
    }
    MUX_TRACE(console_, "SMUX fd: %d\n", smux_fd_);
    if (dpi_fd_ < 0) {
        dpi_fd_ = DPI_port();
        if (dpi_fd_ < 0) {
            MUX_RESULT(console_, -1, "DPI_port");
            MUX_MESSAGE(console_, "Create DPI port failed, will retry\n");
        } else {
            MUX_TRACE(console_, "DPI  fd: %d port: %d\n", dpi_fd_, dpi_port_);
        }
    }
    if (dpi_fd_ < 0) {
        close_smux();
        return;
    }
    watch(smux_fd_);
    watch(dpi_fd_);
    const int status = SMUXopen();
    MUX_RESULT(console_, status, "SMUXopen");
    if (status != 0) {
        MUX_TRACE(console_, "Error on SMUXopen\n");
        close_smux();
        unwatch(dpi_fd_);
        ::close(dpi_fd_);
        dpi_fd_ = -1;
        return;
    }
    // Our own subtree is kept once; a new association gets every entry again.
    const auto own = oid_from_text(kOwnSubtree);
    if (!table_.contains(*own, -1)) table_.insert(*own, -1);
    if (register_subtrees() != 0) {
        MUX_MESSAGE(console_, "Lost connection to agent\n");
        close_smux();
        return;
    }
    MUX_MESSAGE(console_, "%s connected to agent, ready to receive requests.....\n", settings_.name.c_str());
    flush_towards_agent();  // traps that waited for the association
}

void Multiplexer::accept_subagent() {
    MUX_TRACE(console_, "New DPI subagent...\n");
    // Accept even when no slot is free: left in the queue, the connection would keep the listener
    // readable and select would return without pause.
    const int fd = ::accept4(dpi_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        console_.system_error("accept");
        return;
    }
    int slot = 0;
    while (slot < kMaxSubagents && sa_fds_[slot] >= 0) ++slot;
    // Slots run from 0 to 4, so slot 5 means that all are taken.
    if (slot == kMaxSubagents || fd >= FD_SETSIZE) {
        MUX_TRACE(console_, "Max subagents exceeded\n");
        ::close(fd);
        return;
    }
    sa_fds_[slot] = fd;
    watch(fd);
    MUX_TRACE(console_, "... accepted on fd %d\n", fd);
}

// fd must be a real descriptor, as -1 would match a free slot. Table entries are not touched here;
// unregister_fd removes them before it calls this.
void Multiplexer::del_sa_fd(int fd) {
    for (int& slot : sa_fds_) {
        if (slot != fd) continue;
        unwatch(fd);
        ::close(fd);
        slot = -1;
        return;
    }
    MUX_TRACE_DETAIL(console_, "Subagent fd not found\n");
}

// SIGPIPE is ignored first, so that writing to a peer that has gone fails with EPIPE instead of
// ending the process.
int Multiplexer::run() {
    ::signal(SIGPIPE, SIG_IGN);
    init_smux_dpi_fds();
    if (settings_.stop_fd >= 0) watch(settings_.stop_fd);
    while (forever_) {
        // select overwrites the set it is given, so it gets a copy.
        fd_set ready = selectfds_;
        timeval wait{5, 0};
        const auto held = smux_fd_ >= 0 ? hold_left() : std::nullopt;
        // 1250 ms left becomes 1 s and 250000 us.
        if (held) wait = timeval{static_cast<time_t>(held->count() / 1000), static_cast<suseconds_t>(held->count() % 1000 * 1000)};
        // Without an agent the wait is 5 s until the next connection attempt; with registrations
        // held it is the time they have left; otherwise the null pointer blocks until a descriptor
        // is ready.
        const int count = ::select(nfds_ + 1, &ready, nullptr, nullptr, smux_fd_ < 0 || held ? &wait : nullptr);
        if (count < 0) {
            // After a signal the contents of ready mean nothing, so the pass starts over.
            if (errno == EINTR) continue;
            console_.system_error("select");
            MUX_MESSAGE(console_, "Error on select");
            std::fputc('\n', console_.out());
            return 1;
        }
        MUX_TRACE(console_, "select returned %d fds\n", count);
        // Stopping comes before any other descriptor that is ready in the same pass.
        if (settings_.stop_fd >= 0 && FD_ISSET(settings_.stop_fd, &ready)) return 0;
        // Descriptors opened by the connection step were not part of this select.
        const int smux_ready = smux_fd_ >= 0 && FD_ISSET(smux_fd_, &ready);
        const int dpi_ready = dpi_fd_ >= 0 && FD_ISSET(dpi_fd_, &ready);
        init_smux_dpi_fds();
        if (smux_ready && smux_fd_ >= 0) {
            MUX_TRACE(console_, "SMUX request\n");
            // The second test of smux_fd_ avoids reporting a loss when the association is already
            // closed by then.
            if (handle_smux() != 0 && smux_fd_ >= 0) {
                MUX_MESSAGE(console_, "Lost connection to agent\n");
                close_smux();
            }
        }
        // Handling one link can change subtree_links_, so the ready descriptors are collected
        // before any is served.
        std::vector<int> links;
        for (const SubtreeAssociation& link : subtree_links_)
            if (FD_ISSET(link.fd, &ready)) links.push_back(link.fd);
        for (int fd : links) {
            FD_CLR(fd, &ready);  // a sub-agent reusing this number was not reported
            handle_subtree_association(fd);
        }
        if (dpi_ready && dpi_fd_ >= 0) accept_subagent();
        for (int slot = 0; slot < kMaxSubagents; ++slot) {
            // Read afresh for each slot, because serving an earlier one may have closed this
            // connection.
            const int fd = sa_fds_[slot];
            if (fd < 0 || !FD_ISSET(fd, &ready)) continue;
            FD_CLR(fd, &ready);  // a later slot reusing this number was not reported
            MUX_TRACE(console_, "DPI request on fd %d\n", fd);
            (void)handle_DPI_request(fd);
        }
        // Reached after a timeout as well, which lets registrations go once the wait from
        // hold_left is over.
        if (smux_fd_ >= 0) flush_towards_agent();
    }
    return 0;
}

// "/opt/smux.abc" gives "abc". "bin/" stays whole because nothing follows the slash, and "smux."
// stays because removing the prefix would leave an empty name.
std::string program_name(const std::string& path) {
    std::string name = path;
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash + 1 < path.size()) name = path.substr(slash + 1);
    const std::string prefix = "smux.";
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) name.erase(0, prefix.size());
    return name;
}

namespace {

void print_trace_labels(std::FILE* out, std::uint32_t tracing) {
    const struct { std::uint32_t bit; const char* label; } labels[] = {
        {kTraceDpiLevel1, " %3d DPI-lvl1\n"},     {kTraceDpiLevel2, " %3d DPI-lvl2\n"},
        {kTraceInternal1, " %3d Internal-lvl1\n"}, {kTraceInternal2, " %3d Internal-lvl2\n"},
        {kTraceInternal3, " %3d Internal-lvl3\n"},
    };
    // The label is itself the format string; its %3d takes the value of the bit.
    for (const auto& label : labels)
        if (tracing & label.bit) std::fprintf(out, label.label, static_cast<int>(label.bit));
}

void usage(std::FILE* out, const char* program) {
    std::fprintf(out, "usage:  %s [-d [level]] [-l address]\n", program);
    std::fprintf(out, "\n%s\n", kVersionBanner);
    std::fflush(out);
}

}  // namespace

int read_command_line(int argc, char** argv, MuxSettings& settings) {
    std::FILE* out = settings.out;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "-l") {
            in_addr address{};
            // The count is tested first so that argv is not read past its last argument. Checking
            // the address here reports a bad one before any socket is opened.
            if (i + 1 >= argc || inet_pton(AF_INET, argv[i + 1], &address) != 1) {
                usage(out, argv[0]);
                return 1;
            }
            settings.dpi_address = argv[++i];
            continue;
        }
        if (argument != "-d") {
            usage(out, argv[0]);
            return 1;
        }
        // As the last argument, -d sets level 31, the five lowest bits (16+8+4+2+1); otherwise the
        // next argument is the level.
        settings.tracing = i + 1 < argc ? static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10)) : 31;
        std::fprintf(out, "Tracing set to %d\n", static_cast<int>(settings.tracing));
        print_trace_labels(out, settings.tracing);
        // With both bits set only DPIdebug(1) is called.
        if (settings.tracing & kTraceDpiLevel1) dpi::DPIdebug(1, out);
        else if (settings.tracing & kTraceDpiLevel2) dpi::DPIdebug(2, out);
        if (settings.tracing & 7) (void)snmp_debug_init(out);
        std::fprintf(out, "\n%s\n", kVersionBanner);
        std::fflush(out);
    }
    return 0;
}

int dorrik_main(int argc, char** argv) {
    MuxSettings settings;
    if (read_command_line(argc, argv, settings) != 0) return 1;
    settings.name = program_name(argc > 0 ? argv[0] : "dorrik2");
    // Start-up needs a console of its own, as the Multiplexer with its console does not exist yet.
    Console console(settings.out);
    MUX_MESSAGE(console, "%s, starting...\n%s\n", settings.name.c_str(), kVersionBanner);
    // settings is moved from here, so the name has to be filled in above.
    Multiplexer multiplexer(std::move(settings));
    return multiplexer.run();
}

}  // namespace snmp
