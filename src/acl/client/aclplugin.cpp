// aclplugin.so: the proxy's entry points for authentication and authorisation
// through the access-control daemon.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "acl/client/acld_exchange.h"
#include "acl/client/daemon_control.h"
#include "acl/client/plugin_variables.h"
#include "acl/client/timeout_table.h"
#include "acl/config.h"
#include "acl/messages.h"
#include "acl/pac_utils.h"
#include "acl/text_utils.h"

namespace acl {
namespace {

inline constexpr const char* kZalHome = "/opt/kov/quendil/lr";
inline constexpr std::size_t kVariableBuffer = 127;

// What the entry points share. No lock guards it: paczal_auth_init fills it in and requests read
// it, so the init call must have ended before requests come. A null pool means that init has not
// got as far as building one.
struct PluginState {
    char home[256] = {};
    std::string conf_path;
    std::string log_directory;
    std::string data_directory;
    std::string creds_directory;
    std::string binding_file;
    int socket_timeout = kDefaultSocketTimeoutSeconds;
    PacZalPool* pool = nullptr;  // lives as long as the process: the threads hold it
    bool threads_started = false;
};
PluginState& plugin() {
    // Allocated once and never deleted, so it outlasts static destruction at exit.
    static PluginState* state = new PluginState;
    return *state;
}

// Unset, unparsable or outside 0 to 86400 gives the default: "86400" is taken, "86401" is not, and
// 0 is accepted.
int socket_timeout_from_environment() {
    const char* text = std::getenv("PACZAL_SOCKET_TIMEOUT");
    if (text == nullptr) return kDefaultSocketTimeoutSeconds;
    const auto value = parse_decimal(text);
    return value && *value >= 0 && *value <= 86400 ? static_cast<int>(*value) : kDefaultSocketTimeoutSeconds;
}

// Both init and an early shutdown use this; binding_file builds on data_directory, which must be
// set first.
void fill_paths(PluginState& s) {
    std::snprintf(s.home, sizeof s.home, "%.192s", kZalHome);
    s.conf_path = pac_construct_fullpath(kPluginConfigDirectory, {}, "paccp.conf");
    s.log_directory = pac_construct_fullpath(s.home, {"server_root"}, "logs");
    s.data_directory = pac_construct_fullpath(s.home, {"server_root", "pac"}, "data");
    s.creds_directory = pac_construct_fullpath(s.home, {"server_root", "pac"}, "creds");
    s.binding_file = pac_construct_fullpath(s.data_directory, {}, "bindingFile");
}

void start_threads(PluginState& s) {
    // Done on every init, ahead of the guard, while the two detached threads are started once. The
    // pool must be set by now, as the sleeper thread uses it at once.
    paczal_timeout_init(s.socket_timeout);
    if (s.threads_started) return;
    s.threads_started = true;
    std::thread(paczal_timeout_thread).detach();
    std::thread(paczal_sleeper_thread, s.pool).detach();
}

void read_qos_control(void* handle, PacConf& conf) {
    std::string value;
    const long rc = paczal_extract(handle, "QOS_CONTROL", kVariableBuffer, value);
    if (rc != 0) pac_msg(1, 81, static_cast<int>(rc));
    if (!value.empty()) pac_msg(6, 33, value.c_str());
    // Just these two spellings switch it on: "Yes" or "1" gives 0.
    conf.qos = value == "YES" || value == "yes" ? 1 : 0;
}

long refusal_for(const std::string& url) {
    const std::string bare = pac_strip_leading_blank(url);
    return bare.rfind('/', 0) == 0 || bare.rfind("file:", 0) == 0 ? 401 : 407;
}

long authorise(void* handle) {
    PluginState& s = plugin();
    std::string url;
    const long url_rc = pac_extract_url(handle, url);
    if (url_rc != 0) return url_rc;
    std::string user, password, address, host;
    struct Wanted {
        const char* name;
        std::string* value;
        int message;
    };
    const Wanted wanted[] = {{"REMOTE_USER", &user, 32}, {"PASSWORD", &password, 33}, {"REMOTE_ADDR", &address, 34}};
    for (const Wanted& w : wanted) {
        const long rc = paczal_extract(handle, w.name, kVariableBuffer, *w.value);
        if (rc != 0) {
            pac_msg(1, w.message, static_cast<int>(rc));
            return refusal_for(url);
        }
    }
    // The host name is extracted only when the configuration asks for the check; otherwise it
    // travels empty.
    if (s.pool != nullptr && s.pool->conf.hostname_check != 0) {
        const long rc = paczal_extract(handle, "REMOTE_HOST", kVariableBuffer, host);
        if (rc != 0) {
            pac_msg(1, 35, static_cast<int>(rc));
            return refusal_for(url);
        }
    }
    pac_msg(4, 26, user.c_str(), "xxxx", address.c_str(), host.c_str(), url.c_str());
    if (s.pool == nullptr) return refusal_for(url);
    AuthRequest request;
    request.detail_level = pac_get_debug_level();
    request.user = user;
    request.password = password;
    request.ip_address = address;
    request.host_name = host;
    request.qos = s.pool->conf.qos;
    request.url = url;
    const AuthExchange exchange = paczal_send_to_acld(*s.pool, request);
    std::fill(request.password.begin(), request.password.end(), '\0');
    std::fill(password.begin(), password.end(), '\0');
    pac_msg(4, 27, exchange.reply.general_status);
    // Both tests count: after a failed exchange the reply may be unfilled or belong to another
    // request.
    if (exchange.ok && exchange.reply.general_status == 1) return 200;
    return refusal_for(url);
}

// Runs an entry point's body and turns an exception into the given failure code, since none may
// pass through the C interface into the proxy. With a null rc the body does not run at all.
template <typename Body>
void guarded(long* rc, long failure, Body body) {
    if (rc == nullptr) return;
    try {
        *rc = body();
    } catch (...) {
        *rc = failure;
    }
}

}  // namespace
}  // namespace acl

using namespace acl;

extern "C" {

void paczal_auth_init(void* handle, long* /*major*/, long* /*minor*/, long* rc) {
    guarded(rc, 500, [&]() -> long {
        if (std::getenv("PAC_DEBUG") != nullptr) pac_thread_delay(30);
        PluginState& s = plugin();
        s.socket_timeout = socket_timeout_from_environment();
        fill_paths(s);
        pac_msg_init(nullptr, s.log_directory, "Client", 0);
        PacConf conf;
        if (paczal_read_conf_file(conf, s.conf_path) != 0) {
            pac_msg(1, 41, s.conf_path.c_str());
            return 500;
        }
        // The earlier daemon's binding file goes too; left behind, its COMPLETE: line would be
        // read as the new daemon's success.
        kill_acld(s.binding_file);
        pac_thread_delay(2);
        int code = 0;
        const int result = start_acld(kAcldProgram, s.home, kPluginConfigDirectory, s.binding_file, code);
        // A failed start does not stop here: upkeep goes on trying to connect the slots. A second
        // init keeps the first pool, because the running sleeper thread holds it.
        if (s.pool == nullptr) s.pool = paczal_make_pool(conf).release();
        start_threads(s);
        pac_thread_delay(1);
        read_qos_control(handle, s.pool->conf);
        return result;
    });
}

void paczal_auth_policy(void* handle, long* rc) {
    guarded(rc, 407, [&]() -> long {
        const long result = authorise(handle);
        pac_msg(6, 2, static_cast<int>(result));
        return result;
    });
}

// The request passes without asking the daemon as long as its URL can be read; the answer is 7
// otherwise.
void paczal_no_auth_policy(void* handle, long* rc) {
    guarded(rc, 7, [&]() -> long {
        std::string url;
        if (pac_extract_url(handle, url) != 0) return 7;
        pac_msg(6, 27, url.c_str());
        return 200;
    });
}

void paczal_check_memleaks(void* /*handle*/, long* rc) {
    if (rc != nullptr) *rc = 200;
}

void paczal_check_memleaks2(void* handle, long* rc) {
    guarded(rc, 407, [&]() -> long {
        std::string url;
        const long extracted = paczal_extract(handle, "ORIGINAL_URL", 4095, url);
        if (extracted != 0) {
            pac_msg(1, 76, static_cast<int>(extracted));
            return 407;
        }
        pac_msg(6, 27, url.c_str());
        return 200;
    });
}

void paczal_check_memleaks3(void* handle, long* rc) { paczal_no_auth_policy(handle, rc); }

void paczal_shutdown(void* /*handle*/, long* rc) {
    guarded(rc, -1, [&]() -> long {
        pac_msg(6, 35);
        PluginState& s = plugin();
        // The paths are empty when init has not run in this process; the binding file left by
        // another process can still be found.
        if (s.binding_file.empty()) fill_paths(s);
        // Also 0 when there was no pid to signal. The pool and the threads are left as they are.
        return kill_acld(s.binding_file) == 0 ? 0 : -1;
    });
}

}  // extern "C"
