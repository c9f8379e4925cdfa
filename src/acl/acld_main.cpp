// acld: the access-control daemon. All of its work is done by libaclcore; the
// program only runs the library's operations in their fixed order.
#include "acl/daemon.h"

int main(int argc, char** argv) {
    // Lives as long as the process: detached serving threads may still hold it at exit.
    auto& block = *new acl::DaemonBlock;
    acl::pac_daemon_pre_init(block);
    acl::pac_daemon_parse_args(block, argc, argv);
    acl::pac_daemon_init(block);
    if (acl::pac_daemon_config(block) != 0 || acl::pac_post_config(block) != 0) {
        // The plug-in waits on the binding file: tell it that we will not serve.
        acl::pac_write_to_bindingfile(block.args.binding_file, "ERROR:", block.pid);
        return 1;
    }
    const int result = acl::pac_daemon_listen_for_requests(block);
    const int shutdown_status = acl::pac_daemon_shutdown(block);
    return result != 0 ? result : shutdown_status;
}
