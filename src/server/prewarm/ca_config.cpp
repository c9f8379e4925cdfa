// Reading kovproxy.conf and the files it names: the proxy's own directives
// that the agent understands and the agent's directives.

#include "ca_config.h"
#include "ca_directives.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "ca_queue.h"
#include "ca_report.h"
#include "ca_trace.h"
#include "ca_url.h"
#include "library/dns/inet.h"
#include "library/nls/catalog.h"
#include "library/rules/pattern.h"
#include "library/text/strings.h"

// Reads the agent's settings into one shared object, ac, and looks after the trace, error log and
// report summary that it holds open. The path starts at load, which walks a list of file names and
// has loadAgentConfig pass every directive line through CAForEachDirective to applyDirective. Once
// the files are read, load settles the proxy's name, decides whether the top N applies and then
// takes in the hit list, so these steps depend on the directives having been applied. The report
// is written beside its page by openServerRoot's summary stream, and finishSummary moves it into
// place at the end. The small parsers for "when" values and times stand on their own.
CAConfig ac;
std::string g_ca_hits_filename;
std::string g_catrace_filename;
std::string g_ca_service_prefix;
// Part of the report path that openServerRoot builds, so a change made after that call does not
// move the page. Unlike the three strings above, reset leaves it alone.
char prewarm_LocaleString[128] = "en_US";

namespace {

// Fallback texts for errorLog, picked by position: load passes entry 0 with message 931 and
// loadAgentConfig entry 1 with message 933. Reordering them would pair a number with the wrong
// text, and a "%s" here needs the caller to pass an argument.
const char *const kErrorLogDefaults[] = {
    "Cannot run cache agent because proxy server is not specified.\n",
    "Could not open the cache agent configuration file \"%s\".\n",
    "Not able to load files specified in hits file, check proxy server configuration.\n",
};

}  // namespace

// The last return catches unknown words, so a misspelt value acts like "off" rather than raising
// an error.
_when CAParseWhen(const char *text) {
    const std::string value = CAStandardized(text);
    if (value == "never" || value == "no" || value == "off") return NEVER;
    if (value == "always" || value == "yes" || value == "on") return ALWAYS;
    if (value == "admin") return ADMIN_ONLY;
    if (value == "topn") return TOPN_ONLY;
    return NEVER;
}

const char *CAWhenString(int when) {
    switch (when) {
    case ALWAYS: return "ALWAYS";
    case ADMIN_ONLY: return "ADMIN_ONLY";
    case TOPN_ONLY: return "TOPN_ONLY";
    default: return "NEVER";
    }
}

// ADMIN_ONLY and TOPN_ONLY split on where the URL came from: the configuration for the first, the
// hit list for the second. A value outside the enum matches nothing, in line with CAWhenString,
// which shows it as "NEVER".
bool CAMatchWhen(int when, int source) {
    switch (when) {
    case ALWAYS: return true;
    case ADMIN_ONLY: return source == SOURCE_CONFIG;
    case TOPN_ONLY: return source == SOURCE_HITLIST;
    default: return false;
    }
}

// Scans number after number and adds up seconds. "2 hours, 30 minutes" gives 2 * 3600 + 30 * 60 =
// 9000, and "1:30" gives 1 * 3600 + 30 * 60 = 5400, since colon parts count down from hours. The
// result is set to 0 first, so a caller that ignores a false return still reads 0, which is also
// the value for no limit.
bool parse_time(const char *text, int unit, int *result) {
    struct TimeUnit {
        const char *word;
        std::size_t compared;
        long seconds;
    };
    // Only the first `compared` letters are checked, so "min", "mins" and "minutes" are all the
    // same unit. The prefixes must stay distinct, because the search keeps the last entry that
    // matches.
    static const TimeUnit time_units[] = {
        {"sec", 3, 1},           {"min", 3, 60},         {"hour", 4, 3600},        {"day", 3, 86400},
        {"week", 4, 604800},     {"month", 5, 2592000},  {"year", 4, 31536000},    {"forever", 7, 315360000},
    };
    static const long kColonParts[] = {3600, 60, 1};
    *result = 0;
    if (text == nullptr) return false;
    std::string value = text;
    std::size_t start = value.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return false;
    value.erase(0, start);
    while (!value.empty() && std::strchr(" \t\r\n", value.back()) != nullptr) value.pop_back();
    for (char &c : value) c = static_cast<char>(useToLowerTable(static_cast<unsigned char>(c)));

    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t i = 0;
    bool first = true;
    int colon_part = 0;
    long long total = 0;
    while (true) {
        while (i < value.size() && blank(value[i])) ++i;
        // Digits stop being added once the number reaches 1000000000, and the loop after this one
        // skips the rest, so a very long run of digits cannot overflow the accumulator.
        long long number = 0;
        while (i < value.size() && value[i] >= '0' && value[i] <= '9' && number < 1000000000LL)
            number = number * 10 + (value[i++] - '0');
        while (i < value.size() && value[i] >= '0' && value[i] <= '9') ++i;
        while (i < value.size() && blank(value[i])) ++i;
        // The caller's unit applies only when the whole text is one bare number: "90" with a unit
        // of 60 gives 5400. After a word or a colon, a trailing bare number is taken as the next
        // colon part instead.
        if (i == value.size() && first) {
            total = number * unit;
            break;
        }
        first = false;
        const std::string_view rest(value.c_str() + i);
        const TimeUnit *found = nullptr;
        for (const TimeUnit &u : time_units)
            if (rest.substr(0, u.compared) == std::string_view(u.word, u.compared)) found = &u;
        if (found != nullptr) {
            total += number * found->seconds;
            while (i < value.size() && useIsAlphaTable(static_cast<unsigned char>(value[i]))) ++i;
            while (i < value.size() && (value[i] == ',' || blank(value[i]))) ++i;
            if (i == value.size()) break;
            continue;
        }
        // Hours, minutes and seconds use up the three multipliers, so a fourth part must be
        // refused before kColonParts is indexed past its end.
        if (colon_part >= 3) {
            CATrace("ERROR....... Too many colons in time specifier: %s\n", text);
            return false;
        }
        total += number * kColonParts[colon_part++];
        if (i == value.size()) break;
        if (value[i] != ':') {
            CATrace("ERROR....... Invalid time specifier: %s\n", text);
            return false;
        }
        ++i;
    }
    // "forever" alone means no limit; a sum past an int is no limit as well.
    if (total >= 315360000LL || total > INT_MAX) total = 0;
    *result = static_cast<int>(total);
    return true;
}

std::FILE *CAOpenForWriting(const char *path, const char *mode) {
    const bool append = mode != nullptr && mode[0] == 'a';
    // O_NOFOLLOW makes open fail with ELOOP when the last path component is a symbolic link; links
    // in the directories above it are still followed.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (append ? O_APPEND : O_TRUNC);
    const int fd = ::open(path, flags, 0644);
    if (fd < 0) {
        if (errno == ELOOP) CATrace("Refusing... to write \"%s\": it is a symbolic link.\n", path);
        return nullptr;
    }
    std::FILE *file = ::fdopen(fd, append ? "a" : "w");
    // fdopen takes over the descriptor only when it succeeds, so on failure it has to be closed
    // here or it would leak.
    if (file == nullptr) ::close(fd);
    return file;
}

CAConfig::CAConfig() = default;

CAConfig::~CAConfig() {
    // The summary goes first because finishSummary traces its outcome, and closeLogs may close the
    // stream that those lines go to.
    finishSummary();
    closeLogs();
}

void CAConfig::closeLogs() {
    if (error_log != nullptr) std::fclose(error_log);
    error_log = nullptr;
    if (trace != nullptr && trace != stderr) {
        // The trace module may hold this same stream, so it is detached before the fclose;
        // otherwise a later CATrace would write to a closed file. stderr is never closed, as it is
        // not this object's to close.
        if (CATraceStream() == trace) CASetTraceStream(nullptr);
        std::fclose(trace);
    }
    trace = nullptr;
    freePatterns();
}

void CAConfig::freePatterns() {
    for (auto *list : {&ignore_patterns, &only_patterns, &query_patterns}) {
        for (auto &entry : *list) HTPattern_free(entry.pattern);
        list->clear();
    }
    for (auto &entry : host_limits) HTPattern_free(entry.pattern);
    host_limits.clear();
}

void CAConfig::reset() {
    // Closing the summary here and clearing the pointer makes finishSummary, which the destructor
    // calls below, return at once. A reset therefore discards the summary instead of publishing it
    // over the page.
    if (summary != nullptr) std::fclose(summary);
    summary = nullptr;
    closeLogs();
    this->~CAConfig();
    // Rebuilding in the same storage restores every member's default initialiser without listing
    // the members, and pointers or references to the object keep their address.
    new (this) CAConfig();
    g_ca_hits_filename.clear();
    g_catrace_filename.clear();
    g_ca_service_prefix.clear();
}

void CAConfig::errorLog(int number, const char *default_text, const char *argument) {
    // Messages are dropped unless tracing is on as well as the error log being open, so having an
    // error log alone is not enough.
    if (CATraceStream() == nullptr || error_log == nullptr) return;
    const char *text = nlsGetString(4, 1, number, default_text);
    std::fprintf(error_log, text, argument != nullptr ? argument : "");
    std::fflush(error_log);
}

void CAConfig::debugModule(const char *name) {
    static const struct {
        const char *name;
        int flag;
    } ModuleList[] = {{"geturl", 1}, {"parseurl", 2}};
    for (const auto &module : ModuleList) {
        if (std::strcmp(module.name, name) != 0) continue;
        if (module.flag == 1) debug_geturl = 1;
        if (module.flag == 2) debug_parseurl = 1;
    }
}

bool CAConfig::DetermineFilename(const char *path) {
    std::string name;
    if (path == nullptr) {
        const std::string directory = "/etc";
        name = directory + (directory.back() == '/' ? "" : "/") + "kovproxy.conf";
    } else {
        name = path;
    }
    // A name already listed is not added again, so load does not read it twice. The comparison is
    // on the text alone: "a.conf" and "./a.conf" count as two files.
    for (const std::string &known : config_files)
        if (known == name) return true;
    config_files.push_back(name);
    return true;
}

bool CAConfig::load(CAQueue *queue, const char *path) {
    if (!DetermineFilename(path)) return false;
    for (std::size_t i = 0; i < config_files.size(); ++i) {
        const std::string file = config_files[i];  // the list may grow while it is read
        if (!loadAgentConfig(queue, file.c_str())) return false;
    }
    const std::string host = host_name.empty() ? (HTHostName() != nullptr ? HTHostName() : "") : host_name;
    if (proxy_name.empty()) {
        if (host.empty()) {
            CATrace("Proxy....... not specified and not determined from daemon config.\n");
            errorLog(931, kErrorLogDefaults[0]);
            return false;
        }
        // With host "web" and port 8080 the proxy name becomes "web:8080".
        proxy_name = host + ":" + std::to_string(port);
        CATrace("Proxy....... %s determined from daemon config file.\n", proxy_name.c_str());
    }
    // The hit list is used only if the proxy is this host. Names that both have dots must be
    // equal; otherwise the proxy name, if dotted, is compared over the length of the host name,
    // and if not, the host name over the length of the proxy name. Host "web" thus matches proxy
    // "web.example.com:80", and host "web.example.com" matches proxy "web".
    const std::string proxy_host = proxy_name.substr(0, proxy_name.find(':'));
    bool match = proxy_host == host;
    std::size_t compared = 0;
    bool both_dotted = false;
    if (!match) {
        if (proxy_host.find('.') != std::string::npos) {
            both_dotted = host.find('.') != std::string::npos;
            compared = host.size();
            match = !both_dotted && proxy_host.compare(0, host.size(), host) == 0;
        } else {
            compared = proxy_host.size();
            match = host.compare(0, proxy_host.size(), proxy_host) == 0;
        }
    }
    if (match) {
        CATrace("Hosts....... match (%s, %s) --> use top N.\n", host.c_str(), proxy_name.c_str());
    } else {
        if (both_dotted)
            CATrace("Mismatch.... on hostname vs proxyname (%s, %s) --> nothing from the top N.\n", host.c_str(),
                    proxy_name.c_str());
        else
            CATrace("Mismatch.... on hostname vs proxyname (%s, %s, %u chars) --> nothing from the top N.\n",
                    host.c_str(), proxy_name.c_str(), static_cast<unsigned>(compared));
        // Must come before loadURLsInHitsFile, which runs next and would otherwise see the
        // configured count.
        top_n = 0;
    }
    loadURLsInHitsFile(queue);
    urls_at_load = queue != nullptr ? queue->getLength() : 0;
    return true;
}

bool CAForEachDirective(const char *path, const std::function<void(int, char **, const char *)> &handle) {
    std::FILE *file = std::fopen(path, "re");
    if (file == nullptr) return false;
    char line[1025];
    bool in_block = false;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        std::size_t length = std::strlen(line);
        if (length > 0 && line[length - 1] != '\n' && !std::feof(file)) {
            // A longer line is read in pieces of 1024: drop the rest of it.
            int c;
            while ((c = std::fgetc(file)) != EOF && c != '\n') {
            }
        }
        while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = '\0';
        // parse_args gets a copy because its arguments point into the text it is given, while the
        // raw value is taken from the untouched line. Both live only until the next line is read,
        // so a handler must copy what it keeps.
        std::string copy = line;
        char *arguments[HT_PARSE_ARGS_MAX];
        const int count = parse_args(copy.data(), arguments);
        if (count <= 0) continue;
        if (in_block) {
            if (count == 1 && std::strcmp(arguments[0], "}") == 0) in_block = false;
            continue;
        }
        // Tested ahead of the parameter count, so that a line with nothing but "{" opens a block
        // instead of being reported. Blocks do not nest: the first line that is just "}" ends the
        // skipping.
        if (std::strcmp(arguments[count - 1], "{") == 0) {
            in_block = true;
            continue;
        }
        if (count == 1) {
            CATrace("Config...... insufficient parameters for directive %s\n", arguments[0]);
            continue;
        }
        // Steps over the directive's name and the blanks around it, leaving the value with its
        // inner spacing intact: "Name  a  b" yields "a  b".
        const char *raw = line;
        while (*raw == ' ' || *raw == '\t') ++raw;
        while (*raw != '\0' && *raw != ' ' && *raw != '\t') ++raw;
        while (*raw == ' ' || *raw == '\t') ++raw;
        handle(count, arguments, raw);
    }
    std::fclose(file);
    return true;
}

bool CAConfig::loadAgentConfig(CAQueue *queue, const char *path) {
    {
        // This trial opening is what lets a missing file be traced and logged by name, since
        // CAForEachDirective only returns false.
        std::FILE *probe = std::fopen(path, "re");
        if (probe == nullptr) {
            CATrace("Config...... file \"%s\" could not be opened.\n", path);
            errorLog(933, kErrorLogDefaults[1], path);
            return false;
        }
        std::fclose(probe);
    }
    CATrace("Loading..... config file \"%s\".\n", path);
    return CAForEachDirective(path, [&](int count, char **arguments, const char *raw) {
        std::string line = raw;
        (void)count;
        applyDirective(queue, (std::string(arguments[0]) + " " + line).c_str());
    });
}

void CAConfig::openServerRoot(const char *root) {
    // A root of "/srv" with the default locale gives "/srv/logs/hitsfile.txt" and
    // "/srv/pub/en_US/reports/prewarm.html".
    g_ca_hits_filename = std::string(root) + "/logs/hitsfile.txt";
    g_catrace_filename = std::string(root) + "/pub/" + prewarm_LocaleString + "/reports/prewarm.html";
    summary_path = g_catrace_filename;
    CAWritePlaceholder(summary_path.c_str());
    if (summary != nullptr) std::fclose(summary);
    // Writing to a ".tmp" file keeps a half-written report off the page until finishSummary
    // renames it.
    const std::string temporary = summary_path + ".tmp";
    summary = CAOpenForWriting(temporary.c_str(), "w");
    if (summary != nullptr)
        CATrace("ldAgtConfig. file \"%s\" was opened.\n", temporary.c_str());
    else
        CATrace("ldAgtConfig. filename \"%s\" can't be opened.\n", temporary.c_str());
}

void CAConfig::finishSummary() {
    if (summary == nullptr) return;
    // Closing before the rename flushes buffered text into the file, and the null pointer makes a
    // second call do nothing.
    std::fclose(summary);
    summary = nullptr;
    const std::string temporary = summary_path + ".tmp";
    if (CASummariesWritten() == 0) {
        // No run ended: the placeholder stays, and the empty summary goes.
        ::unlink(temporary.c_str());
        return;
    }
    ::unlink(summary_path.c_str());
    if (std::rename(temporary.c_str(), summary_path.c_str()) == 0)
        CATrace("%s successfully renamed to %s.\n", temporary.c_str(), summary_path.c_str());
    else
        CATrace("Not able to rename %s to %s (rename errno=%d); no summary file.\n", temporary.c_str(),
                summary_path.c_str(), errno);
}
