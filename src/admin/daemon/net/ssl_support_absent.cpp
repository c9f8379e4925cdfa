// The session seam of the release build while no security toolkit binding is
// built into it: the toolkit counts as not found, so the daemon never starts and
// no connection is ever served in the clear.
#include "admin/daemon/net/ssl_support.h"

bool SSLSupport_Init(sstring, unsigned long* reason, sstring*) {
    if (reason != nullptr) *reason = 2;
    return false;
}

void SSLSupport_Shutdown() {}

bool SSLSupport_BeginSSLSession(unsigned long, unsigned long*) { return false; }

bool SSLSupport_ReadFromSession(unsigned long, void*, unsigned long, unsigned long*) { return false; }

bool SSLSupport_WriteToSession(unsigned long, void*, unsigned long, unsigned long*) { return false; }

bool SSLSupport_EndSSLSession(unsigned long) { return false; }
