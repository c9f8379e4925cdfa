// The Windows service family: accepted, read in full and checked, then
// answered 405, since this system has no services or registry.
#include "admin/daemon/methods/methods.h"
#include "admin/daemon/sessions/active_tokens.h"
#include "admin/daemon/startup/app_log.h"
#include "admin/daemon/startup/daemon_state.h"
#include "admin/daemon/startup/log_text.h"

namespace {

using RC = HTTPServerSocket;

// The kinds of argument a request can carry after its token. U8 is read into a byte and String
// into an sstring, so a list of these spells out the body in the order it is read.
enum class Field { U8, String };

// Both formats must hold one %s, which takes the client's address. The body is read to its end
// before the session is looked at, so a request with a missing field is answered as a bad request
// even if its token is also invalid.
void AnswerUnsupported(HTTPServerSocket& request, const char* arrival, std::initializer_list<Field> fields,
                       const char* unsupported) {
    const char* client = request.clientAddress().c_str();
    AppInfo_ServerMethod(FormatLog(arrival, client));
    sstring token;
    if (request.getMethodType() != METHOD_POST || !request.getData(&token)) return RefuseBadRequest(request);
    for (Field field : fields) {
        sstring text;
        std::uint8_t value = 0;
        // The values are dropped after each round; reading them serves to prove that the field is
        // there.
        if (!(field == Field::U8 ? request.getData(&value) : request.getData(&text))) return RefuseBadRequest(request);
    }
    if (!HoldSession(request, token, SessionHold::Refresh::Yes)) return;
    AppError_Message(FormatLog(unsupported, client));
    request.setReturnCode(RC::RC_NOT_ALLOWED);
}

}  // namespace

// The empty list means that nothing is read after the token.
void Method_EnumService(HTTPServerSocket& request) {
    AnswerUnsupported(request, "An enumservices request was received from %s.", {},
                      "The client from %s attempted to enumerate services on a machine that doesn't support the action.");
}

void Method_GetServiceInfo(HTTPServerSocket& request) {
    AnswerUnsupported(request, "A getserviceinfo request was received from %s.", {Field::String},
                      "The client from %s attempted to get service info on a machine that doesn't support the action.");
}

void Method_ControlService(HTTPServerSocket& request) {
    AnswerUnsupported(request, "A controlservice request was received from %s.", {Field::U8, Field::String},
                      "The client from %s attempted to control services on a machine that doesn't support the action.");
}

// After the token come one byte and two strings; leaving out either string is a bad request, not a
// 405.
void Method_GetRegData(HTTPServerSocket& request) {
    AnswerUnsupported(request, "A retregdata request was received from %s.", {Field::U8, Field::String, Field::String},
                      "The client from %s tried to get registry information from a host that doesn't support the action.");
}
