// serverconfig: one configuration page of the proxy per CGI request.

#include <cstdio>

#include "serverconfig/frame.h"

int main() {
    const int status = serverconfig::RunServerConfig();
    std::fflush(stdout);
    return status;
}
