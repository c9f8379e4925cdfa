#pragma once
// The login check: the system's PAM stack for the daemon's service decides
// whether a user name and password are good and the account may be used.
#include <string>

#include "runtime/text/sstring.h"

#ifndef DRUNAMD_PAM_SERVICE
#define DRUNAMD_PAM_SERVICE "drunamd"
#endif

// Set once at start-up, before any login can arrive.
void Auth_SetPamModuleName(const sstring& service);
// pam_authenticate, then pam_acct_mgmt; true when both succeed. The remote host
// goes to PAM_RHOST. Each call has its own conversation, which answers every
// prompt with the password; calls may run at the same time.
[[nodiscard]] bool Auth_Authenticate(const sstring& user, const sstring& password, const std::string& remote_host);
