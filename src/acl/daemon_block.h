#pragma once
// What the daemon keeps for its lifetime: the two LDAP bind slots, the configuration
// record, the caches and the command-line record. Everything here except the state
// word is touched only under ConnectMutex.
#include <array>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <string>

#include "acl/caches.h"
#include "acl/config.h"
#include "acl/ldap_client.h"
#include "acl/platform_sync.h"

namespace acl {

enum DaemonState { kStateStarting = 0, kStateReloading = 1, kStateServing = 2, kStateShuttingDown = 3,
                   kStateUnbinding = 4 };

enum BindRole { kAuthenticationSlot = 0, kSearchSlot = 1 };

struct BindSlot {
    LdapSession session;
    int enabled = 1;
    int role = 0;
    bool bound = false;
    bool busy = false;
    bool ssl = false;
    std::time_t last_use = 0;
    std::time_t bind_time = 0;
};

struct CommandArgs {
    std::string program_name = "acld";
    std::string home_directory = ".";
    std::string config_directory = "/etc";
    std::string conf_file;
    std::string policy_file;
    std::string data_directory;
    std::string binding_file;
    std::string log_directory;
    std::string creds_directory;
    std::string key_database;
    std::string password_file;
    int debug_level = 1;
    int verbose = 0;
    bool about = false;
};

class DaemonBlock {
public:
    DaemonBlock();
    ~DaemonBlock();
    DaemonBlock(const DaemonBlock&) = delete;
    DaemonBlock& operator=(const DaemonBlock&) = delete;

    std::array<BindSlot, 2> slots;
    DaemonConfig config = make_default_daemon_config();
    Caches caches;
    CommandArgs args;
    PMutex* connect_mutex;  // ConnectMutex, process-wide
    pid_t pid = 0;
    unsigned message_counter = 0;  // SM of the replies
    bool upkeep_started = false;

    int state() const { return state_.load(); }
    void set_state(int state);
    // Waits until the state is serving or shutting down; returns it.
    int wait_while_not_serving();

private:
    std::atomic<int> state_{kStateStarting};
    std::mutex state_mutex_;
    std::condition_variable state_changed_;
};

}  // namespace acl
