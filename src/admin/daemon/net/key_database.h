#pragma once
// The daemon's key database (amd.kdb), its stash file (amd.pf) and the server
// certificate the daemon issues itself from the installation's CA. Every
// toolkit operation fails while the toolkit is not initialised.
#include <string>

// The initial password a new database is made under (the CA key's password too).
#ifndef DRUNAMD_INITIAL_KDB_PASSWORD
#define DRUNAMD_INITIAL_KDB_PASSWORD "pelku"
#endif

// Opens the database, or creates it with a new server certificate when the file
// is missing, then configures the environment for server sessions. ca_directory
// holds "ca-cert.b64" and "ca-key.b64" (ends in "/").
[[nodiscard]] bool SSLSupport_SetKeyDatabase(const std::string& path, const std::string& password,
                                             const std::string& ca_directory);
[[nodiscard]] bool SSLSupport_GetDefaultKeyLabel(const std::string& path, const std::string& password,
                                                 std::string& label);
[[nodiscard]] bool SSLSupport_VerifyDBPassword(const std::string& path, const std::string& password);
[[nodiscard]] bool SSLSupport_SetDBPassword(const std::string& path, const std::string& old_password,
                                            const std::string& new_password);
// Deletes path (which must hold ".kdb") and its stem's ".crl" and ".rdb".
bool SSLSupport_DeleteKeyDatabase(const std::string& path);

// The stash: written whole by temporary file and rename, mode 0600.
[[nodiscard]] bool SSLSupport_StorePassword(const std::string& path, const std::string& password);
[[nodiscard]] bool SSLSupport_RetrievePassword(const std::string& path, std::string& password);
