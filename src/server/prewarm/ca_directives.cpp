// The agent's directives: the parse of a line, and a table from each name to
// what it sets. The directives that open files (trace, error log, server root)
// are rows of their own, so a parse never opens anything.

#include "ca_directives.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "ca_config.h"
#include "ca_queue.h"
#include "ca_trace.h"
#include "library/dns/inet.h"
#include "library/rules/pattern.h"
#include "library/text/strings.h"

namespace {

// The word test gets a writable copy through copy.data(), since the directive's text is const. A
// null pointer is taken as an empty string.
bool yes_word(const char *text) {
    std::string copy = text != nullptr ? text : "";
    return positive(copy.data()) != 0;
}

// Asked apart from yes_word because a word can be neither: delay() then reads it as a number.
bool no_word(const char *text) {
    std::string copy = text != nullptr ? text : "";
    return negative(copy.data()) != 0;
}

bool equals_ignoring_case(const char *a, const char *b) { return strcasecomp(a, b) == 0; }

// The limit of 100 is written into this text as well as into num_clients(), so the two must change
// together.
const char *const kClientsDowngraded = "NumClients too large.  Downgraded number of cache refresh clients to 100.\n";

using Handler = void (*)(CAConfig &, CAQueue *, const CADirective &);

// The new file is opened before the old one is given up, so a path that cannot be opened leaves
// the current trace running.
void open_trace_log(CAConfig &config, CAQueue *, const CADirective &line) {
    std::FILE *file = CAOpenForWriting(line.value(), "w");
    if (file == nullptr) return;
    // A stderr trace is left open because it belongs to the process. For a real file, the stream
    // is detached before fclose so that no trace call writes to a closed FILE.
    if (config.trace != nullptr && config.trace != stderr) {
        CASetTraceStream(nullptr);
        std::fclose(config.trace);
    }
    config.trace = file;
    CASetTraceStream(config.trace);
    CATrace("Trace file.. opened.\n");
}

// The agent's error log goes beside the proxy's, under a name of its own.
void open_error_log(CAConfig &config, CAQueue *, const CADirective &line) {
    const std::string path = line.value();
    // Only the directory part of the value is used: "/logs/errors" gives "/logs/" and so
    // "/logs/cacheAgent-errors". A value without a slash changes nothing.
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        CATrace("Could not determine the directory for the error log.\n");
        return;
    }
    const std::string log = path.substr(0, slash + 1) + "cacheAgent-errors";
    std::FILE *file = CAOpenForWriting(log.c_str(), "w");
    if (file == nullptr) {
        CATrace("CacheErrorLog.... \"%s\" could not be opened.\n", log.c_str());
        return;
    }
    // The old log is closed only once the new one is open, so the early returns above leave
    // error_log and error_log_path as they were.
    if (config.error_log != nullptr) std::fclose(config.error_log);
    config.error_log = file;
    config.error_log_path = log;
    CATrace("CacheErrorLog... \"%s\" opened.\n", log.c_str());
}

void open_server_root(CAConfig &config, CAQueue *, const CADirective &line) { config.openServerRoot(line.value()); }

// Lines add up: patterns from several directives collect in query_patterns until one line asks for
// all queries, after which further lines are skipped at once.
void cache_queries(CAConfig &config, CAQueue *, const CADirective &line) {
    if (config.cache_all_queries) return;
    const std::string word = CAStandardized(line.value());
    if (!yes_word(word.c_str()) && word != "public") {
        CATrace("Cache Agent ignoring CacheQueries directive with %s.\n", line.value());
        return;
    }
    // Two words are the name and the value with no pattern behind them, which means every query.
    if (line.count() == 2) {
        config.cache_all_queries = true;
        CATrace("Will cache all queries.\n");
        return;
    }
    for (int i = 2; i < line.count(); ++i) {
        const std::string &pattern = line.words[i];
        // A "*" among the patterns turns on caching of all queries, but the loop goes on, so
        // patterns after it on the same line are still stored.
        if (pattern == "*") {
            config.cache_all_queries = true;
            CATrace("Will cache all queries.\n");
            continue;
        }
        config.query_patterns.push_back({HTPattern_new(pattern.c_str()), pattern});
        CATrace("Will cache queries for URLs matching \"%s\".\n", pattern.c_str());
    }
}

void max_runtime(CAConfig &config, CAQueue *, const CADirective &line) {
    // The raw value, so that an unquoted "2 hours, 30 minutes" reads whole;
    // the quotes that group it are not part of it.
    std::string spec = line.raw;
    // Every quote is removed, wherever it stands, so the quoted and the unquoted spelling reach
    // parse_time as the same text.
    std::erase(spec, '"');
    int seconds = 0;
    // The result goes to a local first, so an invalid time leaves the earlier max_runtime in
    // force.
    if (!parse_time(spec.c_str(), 1, &seconds)) {
        CATrace("LoadConfig.. invalid maxruntime: %s.\n", line.raw.c_str());
        return;
    }
    config.max_runtime = seconds;
    if (seconds == 0)
        CATrace("LoadConfig.. got maxruntime of zero, we'll run as long as it takes\n");
    else
        CATrace("LoadConfig.. got maxruntime of %d\n", seconds);
}

// The number comes first and the hosts after it: "MaxHostUrls 50 a.com b.com" appends two limits
// of 50 in the order written, while "MaxHostUrls 50" appends one entry with a null pattern that
// stands for all other hosts. Code that walks host_limits must expect that null.
void max_host_urls(CAConfig &config, CAQueue *, const CADirective &line) {
    const int number = line.number();
    if (line.count() == 2) {
        config.host_limits.push_back({nullptr, "", number});
        CATrace("LoadConfig.. we will make no more than %d requests to all other hosts.\n", number);
        return;
    }
    for (int i = 2; i < line.count(); ++i) {
        const std::string &hosts = line.words[i];
        config.host_limits.push_back({HTPattern_new(hosts.c_str()), hosts, number});
        CATrace("LoadConfig.. we will make no more than %d requests to hosts matching \"%s\".\n", number, hosts.c_str());
    }
}

void num_clients(CAConfig &config, CAQueue *, const CADirective &line) {
    config.num_clients = line.number();
    // Exactly 100 passes unchanged; 150 is traced as asked for, reported in the error log and then
    // cut to 100. The trace has to come before the assignment to show the requested number.
    if (config.num_clients > 100) {
        CATrace("Clients..... got %d, downgrading to 100.\n", config.num_clients);
        config.errorLog(932, kClientsDowngraded);
        config.num_clients = 100;
    }
    CATrace("Clients..... %d.\n", config.num_clients);
}

void delay(CAConfig &config, CAQueue *, const CADirective &line) {
    // The words are tested before the number because atoi reads both "yes" and "no" as 0. So "yes"
    // gives 10000 ms, "no" gives 0 and "250" gives 250 ms.
    config.delay_ms = yes_word(line.value()) ? 10000 : no_word(line.value()) ? 0 : line.number();
    CATrace("Delay....... %dms between requests.\n", config.delay_ms);
}

// The stored root ends in "/" because CAMirrorPath appends the host straight to it: "D:\mirror"
// becomes "D:/mirror/".
void mirror_root(CAConfig &config, CAQueue *, const CADirective &line) {
    std::string root = line.value();
    std::replace(root.begin(), root.end(), '\\', '/');
    // empty() is tested first, since back() on an empty string is undefined.
    if (root.empty() || root.back() != '/') root += '/';
    config.mirror_root = root;
    CATrace("SLR......... \"%s\".\n", root.c_str());
}

// Names are compared as exact text and kept in the order first seen, so files that name each other
// add each name once.
void config_file(CAConfig &config, CAQueue *, const CADirective &line) {
    const std::string file = line.value();
    if (std::find(config.config_files.begin(), config.config_files.end(), file) != config.config_files.end()) return;
    config.config_files.push_back(file);
    CATrace("Added....... config file \"%s\".\n", file.c_str());
}

// The value only decides whether the notice is traced; the stored version is "HTTP/1.0" in either
// case.
void http_version(CAConfig &config, CAQueue *, const CADirective &line) {
    if (std::strcmp(line.value(), "1.0") != 0)
        CATrace("httpVer..... HTTP/%s is not fully supported, using 1.0\n", line.value());
    config.http_version = "HTTP/1.0";
    CATrace("httpVer..... %s.\n", config.http_version.c_str());
}

// Here words[1] is the URL template and words[2] the handler it maps to. Lines for another
// handler, or without one, are passed over without a trace. The result goes to a global, not to
// the config.
void service(CAConfig &, CAQueue *, const CADirective &line) {
    if (line.count() < 3 || !equals_ignoring_case(line.words[2].c_str(), "internal:cacheagentservice")) return;
    const std::string templ = line.value();
    g_ca_service_prefix = templ.substr(0, templ.find('*'));
}

// The keys must be in the form CAStandardized produces, because handler_for compares them exactly:
// a key spelled "num-clients" could not match. The first matching row wins. Every handler has the
// same signature, though loadurl is the one row that uses the queue.
const std::pair<std::string_view, Handler> kDirectives[] = {
    {"catracelog", open_trace_log},
    {"errorlog", open_error_log},
    {"serverroot", open_server_root},
    {"caching",
     [](CAConfig &c, CAQueue *, const CADirective &line) {
         c.caching = CAParseWhen(line.value());
         CATrace("Caching..... is %sspecified.\n", c.caching == NEVER ? "NOT " : "");
     }},
    {"loadtopcached",
     [](CAConfig &c, CAQueue *, const CADirective &line) {
         c.top_n = line.number();
         CATrace("Will load top %d cached URLs.\n", c.top_n);
     }},
    {"cachequeries", cache_queries},
    {"loadurl", [](CAConfig &c, CAQueue *queue, const CADirective &line) { c.queueConfiguredURL(queue, line.value()); }},
    {"ignoreurl",
     [](CAConfig &c, CAQueue *, const CADirective &line) {
         c.ignore_patterns.push_back({HTPattern_new(line.value()), line.value()});
         CATrace("Ignoring.... URLs matching \"%s\".\n", line.value());
     }},
    {"onlyurl",
     [](CAConfig &c, CAQueue *, const CADirective &line) {
         c.only_patterns.push_back({HTPattern_new(line.value()), line.value()});
         CATrace("Only........ requesting URLs matching \"%s\".\n", line.value());
     }},
    {"loadinlineimages",
     [](CAConfig &c, CAQueue *, const CADirective &line) {
         c.load_inline_images = yes_word(line.value());
         CATrace("Inline...... images will %sbe loaded.\n", c.load_inline_images ? "" : "NOT ");
     }},
    {"delveinto",
     [](CAConfig &c, CAQueue *, const CADirective &line) {
         c.delve_into = CAParseWhen(line.value());
         CATrace("Delving..... into linked documents %s.\n", CAWhenString(c.delve_into));
     }},
    {"delvedepth",
     [](CAConfig &c, CAQueue *, const CADirective &line) {
         c.delve_depth = line.number();
         CATrace("Delving..... max depth is %d.\n", c.delve_depth);
     }},
    {"persisttimeout",
     [](CAConfig &c, CAQueue *, const CADirective &line) {
         c.persist_timeout = line.number();
         CATrace("PersistTimeout... is %d.\n", c.persist_timeout);
     }},
    {"readtimeout",
     [](CAConfig &c, CAQueue *, const CADirective &line) {
         c.read_timeout = line.number();
         CATrace("ReadTimeout... is %d.\n", c.read_timeout);
     }},
    {"delveacrosshosts",
     [](CAConfig &c, CAQueue *, const CADirective &line) {
         c.delve_across_hosts = yes_word(line.value());
         CATrace("Delving..... will %scross hosts.\n", c.delve_across_hosts ? "" : "NOT ");
     }},
    {"numclients", num_clients},
    {"delay", delay},
    {"delayperiod", delay},
    {"updateproxy",
     [](CAConfig &c, CAQueue *, const CADirective &line) {
         c.proxy_name = line.value();
         CATrace("Proxy....... being updated is \"%s\".\n", line.value());
     }},
    {"maxqueuedepth",
     [](CAConfig &c, CAQueue *, const CADirective &line) {
         // Zero means no limit and is stored as INT_MAX, so CAQueueLimitReached can compare with a
         // plain >= and needs no special case. The trace prints the number as configured, so it
         // shows 0 here.
         c.max_queue_depth = line.number() == 0 ? INT_MAX : line.number();
         CATrace("Queue....... max depth is %d.\n", line.number());
     }},
    {"maxurls",
     [](CAConfig &c, CAQueue *, const CADirective &line) {
         // Zero is mapped to INT_MAX for the same reason as in maxqueuedepth.
         c.max_urls = line.number() == 0 ? INT_MAX : line.number();
         CATrace("Max URLs.... %d.\n", line.number());
     }},
    {"maxruntime", max_runtime},
    {"maxhosturls", max_host_urls},
    {"slr", mirror_root},
    {"slf", [](CAConfig &c, CAQueue *, const CADirective &line) { c.mirror_on = equals_ignoring_case(line.value(), "on"); }},
    {"stressmode", [](CAConfig &c, CAQueue *, const CADirective &line) { c.stress_mode = yes_word(line.value()); }},
    {"transparentproxy",
     [](CAConfig &c, CAQueue *, const CADirective &line) { c.transparent_proxy = std::strcmp(line.value(), "on") == 0; }},
    {"connecttohost",
     [](CAConfig &c, CAQueue *, const CADirective &line) { c.connect_to_host = std::strcmp(line.value(), "on") == 0; }},
    {"configfile", config_file},
    {"hostname",
     [](CAConfig &c, CAQueue *, const CADirective &line) {
         // The name is kept in the config and also handed to the library, so both have to be set
         // together.
         c.host_name = line.value();
         HTSetHostName(line.value());
         CATrace("Hostname.... %s.\n", line.value());
     }},
    {"port",
     [](CAConfig &c, CAQueue *, const CADirective &line) {
         c.port = line.number();
         CATrace("Host port... %d.\n", c.port);
     }},
    {"prewarmrepeat",
     [](CAConfig &c, CAQueue *, const CADirective &line) {
         c.repeat = line.number();
         CATrace("repeat...... %d.\n", c.repeat);
     }},
    {"prewarmrequestpersecond",
     [](CAConfig &c, CAQueue *, const CADirective &line) {
         c.requests_per_second = line.number();
         CATrace("RPS......... %d.\n", line.number());
     }},
    {"prewarmmaxconnection",
     [](CAConfig &c, CAQueue *, const CADirective &line) {
         c.max_connections = line.number();
         CATrace("maxConn..... %d.\n", line.number());
     }},
    {"prewarmhttpversion", http_version},
    {"service", service},
};

// A linear search over the table; a null result means that the name has no row.
Handler handler_for(const std::string &name) {
    for (const auto &[directive, handler] : kDirectives)
        if (directive == name) return handler;
    return nullptr;
}

}  // namespace

// Works on a copy, so the caller's text keeps its spelling. A null pointer is taken as an empty
// string.
std::string CAStandardized(const char *text) {
    std::string copy = text != nullptr ? text : "";
    standardize(copy.data());
    // standardize shortens the text in place, but the std::string keeps its old length.
    // "Max-Queue_Depth" has 15 characters and "maxqueuedepth" 13; without the resize the leftover
    // bytes would make every == comparison fail.
    copy.resize(std::strlen(copy.c_str()));
    return copy;
}

// The line must not be null. The words are split in a private copy, while raw is taken from the
// untouched line.
std::optional<CADirective> CAParseDirective(const char *line) {
    std::string copy = line;
    char *arguments[HT_PARSE_ARGS_MAX];
    const int count = parse_args(copy.data(), arguments);
    // This check is what lets CADirective::value() read words[1] without testing the count.
    if (count < 2) return std::nullopt;
    // Steps over leading blanks, the name and the blanks after it: "  MaxRuntime 2 hours" leaves
    // "2 hours".
    const char *raw = line;
    while (*raw == ' ' || *raw == '\t') ++raw;
    while (*raw != '\0' && *raw != ' ' && *raw != '\t') ++raw;
    while (*raw == ' ' || *raw == '\t') ++raw;
    // The argument pointers are used only while the local copy is alive; building the vector
    // copies each word, so the directive returned owns its text.
    return CADirective{CAStandardized(arguments[0]), std::vector<std::string>(arguments, arguments + count), raw};
}

// Parses the line, looks up its standardized name and runs the handler on this config. Lines of
// fewer than two words and names without a row are skipped silently. Handlers take effect at once,
// so when a directive is repeated, the later line replaces single values and adds to lists.
void CAConfig::applyDirective(CAQueue *queue, const char *line_text) {
    const std::optional<CADirective> line = CAParseDirective(line_text);
    if (!line) return;
    if (Handler handler = handler_for(line->name)) handler(*this, queue, *line);
}
