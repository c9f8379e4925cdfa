#pragma once
// The stash file: a keyring password kept on disk for unattended starts.
// The password is masked with a keystream derived from a random salt and
// checked by an HMAC. That is obfuscation, not encryption: anyone who can
// read the file can recover the password. The protection is the file's
// owner and mode, which ReadStash insists on.

#include <string>

#include "secret.h"

namespace trokit {

// The file's bytes for a password (pure, for tests and the writer).
std::string EncodeStash(const std::string& password);
// false when the bytes are not a stash or were altered.
bool DecodeStash(const std::string& bytes, Secret* password);

// Writes the file atomically with mode 0600: empty text, or what failed.
std::string WriteStash(const std::string& path, const std::string& password);
// 0, or 408 (trokit.h: TRO_ERR_STASH) when the file is missing, not a
// regular file, not owned by us or root, open to group or others, in a
// directory anyone may write to, or not a valid stash.
int ReadStash(const std::string& path, Secret* password);

}  // namespace trokit
