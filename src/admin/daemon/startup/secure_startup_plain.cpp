#include "admin/daemon/startup/app_log.h"
#include "admin/daemon/startup/secure_startup.h"

bool StartSecureTransport() {
    AppInfo_Message(sstring("This test build speaks plain TCP: no SSL subsystem and no key database are started."));
    return true;
}
