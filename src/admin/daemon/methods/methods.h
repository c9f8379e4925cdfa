#pragma once
// The method handlers of the request table (method_table.cpp). Each takes the
// request, reads its body fields, checks the session where it has one, does its
// work and leaves a return code and answer fields in the request.
#include <optional>

#include "admin/daemon/protocol/http_server_socket.h"
#include "admin/daemon/sessions/session_hold.h"

void Method_Ping(HTTPServerSocket& request);
void Method_WhichOS(HTTPServerSocket& request);
void Method_Auth(HTTPServerSocket& request);
void Method_Unauth(HTTPServerSocket& request);
void Method_GetExpiry(HTTPServerSocket& request);
void Method_Keepalive(HTTPServerSocket& request);
void Method_IsCurUserAdmin(HTTPServerSocket& request);
void Method_EnumDir(HTTPServerSocket& request);
void Method_GetFileInfo(HTTPServerSocket& request);
void Method_GetDaemonDir(HTTPServerSocket& request);
void Method_EnumProc(HTTPServerSocket& request);
void Method_KillProc(HTTPServerSocket& request);
void Method_ExecProcess(HTTPServerSocket& request);
void Method_EnumService(HTTPServerSocket& request);
void Method_GetServiceInfo(HTTPServerSocket& request);
void Method_ControlService(HTTPServerSocket& request);
void Method_GetRegData(HTTPServerSocket& request);

// "The client from %s sent a bad request." and 400.
void RefuseBadRequest(HTTPServerSocket& request);

// The request's hold on the session its token names; without one, `refusal`
// (a format with the client's address) is logged and the request gets 401.
std::optional<SessionHold> HoldSession(HTTPServerSocket& request, const sstring& token, SessionHold::Refresh refresh,
                                       const char* refusal = "The client from %s sent invalid tokens.");
