// Methods that need no login: ping and whichos.
#include "admin/daemon/methods/methods.h"
#include "admin/daemon/methods/os_release.h"
#include "admin/daemon/startup/app_log.h"
#include "admin/daemon/startup/log_text.h"

void Method_Ping(HTTPServerSocket& request) {
    AppInfo_ServerMethod(FormatLog("A ping was received from %s.", request.clientAddress().c_str()));
    // The handler returns void, so this both sends the refusal and leaves before the 200 code is
    // set.
    if (request.getMethodType() != METHOD_GET) return RefuseBadRequest(request);
    request.setReturnCode(HTTPServerSocket::RC_OK);
}

void Method_WhichOS(HTTPServerSocket& request) {
    const char* client = request.clientAddress().c_str();
    AppInfo_ServerMethod(FormatLog("An OS version request was received from %s.", client));
    if (request.getMethodType() != METHOD_GET) {
        // The log text here is more specific than that of RefuseBadRequest, so the 400 code has to
        // be set here as well.
        AppError_Message(
            FormatLog("The client from %s sent a bad request while querying for the operating system.", client));
        request.setReturnCode(HTTPServerSocket::RC_BAD_REQUEST);
        return;
    }
    const std::optional<OsDescription> os = DescribeOperatingSystem();
    if (!os) {
        AppError_Message(FormatLog(
            "An internal server error occurred when %s was querying for operating system information.", client));
        request.setReturnCode(HTTPServerSocket::RC_SERVER_ERROR);
        return;
    }
    // The field types of OsDescription choose the sendData overloads: one byte for the kind, 32
    // bits for each version number. Changing a type or the order of these calls changes the answer
    // that clients receive.
    request.sendData(os->kind);
    request.sendData(os->distribution_major);
    request.sendData(os->distribution_minor);
    request.sendData(os->kernel_major);
    request.sendData(os->kernel_minor);
    request.sendData(sstring(os->system_name.c_str()));
}
