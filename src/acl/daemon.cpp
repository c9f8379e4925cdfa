/*
 * Carries the daemon from command line to shutdown: options become absolute paths, the
 * configuration is loaded and checked, and a TCP socket then takes framed text requests, one
 * detached thread per connection. Each thread reads a request without a lock, but services it
 * under the block's connect_mutex, which also guards the configuration and caches while they are
 * replaced. A separate thread waits for SIGHUP, which reloads, and SIGTERM, which ends the accept
 * loop. The steps depend on each other: pre-init saves what the usage text and signal thread need,
 * init blocks the signals before other threads start, and the configuration must be loaded before
 * listening, which takes its port from it.
 */
#include "acl/daemon.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "acl/frame.h"
#include "acl/ldap_access.h"
#include "acl/messages.h"
#include "acl/pac_utils.h"
#include "acl/policy.h"
#include "acl/text_utils.h"

namespace acl {
namespace {

// Process-wide pieces that the signal thread needs to reach.
struct ServerControl {
    // Is -1 while there is no listening socket to wake; the signal thread shuts this descriptor
    // down to end a blocked accept.
    std::atomic<int> listen_fd{-1};
    std::atomic<bool> terminate_requested{false};
    // The accept loop counts a connection before starting its thread. The thread takes the count
    // back when it ends, or the loop does if no thread was started.
    std::atomic<int> serving_threads{0};
    int usage_fd = -1;  // the standard error we were started with, for the usage text
    // Null until pac_daemon_pre_init sets it, so the signal thread tests it before use.
    DaemonBlock* block = nullptr;
};
ServerControl& control() {
    static ServerControl* instance = new ServerControl;  // outlives detached threads
    return *instance;
}

// An empty path stays empty, which lets pac_daemon_parse_args still see that an option was not
// given. With base "/srv", "logs" becomes "/srv/logs" and "/logs" is unchanged.
std::string absolute(const std::string& path, const std::string& base) {
    if (path.empty() || path[0] == '/') return path;
    return base + "/" + path;
}

// Writes to the saved copy of standard error, because pac_daemon_pre_init has pointed descriptor 2
// at /dev/null. Descriptor 2 is the fallback when no copy exists.
[[noreturn]] void usage_exit(const std::string& program) {
    const std::string text = pac_usage_text(program);
    const int fd = control().usage_fd >= 0 ? control().usage_fd : STDERR_FILENO;
    if (::write(fd, text.data(), text.size()) < 0) {
        // nothing more to say: the caller sees status 1
    }
    std::exit(1);
}

// Sends a reply text in frames: frames x 512 bytes, the text cut to leave one NUL.
bool send_reply(int fd, const std::string& text, int frames) {
    // The zero fill supplies both the ending NUL and the padding of the last frame. The frame
    // count must be at least 1, or the size minus one below would wrap around.
    std::string buffer(static_cast<std::size_t>(frames) * kPacFrameSize, '\0');
    std::memcpy(buffer.data(), text.data(), std::min(text.size(), buffer.size() - 1));
    if (pac_send_all(fd, buffer.data(), buffer.size())) return true;
    pac_msg(1, 20, errno, "send");
    return false;
}

// Splits the text at each '|' and swaps any field that begins with "PW:" for a fixed one:
// "AB:1|PW:secret|EM:0|" is logged as "AB:1|PW:xxxx|EM:0|".
std::string masked_for_log(const std::string& text) {
    std::string out;
    std::size_t position = 0;
    while (position < text.size()) {
        std::size_t end = text.find('|', position);
        if (end == std::string::npos) end = text.size();
        const std::string field = text.substr(position, end - position);
        out += field.compare(0, 3, "PW:") == 0 ? std::string("PW:xxxx") : field;
        // Adds a separator only where one was found, so a text without a final '|' does not gain
        // one.
        if (end < text.size()) out += '|';
        position = end + 1;
    }
    return out;
}

// A request is complete at its first NUL or once its EM field is closed by a '|'. The search
// includes the '|' before EM so that the same letters inside another value do not count. The last
// test covers an EM field that comes first, which has no '|' before it because the header is
// already cut off.
bool message_complete(const std::string& buffer) {
    if (buffer.find('\0') != std::string::npos) return true;
    std::size_t at = 0;
    while ((at = buffer.find("|EM:", at)) != std::string::npos) {
        if (buffer.find('|', at + 4) != std::string::npos) return true;
        at += 4;
    }
    return buffer.compare(0, 3, "EM:") == 0 && buffer.find('|') != std::string::npos;
}

// Message is serviced and NotServed is answered with a refusal before the close; Closed and Failed
// end the connection without a reply.
enum class ReadOutcome { Message, Closed, Failed, NotServed };

// Starts as Failed so that a receive error can return it untouched. The frame count stays 1 until
// a valid header has been read, and the text excludes the header and whatever follows the first
// NUL.
struct ReadResult {
    ReadOutcome outcome = ReadOutcome::Failed;
    int frames = 1;
    std::string text;
};

// Holds back while the daemon is not serving; false when it is shutting down.
bool wait_for_service(DaemonBlock& block) { return block.wait_while_not_serving() == kStateServing; }

// Reads one request in two stages: at least the eight header bytes, then the rest up to the byte
// count the header declares. It stops sooner when message_complete finds the end, so a client that
// sends no padding is not waited for.
ReadResult read_message(DaemonBlock& block, int fd) {
    ReadResult result;
    char frame[kPacFrameSize];
    std::string first;
    while (first.size() < 8) {
        // TCP may deliver the header in pieces, hence the loop. Asking only for what is left of
        // 512 bytes keeps this stage within the first frame.
        const ssize_t got = ::recv(fd, frame, kPacFrameSize - first.size(), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            pac_msg(1, 20, errno, "recv");
            return result;
        }
        if (got == 0) {
            pac_msg(6, 0, static_cast<int>(first.size()));
            // A close before any byte is the ordinary end of a connection; a close inside the
            // header counts as a request that cannot be served.
            result.outcome = first.empty() ? ReadOutcome::Closed : ReadOutcome::NotServed;
            return result;
        }
        first.append(frame, static_cast<std::size_t>(got));
    }
    // A request that arrives during a reload waits here instead of being refused. The wait comes
    // after the header, so an idle connection simply stays in recv.
    if (!wait_for_service(block)) {
        result.outcome = ReadOutcome::NotServed;
        return result;
    }
    // The digits are checked first because atoi would also take signs and blanks. "SQ:0002|" gives
    // 2 frames, so 1024 bytes are expected; anything but four digits gives 0 and is refused below.
    const bool digits = std::isdigit(static_cast<unsigned char>(first[3])) && std::isdigit(static_cast<unsigned char>(first[4])) &&
                        std::isdigit(static_cast<unsigned char>(first[5])) && std::isdigit(static_cast<unsigned char>(first[6]));
    const int count = digits ? std::atoi(first.substr(3, 4).c_str()) : 0;
    if (first.compare(0, 3, "SQ:") != 0 || count < 1 || count > kPacMaxFrameCount) {
        result.outcome = ReadOutcome::NotServed;
        return result;
    }
    result.frames = count;
    std::string buffer = first.substr(8);
    // The header counts as received because the declared frames include it.
    std::size_t received = first.size();
    const std::size_t expected = static_cast<std::size_t>(count) * kPacFrameSize;
    while (received < expected && !message_complete(buffer)) {
        const ssize_t got = ::recv(fd, frame, std::min(kPacFrameSize, expected - received), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            pac_msg(1, 20, errno, "recv");
            return result;
        }
        if (got == 0) {
            pac_msg(6, 0, static_cast<int>(received));
            result.outcome = ReadOutcome::Closed;
            return result;
        }
        buffer.append(frame, static_cast<std::size_t>(got));
        received += static_cast<std::size_t>(got);
        if (!wait_for_service(block)) {
            result.outcome = ReadOutcome::NotServed;
            return result;
        }
    }
    // Bytes after the first NUL are frame padding and do not belong to the text.
    const std::size_t end = buffer.find('\0');
    result.text = end == std::string::npos ? buffer : buffer.substr(0, end);
    result.outcome = ReadOutcome::Message;
    return result;
}

bool version_accepted(const PacMsg& msg) {
    return msg.major_version >= kPacMajorVersion && msg.minor_version >= kPacMinorVersion;
}

enum class ServiceResult { KeepGoing, EndConnection };

// Parses the text into a PacMsg, fills in the results and builds the reply from that same record.
// The caller must hold connect_mutex, since the counter, the configuration and the caches are used
// here and a reconfigure replaces the last two.
ServiceResult pac_service_requests(DaemonBlock& block, int fd, const std::string& client_address,
                                   const ReadResult& request) {
    pac_msg(4, 11, masked_for_log(request.text).c_str());
    PacMsg msg;
    if (pac_parse_socket_msg(request.text, msg) != 0) {
        // Not a grant and not parseable as one; the connection stays for the next request.
        pac_msg(6, 38);
        return send_reply(fd, pac_bad_packet_ack_text(), 1) ? ServiceResult::KeepGoing : ServiceResult::EndConnection;
    }
    msg.server_message = ++block.message_counter;
    msg.server_thread = pac_get_thread_id();
    // A request with a refused version still gets the acknowledgement of its own type. For
    // statistics, policy and reconfigure the work is skipped and the status stays 0.
    const bool accepted = version_accepted(msg);
    if (!accepted)
        pac_msg(1, 78, msg.major_version, msg.minor_version, msg.version_letter, kPacMajorVersion, kPacMinorVersion,
                kPacVersionLetter);
    std::string reply;
    ServiceResult after = ServiceResult::KeepGoing;
    // The reply uses at least as many frames as the request. The division further down adds one to
    // leave room for the ending NUL: 511 bytes of text fit in one frame, 512 take two.
    int frames = request.frames;
    switch (msg.type) {
        case kPing: reply = pac_create_ping_ack(msg); break;
        case kCacheStats:
            msg.general_status = 0;
            if (accepted) {
                const CacheStatistics s = pac_process_cache_stats_request(block.config, block.caches, msg.cache_type);
                msg.general_status = s.general_status;
                msg.cache_enabled = s.enabled;
                msg.cache_items = static_cast<int>(s.items);
                msg.cache_buckets = s.buckets;
                msg.cache_min_size = static_cast<int>(s.min_size);
                msg.cache_max_size = static_cast<int>(s.max_size);
                msg.cache_expiration = static_cast<int>(s.expiration);
            }
            reply = pac_create_cache_stats_ack(msg);
            break;
        case kAuthPolicy: {
            std::string group_list;
            msg.general_status = 0;
            // Without a user id no policy is evaluated, and the reply goes out with status 0 and
            // an empty group list.
            if (accepted && msg.user_id) {
                AuthContext context{block, msg, client_address};
                pac_process_auth_policy_request(context, group_list);
            }
            reply = pac_create_auth_policy_ack(msg, group_list);
            break;
        }
        case kReconfigure:
            msg.general_status = 0;
            // Success, 0 inside the daemon, is sent as 1. A failed reload ends the process inside
            // the call, so the client then sees the connection drop instead of a reply.
            if (accepted) msg.general_status = pac_process_reconfigure_request(block) == 0 ? 1 : 0;
            reply = pac_create_reconfigure_ack(msg);
            break;
        case kTerminateThread:
            reply = pac_create_terminate_thread_ack(msg);
            after = ServiceResult::EndConnection;
            break;
        // A message that parses but has a type not handled here ends the connection, whereas
        // unparseable text above leaves it open.
        default:
            pac_msg(6, 38);
            send_reply(fd, pac_bad_packet_ack_text(), 1);
            return ServiceResult::EndConnection;
    }
    // A reply longer than the request's frames (a long group list) takes more of them:
    // clients read on until the frame that holds the end of the text.
    frames = std::max(frames, static_cast<int>(reply.size() / kPacFrameSize) + 1);
    if (!send_reply(fd, reply, frames)) return ServiceResult::EndConnection;
    pac_msg(4, 12, reply.c_str());
    return after;
}

// Body of a connection's thread, which owns the descriptor and its place in serving_threads and
// gives both back at the end. The address is taken by value because the accept loop moves on to
// other clients meanwhile.
void pac_dispatch_requests(DaemonBlock* block, int fd, std::string client_address) {
    for (;;) {
        const ReadResult request = read_message(*block, fd);
        if (request.outcome == ReadOutcome::NotServed) {
            send_reply(fd, pac_not_served_ack_text(request.frames), 1);
            break;
        }
        if (request.outcome != ReadOutcome::Message) break;
        ServiceResult result;
        {
            pac_msg(62, 12, pac_get_thread_id());
            // Taken only once a whole request is in, so a slow or idle client does not hold up the
            // others. Requests run one at a time, and a SIGHUP reload cannot start in the middle
            // of one.
            PMutexLock lock(block->connect_mutex);
            result = pac_service_requests(*block, fd, client_address, request);
        }
        pac_msg(62, 14, pac_get_thread_id());
        if (result == ServiceResult::EndConnection) break;
    }
    pac_msg(6, 1, fd);
    control().serving_threads.fetch_sub(1);  // before the close, so a client that sees it can connect again
    ::close(fd);
}

// Takes signals with sigwait instead of a handler, so it may lock mutexes and write logs, which a
// handler must not do. This relies on pac_daemon_init having blocked both signals in the other
// threads.
void signal_thread(sigset_t signals) {
    for (;;) {
        int signal_number = 0;
        if (sigwait(&signals, &signal_number) != 0) continue;
        pac_msg(1, 74, signal_number);
        DaemonBlock* block = control().block;
        if (signal_number == SIGHUP && block != nullptr) {
            PMutexLock lock(block->connect_mutex);
            // A SIGHUP that arrives before serving has begun, or during shutdown, is dropped.
            if (block->state() != kStateServing) continue;
            pac_process_reconfigure_request(*block);
            continue;
        }
        if (signal_number == SIGTERM) {
            // Set before the socket is shut down, so the accept loop sees it when accept fails and
            // leaves instead of counting an error.
            control().terminate_requested = true;
            const int fd = control().listen_fd.load();
            if (fd >= 0) ::shutdown(fd, SHUT_RDWR);  // ends the accept loop
            // When the daemon is starting, reloading or shutting down, the process ends here at
            // once. _Exit runs no static destructors, which other threads could still depend on.
            if (block == nullptr || block->state() != kStateServing) {
                pac_log_files_close();
                std::_Exit(1);
            }
        }
    }
}

// Builds the new configuration in a local record and moves it into the block only after the files,
// the checks and both host lookups have succeeded. A failure in pac_create_binds comes later and
// leaves the new record in place. The caller must hold connect_mutex.
bool load_configuration(DaemonBlock& block) {
    DaemonConfig config = make_default_daemon_config();
    if (pac_process_conf_files(config, block.args.conf_file, block.args.policy_file) != 0) return false;
    if (pac_config_verification(config) != 0) return false;
    // Both host names are dereferenced without a test, which relies on the verification just
    // passed.
    const auto own = pac_gethostbyname(*config.own_hostname);
    if (!own) {
        pac_msg(1, 30, config.own_hostname->c_str());
        return false;
    }
    config.own_canonical_name = own->canonical_name;
    config.own_address = own->address;
    const auto ldap_host = pac_gethostbyname(*config.ldap_hostname);
    if (!ldap_host) {
        pac_msg(1, 30, config.ldap_hostname->c_str());
        return false;
    }
    config.ldap_resolved_name = ldap_host->address;
    pac_msg(2, 9, config.ldap_hostname->c_str());
    block.config = std::move(config);
    const PasswordFileResult password = pac_read_pw_file(block.args.password_file);
    // An unreadable password file is not a failure at this point; the password keeps its default.
    // It is set before pac_create_binds so that the binds find it in the block.
    if (password.code == 0) block.config.admin_password = password.password;
    if (pac_create_binds(block) != 0) return false;
    // Comes last because the caches are set up from the newly loaded settings.
    pac_cache_init(block.config, block.caches, pac_get_time());
    return true;
}

}  // namespace

bool pac_client_is_served(const DaemonConfig& config, const std::string& address) {
    in_addr parsed{};
    if (::inet_pton(AF_INET, address.c_str(), &parsed) == 1 && (ntohl(parsed.s_addr) >> 24) == 127) return true;
    // The test for empty keeps an address that was never resolved from matching an empty text.
    if (!config.own_address.empty() && address == config.own_address) return true;
    for (const std::string& allowed : config.allowed_clients)
        if (allowed == address) return true;
    return false;
}

std::string pac_usage_text(const std::string& program) {
    return "\n\n" + program +
           " \t-b <BindingFile>  -c <ConfFile>  -h <ZALHome>  -d <DebugLevel>  -p <CredsDir> -D DataDir -L LogDir -v"
           "\n\nWhere: \n\n"
           "\t\t-C [Conf Dir]\t- Conf File Directory\n"
           "\t\t-D [Data Dir]\t- Data File Directory\n"
           "\t\t-L [Log Dir]\t- Log Directory\n"
           "\t\t-b [BindingFile]\t- Binding file\n"
           "\t\t-c [ConfFile] \t\t- Config file\n"
           "\t\t-d [DebugLevel]\t\t- Debug level [1-9]\n"
           "\t\t-p [CredsDir]\t\t- Creds Directory\n"
           "\t\t-h [ZALHome] \t\t- ZAL Home Directory \n"
           "\t\t-a             \t\t- About Acld: Version\n";
}

// Detaches the process from whatever started it and must run before pac_daemon_parse_args, whose
// usage exit needs the saved descriptor. The umask keeps files created later private to their
// owner.
int pac_daemon_pre_init(DaemonBlock& block) {
    ::umask(077);
    // Keep the caller's standard error for the usage text before it goes to /dev/null.
    control().usage_fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 64);
    for (int fd = 0; fd < 3; ++fd) {
        const int null_fd = ::open("/dev/null", (fd == 0 ? O_RDONLY : O_WRONLY | O_APPEND));
        // If this standard descriptor was closed at start, open hands back that very number; it is
        // then already in place and must not be closed.
        if (null_fd >= 0 && null_fd != fd) {
            ::dup2(null_fd, fd);
            ::close(null_fd);
        }
    }
    // Whatever the starting process left open (its sockets, logs, pipes) is not ours.
    // The copy of standard error made above stays.
    const int kept = control().usage_fd;
    // Closes everything from 3 up except the saved copy. With the copy at 64 that means 3 to 63
    // and then 65 onwards; if the copy failed, one call closes the whole range.
    const unsigned first_gap_end = kept > 3 ? static_cast<unsigned>(kept - 1) : ~0u;
    if (kept != 3) ::syscall(SYS_close_range, 3u, first_gap_end, 0u);
    if (kept >= 3) ::syscall(SYS_close_range, static_cast<unsigned>(kept + 1), ~0u, 0u);
    block.config = make_default_daemon_config();
    block.config.authentication_sequence = kSequencePrimary;
    block.config.authorization_sequence = kSequenceSecondary;
    block.pid = ::getpid();
    control().block = &block;
    return 0;
}

// Collects the options first and derives the defaults afterwards, so their order on the command
// line does not matter. A malformed option does not return: it prints the usage text and exits
// with status 1.
int pac_daemon_parse_args(DaemonBlock& block, int argc, const char* const* argv) {
    CommandArgs& a = block.args;
    a.program_name = argc > 0 && argv[0] != nullptr ? argv[0] : "acld";
    char cwd_buffer[PATH_MAX];
    // Read before the chdir below, so relative paths refer to the directory the daemon was started
    // in.
    const std::string cwd = ::getcwd(cwd_buffer, sizeof cwd_buffer) != nullptr ? cwd_buffer : ".";
    bool home_given = false;
    const char* debug_text = nullptr;
    std::string data_dir, binding, log_dir, config_dir, conf, policy, creds;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // An option is exactly two characters, such as "-b" or "/b", with its value as a separate
        // argument; "-bfile" is rejected.
        if (option.size() != 2 || (option[0] != '-' && option[0] != '/')) usage_exit(a.program_name);
        const char letter = option[1];
        if (letter == 'v') {
            a.verbose = !a.verbose;
            continue;
        }
        if (letter == 'a') {
            a.about = true;
            continue;
        }
        if (std::strchr("hCcoDbLpd", letter) == nullptr || i + 1 >= argc) usage_exit(a.program_name);
        const std::string value = argv[++i];
        switch (letter) {
            case 'h': a.home_directory = absolute(value, cwd); home_given = true; break;
            case 'C': config_dir = absolute(value, cwd); break;
            case 'c': conf = absolute(value, cwd); break;
            case 'o': policy = absolute(value, cwd); break;
            case 'D': data_dir = absolute(value, cwd); break;
            case 'b': binding = absolute(value, cwd); break;
            case 'L': log_dir = absolute(value, cwd); break;
            case 'p': creds = absolute(value, cwd); break;
            case 'd': {
                const auto level = parse_decimal(value);
                if (!level) usage_exit(a.program_name);
                a.debug_level = static_cast<int>(*level);
                // The raw text is kept for pac_msg_init, where null tells that no level was given.
                debug_text = argv[i];
                break;
            }
            default: usage_exit(a.program_name);
        }
    }
    // The working directory changes only when -D or -h was given. With "-h /opt/zal" it becomes
    // /opt/zal/server_root/pac/data.
    if (data_dir.empty() && home_given) data_dir = a.home_directory + "/server_root/pac/data";
    if (!data_dir.empty() && ::chdir(data_dir.c_str()) != 0) {
        // the log files are not open yet; the binding file write reports the problem
    }
    // From here each default builds on the ones before it, so the order matters: home, then data,
    // then the binding file inside data. The configuration directory is the exception and falls
    // back to /etc.
    if (!home_given) a.home_directory = cwd;
    a.data_directory = !data_dir.empty() ? data_dir : a.home_directory + "/server_root/pac/data";
    a.binding_file = !binding.empty() ? binding : a.data_directory + "/bindingFile";
    a.log_directory = !log_dir.empty() ? log_dir : a.home_directory + "/server_root/logs";
    a.config_directory = !config_dir.empty() ? config_dir : "/etc";
    a.conf_file = !conf.empty() ? conf : a.config_directory + "/pac.conf";
    a.policy_file = !policy.empty() ? policy : a.config_directory + "/pacpolicy.conf";
    a.creds_directory = !creds.empty() ? creds : a.home_directory + "/server_root/pac/creds";
    a.key_database = a.creds_directory + "/pac_keyring.kdb";
    a.password_file = a.creds_directory + "/pac_ldap.cred";
    // Needs the final log directory, so it follows the defaults; the first messages are written
    // after it.
    pac_msg_init(debug_text, a.log_directory, "Server", a.verbose);
    if (debug_text == nullptr) a.debug_level = pac_get_debug_level();
    pac_msg(2, 28, kPacBanner, pac_version_text().c_str());
    if (a.about) pac_msg(1, 28, kPacBanner, pac_version_text().c_str());
    pac_msg(2, 2);
    return 0;
}

// Must run before pac_daemon_config, which starts the sleeper thread. A thread created before the
// mask is set would keep both signals unblocked, and their default action could end the process.
int pac_daemon_init(DaemonBlock& /*block*/) {
    ::signal(SIGCHLD, SIG_IGN);
    // A broken pipe is reported by send (MSG_NOSIGNAL); it never ends a thread.
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGTERM);
    // Every thread made from here on inherits the mask; only the signal thread takes them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread(signal_thread, signals).detach();
    return 0;
}

// Loads under the lock and starts the sleeper thread only on success. The state does not become
// serving here; pac_daemon_listen_for_requests does that once the socket is ready.
int pac_daemon_config(DaemonBlock& block) {
    PMutexLock lock(block.connect_mutex);
    if (!load_configuration(block)) return 1;
    pac_start_sleeper_thread(block);
    return 0;
}

// Only checks that both configured names still resolve; the addresses found are not stored.
int pac_post_config(DaemonBlock& block) {
    PMutexLock lock(block.connect_mutex);
    const auto own = pac_gethostbyname(block.config.own_hostname.value_or(""));
    if (!own) return 1;
    const auto ldap_host = pac_gethostbyname(block.config.ldap_hostname.value_or(""));
    if (!ldap_host) return 1;
    return 0;
}

// Writes the status and process id to a side file and renames it over the target, so a reader
// finds either the old content or the complete new one. For "COMPLETE:" and 1234 the lines are
// "COMPLETE: " and "mypid:1234".
int pac_write_to_bindingfile(const std::string& path, const std::string& status, int pid) {
    const std::string text = status + " \nmypid:" + std::to_string(pid) + "\n";
    const std::string temporary = path + ".new";
    ::unlink(temporary.c_str());
    // With the old side file removed first, O_EXCL insists on creating a new one, so nothing is
    // written through an existing file or link.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // A short write counts as a failure, and the target then keeps its old content.
    bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // The comma makes the close run whatever happened before it; the result stays true only if
    // both the write and the fsync succeeded.
    if (fd >= 0) written = (::fsync(fd) == 0) && written, ::close(fd);
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        pac_msg(1, 39, path.c_str());
        return 39;
    }
    return 0;
}

// Opens the port, reports the outcome in the binding file and accepts clients until SIGTERM or a
// lasting error. Returns 1 when the start fails or accept keeps failing, and 0 after a requested
// end.
int pac_daemon_listen_for_requests(DaemonBlock& block) {
    const int port = block.config.port();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        pac_msg(1, 20, errno, "socket");
        pac_write_to_bindingfile(block.args.binding_file, "ERROR:", block.pid);
        return 1;
    }
    const int on = 1;
    // Lets a restarted daemon bind while old connections still linger in TIME_WAIT. Failure is
    // logged but does not stop the start.
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) pac_msg(1, 20, errno, "setsockopt");
    pac_msg(2, 22, port);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    std::string status;
    // Each step runs only if the one before it succeeded. "COMPLETE:" is written after listen, so
    // whoever reads it can already connect.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        pac_msg(1, 20, errno, "bind");
        status = "ERROR:";
    } else if (::listen(fd, kListenBacklog) != 0) {
        pac_msg(1, 20, errno, "listen");
        status = "ERROR:";
    } else if (pac_write_to_bindingfile(block.args.binding_file, "COMPLETE:", block.pid) != 0) {
        status = "ERROR:";
    }
    if (!status.empty()) {
        pac_write_to_bindingfile(block.args.binding_file, status, block.pid);
        ::close(fd);
        return 1;
    }
    pac_msg(2, 23);
    pac_msg(6, 39);
    pac_msg(2, 10);
    // Published before the state becomes serving, because from then on SIGTERM ends the loop
    // through this descriptor instead of ending the process.
    control().listen_fd = fd;
    {
        PMutexLock lock(block.connect_mutex);
        block.set_state(kStateServing);
    }
    int failures = 0;
    int result = 0;
    while (!control().terminate_requested) {
        pac_msg(61, 24);
        sockaddr_in peer{};
        socklen_t peer_length = sizeof peer;
        const int client = ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length, SOCK_CLOEXEC);
        if (client < 0) {
            if (control().terminate_requested) break;
            if (errno == EINTR) continue;
            pac_msg(1, 20, errno, "accept");
            // Four failures in a row end the loop; an accepted client resets the count, and an
            // interrupted call is not counted.
            if (++failures >= 4) {
                status = "ERROR:";
                result = 1;
                break;
            }
            continue;
        }
        failures = 0;
        char text[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text) == nullptr) {
            pac_msg(1, 80);
            ::close(client);
            status = "ERROR:";
            result = 1;
            break;
        }
        std::string client_address = text;
        bool served;
        {
            PMutexLock lock(block.connect_mutex);
            // The check uses the real peer address, before loopback is replaced. The lock is
            // needed because a reconfigure may be replacing the configuration at this moment.
            served = pac_client_is_served(block.config, client_address);
            if (client_address == "127.0.0.1" && !block.config.own_address.empty())
                client_address = block.config.own_address;  // policies see the proxy's real address
        }
        if (!served) {
            pac_msg(1, 20, EACCES, "accept");
            ::close(client);
            continue;
        }
        // fetch_add returns the count before this client, so a value equal to the limit means all
        // places are taken. The count is then taken back and the client refused.
        if (control().serving_threads.fetch_add(1) >= kMaxServingThreads) {
            control().serving_threads.fetch_sub(1);
            send_reply(client, pac_not_served_ack_text(1), 1);
            ::close(client);
            continue;
        }
        try {
            std::thread(pac_dispatch_requests, &block, client, client_address).detach();
        } catch (...) {
            // No thread took over the connection, so its place and its socket are given back here.
            control().serving_threads.fetch_sub(1);
            ::close(client);
            pac_msg(1, 51, "pac_daemon_listen_for_requests", errno);
            break;
        }
    }
    // The status is still empty after a requested end, and the binding file then keeps its
    // "COMPLETE:" text.
    if (!status.empty()) pac_write_to_bindingfile(block.args.binding_file, status, block.pid);
    // Cleared before the close, so the signal thread does not pick up a number the system may give
    // to another file.
    control().listen_fd = -1;
    ::close(fd);
    return result;
}

// The caller must hold connect_mutex, as both the request path and the SIGHUP path do. While the
// state is not serving, other connections wait in read_message. The listening socket is left
// alone, so a changed port has no effect until a restart.
int pac_process_reconfigure_request(DaemonBlock& block) {
    block.set_state(kStateUnbinding);
    pac_destroy_initial_binds(block);
    // Results cached under the old configuration must not answer requests under the new one.
    block.caches = Caches{};
    block.config = make_default_daemon_config();
    block.set_state(kStateReloading);
    // The old configuration is already gone and there is nothing to fall back to, so a failed load
    // ends the process.
    if (pac_daemon_reconfig(block) != 0) {
        pac_log_files_close();
        std::_Exit(1);
    }
    block.set_state(kStateServing);
    return 0;
}

int pac_daemon_reconfig(DaemonBlock& block) { return load_configuration(block) ? 0 : 1; }

// Waits for the lock, so a request in progress finishes first; the new state then makes waiting
// readers give up. The log files close last because the earlier steps may still write to them.
// Returns 1 when SIGTERM asked for the end, otherwise 0.
int pac_daemon_shutdown(DaemonBlock& block) {
    PMutexLock lock(block.connect_mutex);
    block.set_state(kStateShuttingDown);
    pac_msg(2, 19);
    pac_destroy_initial_binds(block);
    block.caches = Caches{};
    block.config = make_default_daemon_config();
    pac_log_files_close();
    return control().terminate_requested ? 1 : 0;
}

}  // namespace acl
