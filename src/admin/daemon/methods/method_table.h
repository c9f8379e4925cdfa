#pragma once
// Dispatch by URI: the request's URI is compared, undecoded and with case, with
// each row of the method table in order.
#include <span>
#include <string_view>

#include "admin/daemon/protocol/http_server_socket.h"

struct MethodRow {
    std::string_view uri;
    HTTPServerSocket::Handler handler;
};

std::span<const MethodRow> MethodTable();

// The dispatcher given to the request server.
void newConnHandler(HTTPServerSocket& request);
