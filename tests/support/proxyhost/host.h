#pragma once
// The proxy host's process-wide state: its options, the library
// configuration it made, and its logs.

#include <cstdio>
#include <mutex>
#include <string>

#include "options.h"
// The host plays the server, which fills the request fields of the per-thread
// record itself.
#include "library/core/thread_record.h"
#include "weblib.h"

namespace proxyhost {

struct Host {
    Options options;
    HTLibraryConfig *config = nullptr;
    HTList *junction_cookies = nullptr;  // the cookie names as library texts
    std::FILE *access_log = nullptr;
    std::FILE *error_log = nullptr;
    std::FILE *event_log = nullptr;
    std::mutex log_mutex;
    int server_port = 0;
};

Host &TheHost();

// Installs the library's hooks: timer, read time-outs, load errors, 304
// replies, the error log, and the pass-through converter.
void InstallHooks();
// One error-log line (also used for the host's own reports).
void ErrorLog(const char *format, ...) __attribute__((format(printf, 1, 2)));
void AccessLog(HTThdGlobals *record, const std::string &request_line, int status);

// Serves a connection that became the thread's session (the work item).
void ServeConnection(HTWorkDescription *description, HTThdGlobals *record);
// Hands an accepted connection to the worker pool, where serve takes it.
void DispatchConnection(HTSocket *socket, HTWorkFunction serve = ServeConnection);

}  // namespace proxyhost
