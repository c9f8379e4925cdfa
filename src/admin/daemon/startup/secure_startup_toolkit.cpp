#include "admin/daemon/startup/app_log.h"
#include "admin/daemon/startup/secure_startup.h"
#include "admin/daemon/startup/startup.h"

bool StartSecureTransport() {
    AppInfo_Message(sstring("Attempting to initialize the SSL subsystem for network traffic."));
    if (!initSSL("")) return false;
    AppInfo_Message(sstring("The SSL subsytem is on-line and functional."));
    return true;
}
