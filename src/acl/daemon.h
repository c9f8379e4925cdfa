#pragma once
// The access-control daemon: command line, start order, listening socket and binding
// file, one thread per connection, request dispatch, reconfiguration and shutdown.
// The daemon program calls, in this order: pac_daemon_pre_init, pac_daemon_parse_args,
// pac_daemon_init, pac_daemon_config, pac_post_config, pac_daemon_listen_for_requests,
// pac_daemon_shutdown.
#include <string>

#include "acl/daemon_block.h"

namespace acl {

inline constexpr int kListenBacklog = 20;
inline constexpr int kMaxServingThreads = 128;

int pac_daemon_pre_init(DaemonBlock& block);
// Ends the process with status 1 (usage text on the original standard error) on a bad command line.
int pac_daemon_parse_args(DaemonBlock& block, int argc, const char* const* argv);
int pac_daemon_init(DaemonBlock& block);
int pac_daemon_config(DaemonBlock& block);
int pac_post_config(DaemonBlock& block);
int pac_daemon_listen_for_requests(DaemonBlock& block);
int pac_daemon_shutdown(DaemonBlock& block);

// Writes "<status> \nmypid:<pid>\n" whole (a new file renamed into place); 0 or 39.
int pac_write_to_bindingfile(const std::string& path, const std::string& status, int pid);
// Reload under ConnectMutex (the caller holds it); a failed reload ends the process.
int pac_daemon_reconfig(DaemonBlock& block);
int pac_process_reconfigure_request(DaemonBlock& block);

// Loopback, the daemon's own address, and the addresses of "allowed_clients" are served.
bool pac_client_is_served(const DaemonConfig& config, const std::string& address);

// The usage text of the command line.
std::string pac_usage_text(const std::string& program_name);

}  // namespace acl
