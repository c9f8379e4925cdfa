// acladmin: asks a running access-control daemon to reload its configuration or to
// report one of its caches.
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "acl/client/acladmin_options.h"
#include "acl/client/acld_exchange.h"
#include "acl/client/timeout_table.h"
#include "acl/config.h"
#include "acl/messages.h"

using namespace acl;

int main(int argc, char** argv) {
    const std::string program = argc > 0 ? argv[0] : "acladmin";
    const AcladminOptions options = acladmin_parse_options(std::vector<std::string>(argv + (argc > 0), argv + argc));
    if (options.version) std::fputs(acladmin_version_line().c_str(), stderr);
    if (options.usage) {
        std::fputs(acladmin_usage_text(program).c_str(), stderr);
        return 1;
    }
    pac_msg_init(options.debug_level.c_str(), ".", "Client", 1);
    PacConf conf;
    if (paczal_read_conf_file(conf, "paccp.conf") != 0) {
        pac_msg(1, 41, "paccp.conf");
        return 1;
    }
    PacZalPool* pool = paczal_make_pool(conf).release();  // the detached threads hold it
    // A stalled daemon must not hang the tool: its connects and receives are cut too.
    paczal_timeout_init(kDefaultSocketTimeoutSeconds);
    std::thread(paczal_timeout_thread).detach();
    // The first round connects before a slot is chosen; the thread keeps them after.
    paczal_upkeep_round(*pool);
    std::thread(paczal_sleeper_thread, pool).detach();
    SlotChoice choice;
    if (paczal_connect_to_acld(*pool, choice) != 0) return 1;
    PacMsg reply;
    const auto text = options.cache != 0 ? paczal_send_cache_stats_inq(*choice.slot, options.cache, reply)
                                         : paczal_send_reconfigure_inq(*choice.slot, reply);
    const int status = text && reply.general_status != 0 ? 0 : 1;
    pac_log_files_close();
    std::fflush(stdout);
    std::_Exit(status);  // the detached threads must not run into static destructors
}
