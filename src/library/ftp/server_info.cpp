// The typing exchange right after a login: SYST, then PWD.

#include <string>

#include "library/ftp/ftp.h"
#include "library/ftp/ftp_listing.h"

namespace {

// The text of the reply just read ("" when none).
std::string reply_text(const HTChunk *reply) {
    return reply != nullptr && reply->data != nullptr ? std::string(reply->data, reply->size) : std::string();
}

}  // namespace

extern "C" {

int HTFTPServerInfo(HTFTPSession *session, HTRequest *request, HTThdGlobals *thread) {
    if (session == nullptr) return -2;
    if (HTFTP_send_cmd(session, "SYST", nullptr, request, thread) != 0) return -2;
    int code = HTFTP_get_response(session, &session->last_reply, thread);
    if (code < 0) return -2;
    const int decided = HTFTPServerTypeFromSyst(session, code, reply_text(session->last_reply).c_str());
    if (HTFTP_send_cmd(session, "PWD", nullptr, request, thread) != 0) return -2;
    code = HTFTP_get_response(session, &session->last_reply, thread);
    if (code < 0) return -2;
    return HTFTPServerTypeFromPwd(session, code, reply_text(session->last_reply).c_str(), decided, thread);
}

}  // extern "C"
