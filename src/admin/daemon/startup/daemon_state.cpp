/*
 * Holds the definition of the process's single shared state record.
 */
#include "admin/daemon/startup/daemon_state.h"

DaemonState g;
