// Login and session methods: auth, unauth, keepalive, getexpiry, iscurusradmin.
#include "admin/daemon/methods/methods.h"
#include "admin/daemon/sessions/active_tokens.h"
#include "admin/daemon/sessions/pam_auth.h"
#include "admin/daemon/sessions/secret_text.h"
#include "admin/daemon/startup/app_log.h"
#include "admin/daemon/startup/daemon_state.h"
#include "admin/daemon/startup/log_text.h"

namespace {

using RC = HTTPServerSocket;

const char* Client(const HTTPServerSocket& request) { return request.clientAddress().c_str(); }

bool IsPost(const HTTPServerSocket& request) { return request.getMethodType() == METHOD_POST; }

// Both callers pass this to HoldSession, so an iscurusradmin request with an invalid token is also
// logged as a keepalive.
constexpr const char* kKeepaliveRefusal = "The client from %s sent invalid tokens to a keepalive request.";

// The format must contain one %s for the client's address. Unlike RefuseBadRequest, which is for
// malformed requests, this answers a well-formed request whose token did not pass.
void RefuseInvalidTokens(HTTPServerSocket& request, const char* format) {
    AppError_AuthMessage(FormatLog(format, Client(request)));
    request.setReturnCode(RC::RC_UNAUTHORIZED);
}

// The POST check and token of keepalive and iscurusradmin, which name the
// keepalive handler when the token is missing. False when answered.
bool ReadKeepaliveToken(HTTPServerSocket& request, sstring& token) {
    // A wrong method gets the general refusal, while a missing token gets the message that names
    // the handler. The caller must return without answering again in both cases.
    if (!IsPost(request)) {
        RefuseBadRequest(request);
        return false;
    }
    if (request.getData(&token)) return true;
    AppError_Message(FormatLog("The client from %s sent a bad request to the keepalive handler.", Client(request)));
    request.setReturnCode(RC::RC_BAD_REQUEST);
    return false;
}

// Wipes the password text of a login whatever way the handler leaves.
struct WipedOnExit {
    // A reference, so the caller's own string is wiped and not a copy. That string has to outlive
    // this object, which means it must be declared first.
    sstring& text;
    ~WipedOnExit() { WipeText(text); }
};

}  // namespace

// Reads the user and password, has the token table authenticate them, makes sure the token has a
// directory and only then sends the token. A success leaves the return code untouched; each
// failure sets one or goes through RefuseBadRequest.
void Method_Auth(HTTPServerSocket& request) {
    AppInfo_ServerMethod(FormatLog("An authentication request was received from %s.", Client(request)));
    sstring user, password;
    // Declared after password, so it is destroyed before it, and ahead of the first read, so that
    // every return below wipes whatever was read.
    WipedOnExit wipe{password};
    if (!IsPost(request) || !request.getData(&user) || !request.getData(&password)) return RefuseBadRequest(request);
    // The name is chosen by the client, so the log gets this converted text, while Authenticate
    // gets the name as it was sent.
    const std::string user_text = LoggableText(user);
    AppInfo_ServerMethod(
        FormatLog("Client from %s is attempting to login as user %s.", Client(request), user_text.c_str()));
    sstring token;
    // This value survives when there is no table, since Authenticate is then not called; the
    // switch below sends it to its default branch.
    unsigned long error = ActiveTokens::AUTH_NO_TABLE;
    if (g.tokens != nullptr && g.tokens->Authenticate(request.getClientIP(), user, password, token, &error)) {
        // An empty path means that the directory could not be set up. The login then counts as
        // failed, and the client never receives the token.
        if (Main_GetFullTokenDirectory(request.getClientIP(), token).getLength() == 0) {
            AppError_AuthMessage(
                FormatLog("The client from %s failed to create and initialize its token directory.", Client(request)));
            request.setReturnCode(RC::RC_UNAUTHORIZED);
            return;
        }
        // The length goes first as a 32-bit number, so the client knows how much to read: a token
        // of 40 characters is sent as the number 40 and then the text.
        if (!request.sendData(static_cast<std::uint32_t>(token.getLength())) || !request.sendData(token)) {
            AppError_Message(sstring("An undefined error has occurred in the daemon during an authentication request."));
            request.setReturnCode(RC::RC_SERVER_ERROR);
            return;
        }
        AppInfo_ServerMethod(
            FormatLog("The client from %s has been authenticated as %s.", Client(request), user_text.c_str()));
        return;
    }
    // Lack of memory is answered as a server error; refused credentials and a busy table both give
    // the client the same unauthorized code and differ only in the log.
    switch (error) {
        case ActiveTokens::AUTH_NO_MEMORY:
            AppError_Message(sstring("An undefined error has occurred in the daemon during an authentication request."));
            request.setReturnCode(RC::RC_SERVER_ERROR);
            return;
        case ActiveTokens::AUTH_REFUSED:
            AppError_AuthMessage(FormatLog(
                "The client from %s failed its authentication attempt.  If valid authentication requests are "
                "failing, please check the PAM (Pluggable Authentication Module) configuration contained in "
                "/etc/pam.d/" DRUNAMD_PAM_SERVICE ".",
                Client(request)));
            request.setReturnCode(RC::RC_UNAUTHORIZED);
            return;
        case ActiveTokens::AUTH_BUSY:  // logged by the table, once per burst
            request.setReturnCode(RC::RC_UNAUTHORIZED);
            return;
        // AUTH_NO_TABLE ends up here, as does any code without a case of its own.
        default:
            RefuseBadRequest(request);
    }
}

void Method_Unauth(HTTPServerSocket& request) {
    AppInfo_ServerMethod(FormatLog("An unauthentication request was received from %s.", Client(request)));
    sstring token;
    if (!IsPost(request) || !request.getData(&token)) return RefuseBadRequest(request);
    // This handler asks the table directly instead of going through HoldSession, so it has to test
    // for a missing table itself.
    if (g.tokens == nullptr || !g.tokens->AreTokensValid(request.getClientIP(), token, false))
        return RefuseInvalidTokens(request, "The client from %s sent invalid tokens.");
    g.tokens->KillTokens(request.getClientIP(), token);
}

// Refreshing the session is the whole effect. The result of HoldSession is dropped because nothing
// remains to be done either way, and a success sends no data.
void Method_Keepalive(HTTPServerSocket& request) {
    sstring token;
    if (!ReadKeepaliveToken(request, token)) return;
    (void)HoldSession(request, token, SessionHold::Refresh::Yes, kKeepaliveRefusal);
}

void Method_GetExpiry(HTTPServerSocket& request) {
    AppInfo_ServerMethod(FormatLog("A getexpiry request was received from %s.", Client(request)));
    sstring token;
    if (!IsPost(request) || !request.getData(&token)) return RefuseBadRequest(request);
    // Asking how long a session has left is no use of it.
    if (!HoldSession(request, token, SessionHold::Refresh::No)) return;
    // The table is used without a null test here, which relies on HoldSession having succeeded
    // just before. The answer is a bare 32-bit number.
    request.sendData(static_cast<std::uint32_t>(g.tokens->GetTokenExpiry(request.getClientIP(), token)));
}

// The answer lies in the return code alone: forbidden for a user who is no admin, left untouched
// for one who is. The session is checked first, so an invalid token is not reported as a missing
// privilege.
void Method_IsCurUserAdmin(HTTPServerSocket& request) {
    AppInfo_ServerMethod(FormatLog("An iscurusradmin request was received from %s.", Client(request)));
    sstring token;
    if (!ReadKeepaliveToken(request, token)) return;
    if (!HoldSession(request, token, SessionHold::Refresh::Yes, kKeepaliveRefusal)) return;
    if (!g.tokens->IsUserAdmin(request.getClientIP(), token)) {
        AppError_Message(
            FormatLog("The client from %s queried and determined that they aren't an admin user.", Client(request)));
        request.setReturnCode(RC::RC_FORBIDDEN);
    }
}
