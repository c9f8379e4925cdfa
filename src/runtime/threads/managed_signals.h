#pragma once
// The signal set that managed threads keep blocked.

#include <signal.h>

namespace rez::threads {

// SIGHUP, SIGALRM, SIGCHLD, SIGPIPE, SIGUSR1, SIGUSR2, SIGIO, SIGSTOP,
// SIGTSTP, SIGTTIN and SIGTTOU.
sigset_t ManagedSignalSet() noexcept;
// Once per process: a forked child unblocks the managed set again, so a
// program it execs starts with the default mask.
void InstallForkMaskReset() noexcept;

}  // namespace rez::threads
