#pragma once
// The CGI run of serverconfig: environment checks, the page table and the
// calls of the page handlers, the configuration written at most once.

namespace serverconfig {

// Reads the CGI environment and standard input, prints the page on standard
// output; the process's exit status.
int RunServerConfig();

}  // namespace serverconfig
