#pragma once
// CAConfig: the agent's settings, read from the proxy's kovproxy.conf and the
// files it names, plus the "when" values, the time specifier and the agent's
// error log. One global instance, `ac`, filled at start-up and read by every
// thread afterwards.

#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "library/core/ht_defs.h"

struct HTPattern;
class CAQueue;
class CAURL;

enum _when { NEVER = 0, ALWAYS = 1, ADMIN_ONLY = 2, TOPN_ONLY = 3 };
enum _source { SOURCE_CONFIG = 0, SOURCE_HITLIST = 1 };

_when CAParseWhen(const char *text);
const char *CAWhenString(int when);
bool CAMatchWhen(int when, int source);
// The time specifier ("90", "2 hours, 30 minutes", "1:30"); unit is the
// number of seconds of a bare number. True when valid.
bool parse_time(const char *text, int unit, int *result);

// Opens a file for writing that the agent makes (trace log, error log, page,
// mirror files) without following a symbolic link at its place; null with the
// refusal traced.
std::FILE *CAOpenForWriting(const char *path, const char *mode);

// Calls handle(count, arguments, raw value) for each directive line of the
// file outside blocks ("name ... {" to "}"); false when it cannot be opened.
bool CAForEachDirective(const char *path, const std::function<void(int, char **, const char *)> &handle);

struct CAHostLimit {
    HTPattern *pattern;  // null: every host
    std::string text;
    int limit;
};

struct CAPatternEntry {
    HTPattern *pattern;
    std::string text;
};

class CAConfig {
public:
    CAConfig();
    ~CAConfig();
    CAConfig(const CAConfig &) = delete;
    CAConfig &operator=(const CAConfig &) = delete;

    // Back to the defaults (the tests reuse the global instance).
    void reset();

    bool load(CAQueue *queue, const char *path);
    // Adds a configuration file; null adds "/etc/kovproxy.conf". False when
    // the default name cannot be had.
    bool DetermineFilename(const char *path);
    bool loadAgentConfig(CAQueue *queue, const char *path);
    // One line of a configuration file, outside any block.
    void applyDirective(CAQueue *queue, const char *line);
    void debugModule(const char *name);
    // The server root names the hit list and the report page, and opens the
    // page's summary file.
    void openServerRoot(const char *root);

    bool ignoreURL(CAURL *url);
    bool onlyCheck(CAURL *url);
    static bool queryURL(CAURL *url);
    bool cacheThisQuery(CAURL *url);
    int getMaxHits(const char *host, HTThdGlobals *record);

    bool loadURLsInHitsFile(CAQueue *queue);
    bool loadURLsInConfigFile(CAQueue *queue, const char *path);
    void reloadURLs(CAQueue *queue);
    void queueConfiguredURL(CAQueue *queue, const char *value);

    // Writes message `number` of the proxy's catalogue to the error log.
    void errorLog(int number, const char *default_text, const char *argument = nullptr);
    // Moves the summary file over the page (at program end).
    void finishSummary();

    bool mirroring() const { return mirror_on && !mirror_root.empty(); }

    int repeat = 1;
    int requests_per_second = 0;
    int max_connections = 0;
    std::string http_version = "HTTP/1.0";
    std::FILE *trace = nullptr;
    std::FILE *summary = nullptr;
    std::string summary_path;  // the page; the summary file is this + ".tmp"
    std::FILE *error_log = nullptr;
    int top_n = 0;
    std::vector<CAPatternEntry> ignore_patterns;
    std::vector<CAPatternEntry> only_patterns;
    std::vector<CAHostLimit> host_limits;
    int debug_geturl = 0;
    int debug_parseurl = 0;
    bool load_inline_images = true;
    int delve_into = ALWAYS;
    int delve_depth = 0;
    bool delve_across_hosts = false;
    int num_clients = 4;
    int delay_ms = 0;
    int max_queue_depth = INT_MAX;
    int max_urls = INT_MAX;
    int max_runtime = 0;
    int urls_at_load = 0;
    int configured_urls = 0;
    std::string mirror_root;
    bool mirror_on = false;
    bool stress_mode = false;
    bool transparent_proxy = false;
    bool cache_all_queries = false;
    std::vector<CAPatternEntry> query_patterns;
    bool connect_to_host = false;
    std::vector<std::string> config_files;
    std::string proxy_name;
    std::string error_log_path;
    int caching = NEVER;
    std::string host_name;
    int port = 80;
    int persist_timeout = 240;
    int read_timeout = 4;

private:
    // Closes the error log and the trace file and drops the patterns; the
    // summary is left to the caller, which either finishes or discards it.
    void closeLogs();
    void freePatterns();
};

extern CAConfig ac;
// The hit list, the page and the service prefix of the configuration.
extern std::string g_ca_hits_filename;
extern std::string g_catrace_filename;
extern std::string g_ca_service_prefix;
// The locale text of the report path ("en_US" when there is no default).
extern char prewarm_LocaleString[128];
