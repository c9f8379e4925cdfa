#pragma once
// Managed threads: every thread the system's own code starts goes through
// pthread_create_managed. A process-wide registry records each thread while
// its function runs and keeps per-thread on-destroy callbacks, which run in
// ascending priority order when the thread's function returns.
//
// Thread ids are managed ids: positive, unique for the life of the process and
// never handed to a second thread, so a callback registered for a thread that
// has ended can never run on another one. Threads run detached; a caller that
// needs to wait for a thread's end calls pthread_join_managed.
//
// The starting thread blocks the managed signal set (SIGHUP, SIGALRM, SIGCHLD,
// SIGPIPE, SIGUSR1, SIGUSR2, SIGIO, SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU) and
// keeps it blocked, so every thread it starts inherits it and a write to a
// closed pipe fails with EPIPE. A child forked afterwards gets those signals
// unblocked again before it can exec.

#include <pthread.h>

extern "C" {

typedef void (*managed_thread_function)(void* argument);

// Starts a managed thread running function(argument); its id, or -1.
int pthread_create_managed(managed_thread_function function, void* argument) noexcept;
// The same with a thread attribute object (stack size and the like); the
// thread is still started detached, the caller's object is left as it was.
int pthread_create_managed_with_attr(pthread_attr_t* attributes, managed_thread_function function,
                                     void* argument) noexcept;
// Registers callback(argument) to run on that managed thread when its function
// returns; equal priorities run in order of registration. Nothing is
// registered for an id that names no running managed thread.
void pthread_ondestroy(int thread, managed_thread_function callback, void* argument, int priority) noexcept;
// Creates the registry ahead of any thread.
void managed_thread_init(void) noexcept;
// Waits until the managed thread's function and on-destroy callbacks have
// finished: 0; ESRCH for an id that was never handed out; EDEADLK when the
// thread waits for itself.
int pthread_join_managed(int thread) noexcept;
// The managed id of the calling thread, -1 on a thread that is not managed.
int managed_thread_self(void) noexcept;

}  // extern "C"
