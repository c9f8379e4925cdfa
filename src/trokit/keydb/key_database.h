#pragma once
// The key database: a PKCS#12 file under the database password. Keys are
// PBES2 (PBKDF2-SHA256, AES-256-CBC) shrouded bags with friendlyName = label
// and an entry-kind attribute; certificates sit in an encrypted safe; the MAC
// is HMAC-SHA-256. Plain PKCS#12 files are read as well: a key with its
// certificate is a personal key, a lone certificate is trusted.

#include <string>
#include <vector>

#include "openssl_types.h"

namespace trokit {

enum class EntryKind { Personal, Pending, Trusted, Chain };

struct KeyEntry {
    std::string label;
    EntryKind kind = EntryKind::Personal;
    bool is_default = false;
    EvpPkeyPtr key;  // personal and pending entries
    X509Ptr cert;    // personal, trusted and chain entries
};

class KeyDatabase {
public:
    std::vector<KeyEntry> entries;

    KeyEntry* Find(const std::string& label);
    const KeyEntry* Find(const std::string& label) const;
    // The personal key marked default, or else the first personal key.
    const KeyEntry* Default() const;
    void MakeDefault(const std::string& label);
    bool Remove(const std::string& label);
};

const char* EntryKindText(const KeyEntry& entry);

// Key-management statuses (trokit.h): 0, 2 missing, 5 wrong password,
// 10 not a key database, 3 internal.
int LoadKeyDatabase(const std::string& path, const std::string& password, KeyDatabase* database);
int ParseKeyDatabase(const std::string& bytes, const std::string& password, KeyDatabase* database);
// The file's bytes, or an empty text when encoding fails.
std::string SerializeKeyDatabase(const KeyDatabase& database, const std::string& password);

// Replaces the file atomically (temporary file beside it, fsync, rename):
// 0, or 11 with the old file untouched.
int SaveKeyDatabase(const std::string& path, const KeyDatabase& database, const std::string& password);
// Creates a new file, never over an existing path or through a symbolic link: 0, 9 or 11.
int CreateKeyDatabaseFile(const std::string& path, const KeyDatabase& database,
                          const std::string& password);

}  // namespace trokit
