/*
 * Decides for each request whether the proxy sends it to a local port or to its usual back end,
 * and takes failing applications out of the matching. approuter_init reads the configuration, sets
 * up the rule tables and starts the helper threads; until it succeeds, approuter_offload leaves
 * requests alone. approuter_offload tries the exclusion rules, then the context-root rules, and
 * records its choice in the APPROUTER_OFFLOAD variable. approuter_failover reads that variable
 * back with the response status and may disable the matching application. The handlers that do
 * work catch exceptions, so none crosses the C interface.
 */
#include "approuter.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "admin_port.h"
#include "config_parser.h"
#include "debug.h"
#include "rule_engine.h"
#include "timeout_thread.h"
#include "vorvane_api.h"

namespace {

constexpr int kDefaultLocalPort = 9080;


// Becomes true only when rules and threads are all set up.
bool initialised = false;
// A heap copy owned here and freed before it is replaced. Null stands for the default
// configuration file.
char *ruleFilePath = nullptr;
pthread_t timeoutThread;
pthread_t adminThread;

std::string Vformat(const char *format, va_list arguments) {
    // Longer lines are cut to 2047 characters; vsnprintf still terminates them.
    char text[2048];
    vsnprintf(text, sizeof text, format, arguments);
    return text;
}

// One formatted line to one of the proxy's logs.
void WriteLog(void (*log)(void *, const char *, unsigned long *, long *), void *handle, const char *format,
              va_list arguments) {
    const std::string text = Vformat(format, arguments);
    unsigned long length = text.size();
    long rc = 0;
    log(handle, text.c_str(), &length, &rc);
}

// A diagnostic line to the proxy's trace, at or above the level.
void Trace(void *handle, int level, const char *format, ...) {
    // The level is tested before any formatting, but the caller has already evaluated the
    // arguments, so costly ones need a test of their own at the call.
    if (approuterDebugLevel < level) return;
    va_list arguments;
    va_start(arguments, format);
    WriteLog(&HTLOGT, handle, format, arguments);
    va_end(arguments);
}

// Does not depend on the debug level, which is why startup messages such as the rule file and the
// admin port also go through here.
void ErrorLog(void *handle, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    WriteLog(&HTLOGE, handle, format, arguments);
    va_end(arguments);
}

// Message id of the bundle's set 1 (format arguments follow).
const char *Message(int id) { return nlsGetMsg(1, id, approuterMessages[id]); }

// A variable's value as the proxy gives it; empty when it has none.
std::string GetVariable(void *handle, const char *name, bool *present = nullptr) {
    long flags = 0;
    char *value = htgetvar(handle, name, &flags);
    // Tells an unset variable from one set to empty text, since both return an empty string.
    if (present != nullptr) *present = value != nullptr;
    return value != nullptr ? value : "";
}

void SetVariable(void *handle, const char *name, const std::string &value, long mode) {
    htsetvar(handle, name, value.c_str(), &mode);
}

// Only the exact texts "V", "VV" and "MTV" raise the level, to 1, 2 and 3. Anything else, such as
// "VVV" or lower case, gives 0.
int DebugLevelOf(const std::string &trace) {
    if (trace.empty() || trace[0] == 'O') return 0;
    if (trace == "MTV") return 3;
    if (trace == "V") return 1;
    if (trace == "VV") return 2;
    return 0;
}

// The setting is 0 when the configuration does not name a port, and then the default applies.
int LocalPort() {
    int port = getAppRouterLocalQOBPort();
    return port < 1 ? kDefaultLocalPort : port;
}

// The descending search of one table from the longest possible rule. The
// search starts at 127, the longest rule text, so longer URLs still route.
int SearchDescending(int table, NodeFunc *functions, const std::string &url, void *handle, int *rc) {
    // The key only borrows the URL's characters, so it must not outlive the string. The cast is
    // there because the node holds a non-const pointer.
    RuleNode key{nullptr, const_cast<char *>(url.c_str())};
    // A 20-character URL starts at length 20, a 300-character one at 127. An empty URL starts at
    // 0, so the loop does not run and nothing matches.
    int start = url.size() < TWIT_SECONDARY_CHAINS ? static_cast<int>(url.size()) : TWIT_SECONDARY_CHAINS - 1;
    for (int k = start; k >= 1; --k) {
        *rc = 0;
        int found = searchSecondaryChain(table, k, functions, &key, rc);
        // Code 9 does not stop the search: without a hit the next shorter length is tried, and
        // with one the function returns 1 and leaves 9 in rc for the caller to judge. Any other
        // nonzero code ends the search as "no match", also with the code left in rc.
        if (*rc != 0 && *rc != 9) {
            Trace(handle, 1, "AppRouter... searchSecondaryChain returns %d[rc:%d].", found, *rc);
            return 0;
        }
        if (found != 0) return 1;
    }
    *rc = 0;
    return 0;
}

// Only marks the request; the proxy's target is left as it was. The "0" also makes
// approuter_failover ignore the response.
void SendToBackEnd(void *handle) {
    Trace(handle, 1, "AppRouter... Failover this req to backend in approuter_offload.");
    SetVariable(handle, "APPROUTER_OFFLOAD", "0", 1);
}

void Offload(void *handle) {
    SetVariable(handle, "QOB_PRIV_HDRS", "1", 0);
    // The temporary string lives until the call returns, which is long enough because the result
    // is separate heap text, freed below once the variable is set.
    char *endpoint = extractEndpoint(GetVariable(handle, "PATH_TRANSLATED").c_str());
    if (endpoint != nullptr) {
        SetVariable(handle, "PROXY_DRUN_ORIGIN_ENDPOINT", endpoint, 1);
        Trace(handle, 2, "AppRouter... Endpoint is set to [%s].", endpoint);
        free(endpoint);
    } else {
        Trace(handle, 2, "AppRouter... Endpoint is set to NULL.");
    }
    // With no port configured this gives localhost and 9080.
    std::string proxy = "http://localhost:" + std::to_string(LocalPort());
    SetVariable(handle, "USE_PROXY", proxy, 1);
    Trace(handle, 2, "AppRouter... USE_PROXY set [%s] as proxy target in approuter_offload.", proxy.c_str());
    // Set last, so a request counts as offloaded only after its proxy target is in place. If
    // building the target throws, approuter_failover will not blame an application for the
    // response.
    SetVariable(handle, "APPROUTER_OFFLOAD", "1", 1);
}

// Initialisation up to the parse; false ends it (the router stays off).
bool SetUpRules(void *handle) {
    // The steps build on each other, and the first failure is logged with its code and ends the
    // setup.
    int rc = initTWIT(2);
    if (rc != 0) {
        ErrorLog(handle, Message(9), rc);
        return false;
    }
    ctxRuleTable = createTWIT(&rc);
    if (ctxRuleTable < 0) {
        ErrorLog(handle, Message(10), rc);
        return false;
    }
    notRuleTable = createTWIT(&rc);
    if (notRuleTable < 0) {
        ErrorLog(handle, Message(11), rc);
        return false;
    }
    // Has to run before the parse, which returns -8 without the buffer allocated here.
    rc = initAppRouterParser();
    if (rc != 0) {
        ErrorLog(handle, Message(2), rc);
        return false;
    }
    bool present = false;
    std::string path = GetVariable(handle, "RULE_FILE_PATH", &present);
    free(ruleFilePath);
    // A missing or empty variable leaves null, which parseAppRouterConfig replaces with its own
    // default path. The text logged below repeats that path, so the two must be changed together.
    ruleFilePath = present && !path.empty() ? strdup(path.c_str()) : nullptr;
    const char *shown = ruleFilePath != nullptr ? ruleFilePath : "/etc/kovproxy.conf";
    ErrorLog(handle, Message(1), shown);
    rc = parseAppRouterConfig(ruleFilePath);
    // Comes before the check of the result so that the buffer is released after a failed parse
    // too. The parsed settings stay readable, because only the buffer is dropped.
    termAppRouterParser();
    if (rc != 0) {
        ErrorLog(handle, Message(3), shown, rc);
        return false;
    }
    return true;
}

// Without applications there is no timeout thread, but the admin port is started all the same.
bool StartThreads(void *handle) {
    int count = getAppCount();
    ErrorLog(handle, Message(12), count);
    if (count >= 1) {
        int rc = initTimeoutThread(count);
        if (rc != 0) {
            ErrorLog(handle, Message(7), rc);
            return false;
        }
        // Applications whose state is 0 are marked and disabled before the timeout thread exists,
        // so it starts with their marks already set.
        for (int i = 0; i < count; ++i) {
            if (getAppState(i) != 0) continue;
            setTimeoutLeaveOutState(i, 1);
            disablePrimaryChain(ctxRuleTable, i);
        }
        int interval = getAppRouterRetryInt();
        ErrorLog(handle, Message(6), interval);
        rc = pthread_create(&timeoutThread, nullptr, startARTimeoutThread,
                            reinterpret_cast<void *>(static_cast<intptr_t>(interval < 1 ? 0 : interval)));
        if (rc != 0) {
            ErrorLog(handle, Message(8), rc);
            return false;
        }
        // Nothing joins this thread, so it is detached and its resources are released when it
        // ends.
        pthread_detach(timeoutThread);
    }
    // The switches must be reset before the listener starts; afterwards, a command that had just
    // arrived could be overwritten.
    initPrefilterState();
    initOffloadState();
    int port = getAppRouterAdminPort();
    ErrorLog(handle, Message(4), port);
    // A port below 1 is passed as 0, which the listener turns into 6060.
    int rc = pthread_create(&adminThread, nullptr, startARListenerThread,
                            reinterpret_cast<void *>(static_cast<intptr_t>(port < 1 ? 0 : port)));
    if (rc != 0) {
        ErrorLog(handle, Message(5), rc);
        return false;
    }
    pthread_detach(adminThread);
    return true;
}

}  // namespace

extern "C" {

// Reports 200 even if the setup fails. The failure shows in the log and in initialised staying
// false, and requests then take the proxy's normal path.
void approuter_init(void *handle, long *, long *, long *rc) {
    *rc = 200;
    try {
        bool present = false;
        std::string trace = GetVariable(handle, "TRACE", &present);
        // Level 0 passes whatever the current level is, so this line appears before the new level
        // takes effect.
        if (present) Trace(handle, 0, "AppRouter... ZAL TRACE LEVEL is [%s].", trace.c_str());
        approuterDebugLevel = present ? DebugLevelOf(trace) : 0;
        Trace(handle, 0, "AppRouter... DEBUG LEVEL is [%d].", approuterDebugLevel);
        Trace(handle, 1, "AppRouter... approuter_init() is being called.");
        // Not fatal, because Message hands over a built-in text as the default for each lookup.
        if (nlsLoadRes() != 0) ErrorLog(handle, "AppRouter... Can not load NLS resource.");
        if (!SetUpRules(handle)) return;
        initialised = StartThreads(handle);
    } catch (...) {
        initialised = false;
    }
}

// The early returns set no variable. approuter_failover then finds no APPROUTER_OFFLOAD, reads it
// as 0 and does nothing.
void approuter_offload(void *handle, long *rc) {
    *rc = 0;
    try {
        Trace(handle, 1, "AppRouter... approuter_offload() is being called.");
        if (!initialised) {
            Trace(handle, 1, "AppRouter... approuter is not initialized.");
            return;
        }
        std::string access = GetVariable(handle, "PROXY_ACCESS");
        Trace(handle, 2, "AppRouter... PROXY_ACCESS is [%s].", access.c_str());
        if (access == "NO") {
            Trace(handle, 1, "AppRouter... request for local service, no offload.");
            return;
        }
        // Opcodes 4 and 5 of the admin port flip this switch, so offloading can be stopped without
        // a restart.
        if (checkOffloadState() == 0) {
            Trace(handle, 1, "AppRouter... offload is off, failover req in approuter_offload.");
            return;
        }
        if (getAppCount() < 1) {
            Trace(handle, 1, "AppRouter... no app registerd, failover req in approuter_offload.");
            return;
        }
        // Saves fetching these variables for every request when the lines would not be printed.
        if (approuterDebugLevel >= 3) {
            Trace(handle, 3, "AppRouter... ********approuter_offload***********");
            Trace(handle, 3, "AppRouter... hostname/SERVER_NAME %s.", GetVariable(handle, "SERVER_NAME").c_str());
            Trace(handle, 3, "AppRouter... port/SERVE_PORT %d.", atoi(GetVariable(handle, "SERVER_PORT").c_str()));
            Trace(handle, 3, "AppRouter... PATH_TRANSLATED %s.", GetVariable(handle, "PATH_TRANSLATED").c_str());
            Trace(handle, 3, "AppRouter... PATH %s.", GetVariable(handle, "PATH").c_str());
            Trace(handle, 3, "AppRouter... uri/ORIGINAL_URL %s.\n", GetVariable(handle, "ORIGINAL_URL").c_str());
        }
        std::string url = GetVariable(handle, "ORIGINAL_URL");
        int length = static_cast<int>(url.size());
        int search_rc = 0;
        Trace(handle, 2, "AppRouter... try to match [%s][len:%d] with NonQuendilableURI rules.\n.", url.c_str(), length);
        // Exclusions come first so that an excluded URL goes to the back end even if it lies under
        // an application's context root. A search that fails counts as no match, and the
        // context-root rules are then tried.
        if (SearchDescending(notRuleTable, &NotNodeFunc, url, handle, &search_rc) != 0) {
            Trace(handle, 1, "AppRouter... find match in NonQuendilableURI Rules in approuter_offload.");
            SendToBackEnd(handle);
            return;
        }
        Trace(handle, 2, "AppRouter... try to match [%s][len:%d] with context-root rules.\n.", url.c_str(), length);
        // Stricter than the exclusion search: a hit that comes with code 9 does not count here,
        // and the request goes to the back end.
        if (SearchDescending(ctxRuleTable, &CtxNodeFunc, url, handle, &search_rc) != 0 && search_rc == 0) {
            Trace(handle, 1, "AppRouter... find a match in Ctx-root Rules in approuter_offload.");
            Offload(handle);
            return;
        }
        Trace(handle, 1, "AppRouter... find no match in Ctx-root Rules in approuter_offload.");
        SendToBackEnd(handle);
    } catch (...) {
    }
}

void approuter_failover(void *handle, long *rc) {
    *rc = 0;
    try {
        Trace(handle, 1, "AppRouter... approuter_failover() is being called.");
        if (getAppCount() < 1) {
            Trace(handle, 1, "AppRouter... no app registerd, no failover needed.");
            return;
        }
        bool present = false;
        std::string status_text = GetVariable(handle, "HTTP_STATUS", &present);
        if (!present) {
            Trace(handle, 1, "AppRouter... can not read HTTP_STATUS, do nothing.");
            return;
        }
        int status = atoi(status_text.c_str());
        Trace(handle, 2, "AppRouter... HTTP return code [%d].", status);
        int offloaded = atoi(GetVariable(handle, "APPROUTER_OFFLOAD").c_str());
        Trace(handle, 2, "AppRouter... APP_ROUTER_OFFLOAD_VAR = [%d].", offloaded);
        // Only a request this router offloaded can speak against an application: "1" with status
        // 503 goes on, "1" with 302 stops here, and so does any status after "0".
        if (offloaded == 0 || status < 400) return;
        Trace(handle, 3, "AppRouter... response_headers %s.", GetVariable(handle, "CLIENT_RESPONSE_HEADERS").c_str());
        std::string url = GetVariable(handle, "ORIGINAL_URL", &present);
        if (!present) {
            Trace(handle, 1, "AppRouter... can not read ORIGINAL_URL, do nothing.");
            return;
        }
        Trace(handle, 2, "AppRouter... try to failover this req [%s][len:%d].\n.", url.c_str(), (int)url.size());
        RuleNode key{nullptr, const_cast<char *>(url.c_str())};
        int index = -1;
        int start = url.size() < TWIT_SECONDARY_CHAINS ? static_cast<int>(url.size()) : TWIT_SECONDARY_CHAINS - 1;
        // Searches again, because the offload step did not record which application matched.
        // Lengths are tried from the longest down and the first slot found wins, so the
        // application with the longest matching rule is held responsible. Unlike SearchDescending,
        // any nonzero code gives up.
        for (int k = start; k >= 1 && index < 0; --k) {
            int find_rc = 0;
            int found = findPrimaryIndex(ctxRuleTable, k, &CtxNodeFunc, &key, &find_rc);
            if (find_rc != 0) {
                Trace(handle, 1, "AppRouter... findPrimaryIndex returns %d[rc:%d].", found, find_rc);
                return;
            }
            if (found >= 0) index = found;
        }
        if (index < 0) return;
        Trace(handle, 1, "AppRouter... should try to disable application [slot: %d].", index);
        int codes = getAppFailoverCodeCount(index);
        // An application without a code list is disabled by every status from 400 up. One that
        // lists 500 and 503 stays enabled after a 404.
        bool disable = codes <= 0;
        for (int j = 0; j < codes && !disable; ++j) {
            if (getAppFailoverCode(index, j) != status) continue;
            Trace(handle, 1, "AppRouter... for application %d found match [status:%d].", index, status);
            disable = true;
        }
        if (!disable) return;
        // The chain is disabled before the timeout thread is told, so whatever that thread does
        // about the slot comes after the disabling and is not undone by it.
        disablePrimaryChain(ctxRuleTable, index);
        notifyTimeoutThread(index);
    } catch (...) {
    }
}

void approuter_local(void *handle, long *rc) {
    *rc = 200;
    try {
        Trace(handle, 1, "AppRouter... approuter_local() is being called.");
        SetVariable(handle, "QOB_PRIV_HDRS", "1", 0);
        // Never the client's Host header: that would steer an unchecked forward anywhere.
        bool present = false;
        std::string host = GetVariable(handle, "SERVER_ADDR", &present);
        // Covers both an unset and an empty SERVER_ADDR. With no local port configured either, the
        // request "/shop/a" goes to localhost:9080/shop/a.
        if (host.empty()) host = "localhost";
        std::string endpoint = "http://" + host + ":" + std::to_string(LocalPort());
        Trace(handle, 2, "AppRouter... approuter_local uses endpoint [%s].", endpoint.c_str());
        std::string url = endpoint + GetVariable(handle, "ORIGINAL_URL");
        Trace(handle, 1, "AppRouter... apporuter_local use uri [%s].", url.c_str());
        // The forwarding call takes its lengths by address, so they need variables; the request
        // goes out without a body.
        unsigned long url_length = url.size();
        unsigned long body_length = 0;
        long forward_rc = 0;
        HTNOAUPXY(handle, url.c_str(), &url_length, nullptr, &body_length, &forward_rc);
    } catch (...) {
        *rc = 500;
    }
}

// Only reports success. The helper threads are detached and are not stopped here.
void approuter_term(void *, long *rc) { *rc = 200; }

}  // extern "C"
