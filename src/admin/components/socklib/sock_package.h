#pragma once
// Inside the socket library: the process-wide settings and caches, and the
// pool's mutex that guards the record pool and the SOCKS proxy list.
#include <netinet/in.h>

#include <vector>

#include "admin/components/socklib/sock.h"

struct SockPackageState {
    int udpSendBuffer = 0;     // 0: the system's default
    int udpReceiveBuffer = 0;
    char socksUser[SOCK_NAME_MAX + 1] = {};
    char hostName[SOCK_NAME_MAX + 1] = {};
    char domainName[SOCK_NAME_MAX + 1] = {};
    in_addr_t localAddress = INADDR_NONE;
};

SockPackageState& SockPackage_State();
bool SockPackage_HasProxies();
std::vector<in_addr_t> SockPackage_CopyProxies();
// Moves the address to the head of the package's list when it is still there.
void SockPackage_MoveProxyToHead(in_addr_t address);
// Closes a record and frees what it holds, before it goes back to the pool.
extern "C" void SockRecord_Release(SOCK* record);
