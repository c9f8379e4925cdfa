#pragma once
// The PKCS#11 settings the server environment takes (internal to http/; the
// C setters are in ssl_server.h).

#include "library/http/ssl_server.h"
#include "library/http/ssl_toolkit.h"

namespace rez_library_ssl {
// The stash file's first bytes when its content is scrambled.
inline constexpr char kStashMarker[] = "{TOKEN_STASH}";
static_assert(sizeof(kStashMarker) == 14, "13 printable characters");
// Driver path, token label and token password, each when set: 0 or the toolkit's code.
int SetPkcs11Attributes(Toolkit *toolkit, void *environment);
}  // namespace rez_library_ssl
