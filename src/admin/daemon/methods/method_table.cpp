/*
 * Routes each request to its handler by URI and holds the refusals that handlers share.
 * newConnHandler looks the URI up in a constant table and calls the matching handler, which may
 * then use HoldSession to claim its session or RefuseBadRequest to turn the request away. Both
 * helpers log and set the return code themselves, so a caller just returns afterwards.
 */
#include "admin/daemon/methods/method_table.h"

#include "admin/daemon/methods/methods.h"
#include "admin/daemon/startup/app_log.h"
#include "admin/daemon/startup/daemon_state.h"
#include "admin/daemon/startup/log_text.h"

namespace {

// No URI occurs twice, so the order of the rows does not affect which handler runs.
constexpr MethodRow kMethodTable[] = {
    {"/admindaemonV10/ping", Method_Ping},
    {"/admindaemonV10/whichos", Method_WhichOS},
    {"/admindaemonV10/auth", Method_Auth},
    {"/admindaemonV10/unauth", Method_Unauth},
    {"/admindaemonV10/getexpiry", Method_GetExpiry},
    {"/admindaemonV10/keepalive", Method_Keepalive},
    {"/admindaemonV10/enumproc", Method_EnumProc},
    {"/admindaemonV10/killproc", Method_KillProc},
    {"/admindaemonV10/enumservice", Method_EnumService},
    {"/admindaemonV10/getserviceinfo", Method_GetServiceInfo},
    {"/admindaemonV10/controlservice", Method_ControlService},
    {"/admindaemonV10/execproc", Method_ExecProcess},
    {"/admindaemonV10/enumdir", Method_EnumDir},
    {"/admindaemonV10/getdaemondir", Method_GetDaemonDir},
    {"/admindaemonV10/getfileinfo", Method_GetFileInfo},
    {"/admindaemonV10/getregdata", Method_GetRegData},
    {"/admindaemonV10/iscurusradmin", Method_IsCurUserAdmin},
};

}  // namespace

// The span refers to a constant with static storage, so it stays valid for the whole run.
std::span<const MethodRow> MethodTable() { return kMethodTable; }

void newConnHandler(HTTPServerSocket& request) {
    const std::string& uri = request.requestUriBytes();
    // The whole string must be equal: "/admindaemonV10/ping/" matches no row and ends in the 400
    // below.
    for (const MethodRow& row : kMethodTable)
        if (uri == row.uri) return row.handler(request);
    AppError_Message(FormatLog("The client from %s sent a bad header.", request.clientAddress().c_str()));
    request.setReturnCode(HTTPServerSocket::RC_BAD_REQUEST);
}

void RefuseBadRequest(HTTPServerSocket& request) {
    AppError_Message(FormatLog("The client from %s sent a bad request.", request.clientAddress().c_str()));
    request.setReturnCode(HTTPServerSocket::RC_BAD_REQUEST);
}

std::optional<SessionHold> HoldSession(HTTPServerSocket& request, const sstring& token, SessionHold::Refresh refresh,
                                       const char* refusal) {
    // The caller keeps the returned hold for as long as it works with the session, as RunFileWork
    // does.
    std::optional<SessionHold> hold = SessionHold::Take(g.tokens, request.getClientIP(), token, refresh);
    if (hold) return hold;
    AppError_AuthMessage(FormatLog(refusal, request.clientAddress().c_str()));
    request.setReturnCode(HTTPServerSocket::RC_UNAUTHORIZED);
    return std::nullopt;
}
