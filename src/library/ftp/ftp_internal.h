#pragma once
// What the FTP gateway's units share: reporting a failure in the thread's
// style (gateway or reverse proxy), error codes, heap texts and the socket
// announcements.

#include <string>

#include "library/ftp/ftp.h"

namespace rez_library_ftp {

// One message of a failure: catalogue number, built-in text, HTTP status and
// detailed error code.
struct Fault {
    int message;
    const char *text;
    int status;
    int code;
};

// Reports through HTLoadError with the proxy form, or the reverse-proxy form
// when the thread's flag is set; the text's "%s" takes text and its "%d"
// number. The result is -14.
int Report(HTRequest *request, const Fault &proxy, const Fault &reverse, const std::string &text, int number,
           HTThdGlobals *record);

// The request's error_code takes number unless it already has one.
void SetError(HTRequest *request, int number);

// The host text of the session's login, or "unknown".
const char *HostText(const HTFTPSession *session);

// 2 for 2xx and so on; 0 for anything that is no reply.
inline int ReplyClass(int code) { return code >= 100 && code < 600 ? code / 100 : 0; }

char *HeapCopy(const char *text);
void FreeText(char *&text);
void WipeText(char *&text);  // zeroed first: passwords

// A text from the reply buffer ("" when none).
const char *ReplyText(const HTChunk *reply);

// The sockets a request uses are told to the tracing and closed through one
// place.
void Announce(HTSocket *socket, const char *what);
int CloseSocket(HTSocket *&socket, const char *what, HTThdGlobals *record);

// The unescaped path with telnet controls removed (pool text).
char *CommandPath(const char *path, HTThdGlobals *record);

// Sends command and argument and reads the reply: its code, kNotSent, or -1
// when no reply could be read.
constexpr int kNotSent = -1000;
int Command(HTFTPSession *session, const char *command, const char *argument, HTRequest *request,
            HTThdGlobals *record);

// The session's location after a CWD to step (replaced when step is rooted).
void Descend(HTFTPSession *session, const char *step);

// The welcome text of the last reply, added to the session's (or in its place).
void AddWelcome(HTFTPSession *session, bool replace);

// The step-by-step change of directory along path: every step for a
// directory; for a file all but the last, which goes to last. 0 when there,
// -1 for a 4xx refusal, -2 otherwise.
int WalkTo(HTFTPSession *session, HTRequest *request, const char *path, bool directory, std::string *last,
           HTThdGlobals *record);

}  // namespace rez_library_ftp
