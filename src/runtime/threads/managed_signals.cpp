/*
 * Builds the managed signal set and registers a fork handler that unblocks it in the child.
 */
#include "runtime/threads/managed_signals.h"

#include <pthread.h>

#include <initializer_list>

namespace rez::threads {
namespace {

void UnblockManagedSignalsInChild() {
    const sigset_t managed = ManagedSignalSet();
    pthread_sigmask(SIG_UNBLOCK, &managed, nullptr);
}

}  // namespace

sigset_t ManagedSignalSet() noexcept {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : {SIGHUP, SIGALRM, SIGCHLD, SIGPIPE, SIGUSR1, SIGUSR2, SIGIO, SIGSTOP,
                                    SIGTSTP, SIGTTIN, SIGTTOU}) {
        sigaddset(&set, signal_number);
    }
    return set;
}

void InstallForkMaskReset() noexcept {
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    // Each pthread_atfork call adds another handler, so the once guard keeps repeated thread
    // starts from piling them up. Only the child slot is filled; the parent's mask stays as it is.
    pthread_once(&once, [] { pthread_atfork(nullptr, nullptr, UnblockManagedSignalsInChild); });
}

}  // namespace rez::threads
