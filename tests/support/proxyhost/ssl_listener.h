#pragma once
// The proxy host's SSL side: the tables and environments the SSL options
// ask for, and the listener whose connections start with a server handshake.

#include <string>
#include <vector>

#include "host.h"

namespace proxyhost {

// Before the client environment is made: origin checking, the certificate
// and CRL tables, the token stash and the server environment. False (after
// a message) when the options cannot be served.
bool ConfigureSsl(Host &host);
// Listens on --ssl-listen (prints "listening-ssl ADDR:PORT") and accepts on
// a thread of its own. True when there is nothing to listen on.
bool StartSslListener(Host &host);
// After a session start on record: the client certificate's DN and the
// cipher that the connection's handshake settled (empty for plain ones).
void RestoreSslFacts(SessionInfo *session, HTThdGlobals *record);
// The first count words of text and the rest after them.
std::vector<std::string> SslWords(const std::string &text, size_t count);

}  // namespace proxyhost
