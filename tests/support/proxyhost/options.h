#pragma once
// The proxy host's command line. Options only ever get added: the plug-in
// library's host extends this same program.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace proxyhost {

struct Options {
    std::string listen_address = "127.0.0.1";
    int listen_port = 0;
    int threads = 4;
    int poll_threads = 2;
    int keepalive_seconds = 15;
    int head_timeout_seconds = 30;  // for a client's whole request head (head_deadline.h)
    std::string socks_conf;
    bool parse = false;
    std::vector<std::pair<std::string, std::string>> add_headers;
    std::vector<std::pair<std::string, std::string>> cookie_domains;
    std::string junction;
    std::vector<std::string> junction_cookies;
    std::string alternates;
    bool cache_write = false;
    bool paranoia = false;
    std::string user;
    std::string group;
    std::string trace_file;
    std::vector<std::string> trace_modules;
    int trace_level = 0;
    std::string error_log;
    std::string access_log;
    // The plug-in library and its plug-ins.
    std::string library;
    std::vector<std::string> steps;           // 'STEP -> PATH:FUNCTION [INIT STRING]'
    std::vector<std::string> datafilters;     // 'PATH:OPEN,WRITE,CLOSE [INIT]'
    std::vector<std::string> transmogrifiers; // 'NAME -> PATH:OPEN,WRITE,CLOSE,ERROR'
    std::vector<std::pair<std::string, std::string>> reverse;  // origin-form prefix -> URL
    std::vector<std::string> deny;            // URL prefixes the access rules refuse
    std::string event_log;
    std::string rule_file;
    long body_limit = 100L * 1024 * 1024;
    bool qos_control = false;
    bool body_limit_given = false;
    // The forwarder.
    bool pooling = false;
    int pool_max = 10;
    int pool_idle = 5;
    int pool_collect = 120;
    bool persist_mapping = false;
    bool connection_management = false;  // split http loads, answered when the origin is readable
    bool reverse_proxy = false;
    std::string timing_header;
    std::string proxy_default;
    std::vector<std::string> proxy_chains;  // 'URL DOMAINS'
    std::string no_proxy;
    std::string round_robin;
    std::string fallback_proxy;
    std::string ssl_keyring;
    std::string ssl_stash;
    // Local files.
    std::vector<std::string> file_roots;
    std::string lib_conf;
    std::string document_root;  // the host's own pages (own_pages.h)
    // The FTP gateway (ftp_requests.cpp).
    std::vector<std::string> methods;  // "+PUT", "-DELETE" ...
    int ftp_timeout = 0;               // hundredths of a second; 0: the library's
    // The SSL listener, its tables and the toolkit's other settings (ssl_options.cpp).
    std::string ssl_listen_address;
    int ssl_listen_port = -1;                // none
    std::vector<std::string> ssl_certs;      // 'HOST LABEL MODE [EXPR]'
    std::vector<std::string> ssl_crls;       // 'SERVER PORT USER PASSWORD'
    std::string ssl_webmaster;
    std::string ssl_v3_specs;                // the toolkit's two-digit cipher codes
    bool ssl_origin_verify = true;
    std::string pkcs11_stash;
};

// An SSL option: nullopt when name is none, else "" or why its value is refused.
std::optional<std::string> ParseSslOption(const std::string &name, const std::string &text, Options &options);

struct ParseResult {
    std::optional<Options> options;
    std::string error;  // set when options is empty
};

ParseResult ParseOptions(int argc, char **argv);
extern const char kUsage[];

}  // namespace proxyhost
