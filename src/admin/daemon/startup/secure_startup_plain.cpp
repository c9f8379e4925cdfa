/*
 * Supplies the secure transport's entry points for the plain TCP build: starting it succeeds with
 * a note in the log, while the two key database switches log an error and leave their passwords
 * unused.
 */
#include "admin/daemon/startup/app_log.h"
#include "admin/daemon/startup/log_text.h"
#include "admin/daemon/startup/secure_startup.h"

namespace {

void LogNotCarriedOut(const char* word) {
    AppError_Message(FormatLog("The switch %s is not carried out by this build of the daemon.", word));
}

}  // namespace

bool StartSecureTransport() {
    AppInfo_Message(sstring("This test build speaks plain TCP: no SSL subsystem and no key database are started."));
    return true;
}

void slCreateDB(const std::string&) { LogNotCarriedOut("-createdb"); }

void slSetPass(const std::string&, const std::string&) { LogNotCarriedOut("-setpass"); }
