#include <unistd.h>

#include <cstdio>

#include "admin/daemon/net/key_database.h"
#include "admin/daemon/startup/app_log.h"
#include "admin/daemon/startup/daemon_state.h"
#include "admin/daemon/startup/log_text.h"
#include "admin/daemon/startup/secure_startup.h"
#include "admin/daemon/startup/startup.h"

namespace {

std::string Database() { return g.misc_directory + "amd.kdb"; }
std::string Stash() { return g.misc_directory + "amd.pf"; }
// A new database and stash are made under these names and take the real ones
// only when both are complete, so a failed run loses no key.
std::string NewDatabase() { return g.misc_directory + "new-amd.kdb"; }
std::string NewStash() { return g.misc_directory + "new-amd.pf"; }

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

void RemoveNewFiles() {
    (void)SSLSupport_DeleteKeyDatabase(NewDatabase());
    ::unlink(NewStash().c_str());
}

}  // namespace

bool StartSecureTransport() {
    AppInfo_Message(sstring("Attempting to initialize the SSL subsystem for network traffic."));
    if (!initSSL("")) return false;
    AppInfo_Message(sstring("The SSL subsytem is on-line and functional."));
    AppInfo_Message(sstring("Attempting to find and initialize the SSL key database."));
    std::string password;
    // The database stays: a lost stash is repaired with -setpass or -createdb,
    // and deleting the database would lose the server's key for good.
    if (!SSLSupport_RetrievePassword(Stash(), password)) {
        AppError_Message(sstring("The SSL key database is incomplete.  You should recreate it with the -createdb switch."));
        return false;
    }
    if (!SSLSupport_SetKeyDatabase(Database(), password, g.misc_directory)) {
        AppError_Message(FormatLog(
            "The SSL key database located at %s could not be initialized.  This can be caused by corruption or if the "
            "password for the database was not set with the daemon's -createdb or -setpass switches.  It can also "
            "occur if there is no default certificate in the database.",
            Database().c_str()));
        return false;
    }
    AppInfo_Message(sstring("The key database is functional."));
    return true;
}

void slCreateDB(const std::string& password) {
    AppInfo_Message(sstring("Attempting to construct a new SSL key database for the administration daemon."));
    if (!initSSL("")) return;
    RemoveNewFiles();
    if (!SSLSupport_SetKeyDatabase(NewDatabase(), password, g.misc_directory)) {
        RemoveNewFiles();
        AppError_Message(FormatLog("Unable to create the new key database in %s.", g.misc_directory.c_str()));
        return;
    }
    if (!SSLSupport_StorePassword(NewStash(), password)) {
        RemoveNewFiles();
        AppError_Message(FormatLog("Unable to finish creating the new key database in %s.", g.misc_directory.c_str()));
        return;
    }
    // The old database's companion files belong to its key, which goes now.
    (void)SSLSupport_DeleteKeyDatabase(Database());
    if (std::rename(NewDatabase().c_str(), Database().c_str()) != 0 ||
        std::rename(NewStash().c_str(), Stash().c_str()) != 0) {
        AppError_Message(FormatLog("Unable to finish creating the new key database in %s.", g.misc_directory.c_str()));
        AppError_ErrorCode(0xFFFFFFFFu);
        return;
    }
    AppInfo_Message(sstring("The key database has been created successfully."));
}

void slSetPass(const std::string& old_password, const std::string& new_password) {
    AppInfo_Message(sstring("Attempting to set the password for the SSL key database used by the daemon."));
    if (!initSSL("")) return;
    if (!Exists(Database())) return;
    if (!SSLSupport_VerifyDBPassword(Database(), old_password)) {
        AppError_Message(sstring("The supplied old password is incorrect.  The password has not been changed."));
        return;
    }
    // The database first: a stash that failed to follow is mended by running
    // -setpass again, while a stash ahead of its database would lock it.
    if (!SSLSupport_SetDBPassword(Database(), old_password, new_password) ||
        !SSLSupport_StorePassword(Stash(), new_password)) {
        AppError_Message(sstring("The attempt to change the key database password failed."));
        return;
    }
    AppInfo_Message(sstring("The key database password has been changed successfully."));
}
