#pragma once
#include <string>
// The start-up steps that bring up the secure transport (toolkit and key
// database) in a daemon run, and the control runs on the key database. The
// release build and the plain test build each link their own form.

// false stops the start.
bool StartSecureTransport();
// "-createdb": a new database and stash under the password.
void slCreateDB(const std::string& password);
// "-setpass": the database's password changed from old to new.
void slSetPass(const std::string& old_password, const std::string& new_password);
