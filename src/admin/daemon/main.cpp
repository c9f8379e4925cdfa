// drunamd: the remote administration daemon, or a control run of it.
#include "admin/daemon/control/named_pipe.h"
#include "admin/daemon/startup/daemon_state.h"
#include "admin/daemon/startup/startup.h"

int main(int argc, char** argv) {
    if (argc == 1) becomeADaemon();
    if (!init(argc, argv)) return 1;
    if (!g.control_run) {
        runNamedPipeServer();
        g.running.store(false);
    }
    shutdown();
    return g.control_run ? 0 : 1;
}
