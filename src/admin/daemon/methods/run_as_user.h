#pragma once
// Work done for a logged-in user runs in a child process that has taken on the
// user's identity: the account and its groups are looked up in the daemon
// before the fork, the child drops to them, runs the body and relays its
// outcome over a pipe (pipe_record.h). The child takes no lock and ends with
// _exit, so locks other threads held at the fork never matter; its log lines
// travel over a second pipe and the daemon logs them (app_log.h).
#include <map>
#include <string>
#include <vector>

#include "admin/daemon/protocol/http_server_socket.h"
#include "runtime/text/sstring.h"

using ChildBody = bool (*)(HTTPServerSocket& request, sstring token, void* argument);
using MessageMap = std::map<HTTPServerSocket::RETURN_CODE, sstring>;

struct RunAsUserOptions {
    // Opened by the child before it drops its rights and made its current
    // directory after (a path below a directory only root may enter); empty: none.
    std::string working_directory;
};

// Runs body as the token's user. True when the child ran it and reported no
// return code: then the request's code is 1 and answer holds the child's bytes.
// False otherwise, with the request's code saying why (logged with the map's text).
bool RunAsUser(ChildBody body, HTTPServerSocket& request, sstring token, void* argument, const MessageMap& messages,
               const RunAsUserOptions& options, std::vector<std::uint8_t>& answer);

// The same, appending the child's bytes to the request's answer.
bool callFuncAsOtherUser(ChildBody body, HTTPServerSocket& request, sstring token, void* argument,
                         const MessageMap& messages, const RunAsUserOptions& options = {});
