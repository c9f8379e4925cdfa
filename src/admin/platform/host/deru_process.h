#pragma once
// Child processes: start, test, wait for, kill or let go, by a handle that stands
// for a small record owned here; list the machine's processes from /proc; sleep.
// Every handle from a start function is released exactly once (Process_Release in
// one of its forms, or Process_Wait). No function here throws or writes a message.
#include "runtime/text/sstring.h"

enum PROCESS_RELEASE_FLAG {
    PROCESS_RELEASE_WAIT = 0,    // block until the child ends, report its exit code
    PROCESS_RELEASE_KILL = 1,    // SIGKILL; the exit code reported is 1
    PROCESS_RELEASE_DETACH = 2,  // let it run on; its end is collected in the background
};

// One entry of a process list.
struct ProcInfo {
    int pid = 0;
    bool zombie = false;
    sstring name;
};

// A child that ended normally reports its exit status (0 to 255), one ended by a
// signal reports 1, one whose program could not be executed ends with status 3.
// Arguments reach the program unchanged: no quoting, no splitting, no PATH search.
[[nodiscard]] bool Process_Create(sstring program, sstring* arguments, unsigned short argument_count,
                                  sstring* environment, unsigned short environment_count,
                                  bool replace_environment, unsigned long* handle, bool redirect,
                                  sstring output_file);
[[nodiscard]] bool Process_Create(sstring program, sstring argument, unsigned long* handle,
                                  bool redirect, sstring output_file);
[[nodiscard]] bool Process_Create(sstring program, unsigned long* handle, bool redirect,
                                  sstring output_file);
[[nodiscard]] bool Process_Create(sstring program, sstring* arguments, unsigned short argument_count,
                                  unsigned long* handle, bool redirect, sstring output_file);

bool Process_IsAlive(unsigned long handle);
bool Process_Release(unsigned long handle, PROCESS_RELEASE_FLAG flag, int* exit_code);
void Process_Release(unsigned long handle, int* exit_code);
void Process_Release(unsigned long handle);
void Process_Wait(unsigned long handle);

// A new array (free it with delete[]) of the machine's processes, in /proc order.
[[nodiscard]] bool Process_GetList(ProcInfo*& list, int& count);

void Process_Sleep(unsigned long milliseconds);

// Encloses a text holding a blank or a tab in double quotes.
void process_AddQuotes(sstring& text);
