#pragma once
// Starting the proxy's own programs: an argument vector, no shell, standard
// descriptors on /dev/null, nothing of ours (the configuration lock) open in
// the program, and a close-on-exec pipe that tells whether exec succeeded.

#include <string>
#include <vector>

namespace serverconfig {

enum class Wait { ForExit, Detached };

struct ProgramRun {
    bool started = false;  // exec succeeded
    int exit_status = -1;  // with Wait::ForExit: 0-255, or -1 after a signal
    int start_error = 0;   // errno of the failed start (exec, fork or pipe)
};

// argv[0] is the program's full path. A detached program is left running in
// a session of its own, never waited for.
ProgramRun RunProgram(const std::vector<std::string> &argv, Wait wait);

}  // namespace serverconfig
