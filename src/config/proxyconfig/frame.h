#pragma once
// The CGI run of proxyconfig: environment checks, task masks, the page table
// and the flows of the pages that lead from one to another.

namespace proxyconfig {

// Reads the CGI environment and standard input, prints the response on
// standard output; the process's exit status.
int RunProxyConfig();

}  // namespace proxyconfig
