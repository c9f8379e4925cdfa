// proxyconfig: one proxy feature page per CGI request.

#include <cstdio>

#include "proxyconfig/frame.h"

int main() {
    const int status = proxyconfig::RunProxyConfig();
    std::fflush(stdout);
    return status;
}
