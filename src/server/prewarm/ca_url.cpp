// URL resolution as the agent follows links, the follow decision, the host
// table, the processed set, and the loading of configured and hit-list URLs.

#include "ca_url.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "ca_queue.h"
#include "ca_trace.h"
#include "library/core/globals.h"
#include "library/rules/pattern.h"
#include "library/text/strings.h"
#include "library/url/url.h"

// Both tables are shared between threads and lock themselves call by call. A decision that reads
// both, as interesting() does, is therefore not one atomic step.
CAHostTable ht;
CAProcessedSet processedUrls;

namespace {

// Holds a writable copy of the text for the scan, with a null text treated as empty. The extra
// terminator is counted in the size passed on. Keep the object alive, and do not copy it, while
// its parts are in use.
struct Split {
    std::string storage;
    HTURLParts parts{};
    explicit Split(const char *text) : storage(text != nullptr ? text : "") {
        storage.push_back('\0');
        HTParse_scan(storage.data(), &parts, static_cast<int>(storage.size()));
    }
};

std::string or_empty(const char *text) { return text != nullptr ? text : ""; }

// The base path cut after its last "/" or "\" before any "?"; empty when it
// has none.
std::string directory_of(const std::string &path) {
    // Cutting at "?" first keeps slashes in the query from being taken for directories:
    // "docs/a/index.html?x=/y" gives "docs/a/". Without a "?" the whole path is searched.
    const std::size_t query = path.find('?');
    const std::string head = path.substr(0, query);
    const std::size_t separator = head.find_last_of("/\\");
    if (separator == std::string::npos) return "";
    return head.substr(0, separator + 1);
}

// Removes the port when it is the scheme's default, so that "h:80" and "h" under http share one
// host record and one URL string. Under the file scheme whatever port is given goes; "h:8080"
// under http stays.
void cut_default_port(const std::string &scheme, std::string &host) {
    const std::size_t colon = host.rfind(':');
    if (colon == std::string::npos) return;
    const std::string port = host.substr(colon + 1);
    if ((scheme == "http" && port == "80") || (scheme == "gopher" && port == "70") || scheme == "file")
        host.erase(colon);
}

// 0 when equal, as the table wants.
int string_equal(const void *stored, const void *key) {
    return std::strcmp(static_cast<const char *>(stored), static_cast<const char *>(key));
}

int string_hash(int rows, const void *key) {
    return ElfHash(static_cast<unsigned>(rows), static_cast<const char *>(key));
}

// A record in the table owns its name, allocated with strdup. A lookup key made by host_key merely
// borrows the caller's string.
struct CAHost {
    char *name;
    int count;
};

// The table hashes what it is given, the stored record or the key: both are records.
int host_equal(const void *stored, const void *key) {
    return std::strcmp(static_cast<const CAHost *>(stored)->name, static_cast<const CAHost *>(key)->name);
}

int host_hash(int rows, const void *key) {
    return ElfHash(static_cast<unsigned>(rows), static_cast<const CAHost *>(key)->name);
}

// The cast is there because the struct's name is not const; lookups just read it. Such a key must
// not be added to the table, since clear() frees the names it finds there.
CAHost host_key(const char *host) { return CAHost{const_cast<char *>(host), 0}; }

}  // namespace

CAURL::CAURL(const char *text) { parse(text, ""); }

CAURL::CAURL(const char *text, const char *base) {
    parse(text, base);
    CATrace("URL......... [n+n] \"%s\" + \"%s\" --> \"%s\".\n", text, base, stringitize());
}

// Resolves a link against the page it was found on. Source and depth are taken over unchanged, so
// the new URL has the page's own depth until setDepth is called; the hit count starts at 1.
CAURL::CAURL(const char *text, CAURL *page) {
    // Copied, because stringitize returns a pointer into the page's own buffer, which the next
    // call on that page overwrites.
    const std::string base = page->stringitize();
    parse(text, base.c_str());
    source_ = page->source_;
    depth_ = page->depth_;
    CATrace("URL......... [n+u] \"%s\" + \"%s\" --> \"%s\".\n", text, base.c_str(), stringitize());
}

// Splits both texts and fills what the first lacks from the base, as far as scheme and host
// permit. With a relative part "b.html" and a base whose absolute part is "docs/a.html", the path
// becomes "docs/" plus "b.html", then "/docs/b.html" before simplification.
void CAURL::parse(const char *text, const char *base) {
    Split t(text), b(base);
    bool base_host = true, base_paths = true;
    // Two different schemes make the base useless: neither its host nor its path is taken. If
    // either text has no scheme, there is no conflict.
    if (t.parts.scheme != nullptr && b.parts.scheme != nullptr && std::strcmp(t.parts.scheme, b.parts.scheme) != 0)
        base_host = base_paths = false;
    scheme_ = t.parts.scheme != nullptr ? t.parts.scheme : or_empty(b.parts.scheme);
    if (t.parts.host != nullptr)
        host_ = t.parts.host;
    else if (base_host)
        host_ = or_empty(b.parts.host);
    // A path belongs to its host, so a text that names another host does not inherit the base's
    // path.
    if (t.parts.host != nullptr && b.parts.host != nullptr && std::strcmp(t.parts.host, b.parts.host) != 0)
        base_paths = false;
    // Needs the final scheme and host, so it has to follow both assignments.
    cut_default_port(scheme_, host_);

    // From here on a null pointer stands both for a part the base lacks and for one it may not
    // contribute, so the branches below need no further flags.
    const char *base_absolute = base_paths ? b.parts.absolute : nullptr;
    const char *base_relative = base_paths ? b.parts.relative : nullptr;
    std::string path;
    if (t.parts.absolute != nullptr) {
        path = t.parts.absolute;
    } else if (base_absolute != nullptr) {
        if (t.parts.relative != nullptr)
            path = directory_of(base_absolute) + t.parts.relative;
        else
            path = base_absolute;
    } else if (t.parts.relative != nullptr) {
        path = t.parts.relative;
    } else {
        path = or_empty(base_relative);
    }
    path.insert(0, "/");
    // HTSimplify works on a writable buffer and needs the thread's record; on a thread without one
    // the path stays unsimplified. The result is copied into the string before the buffer goes
    // away.
    HTThdGlobals *record = lib_gettp();
    if (record != nullptr) {
        std::vector<char> buffer(path.begin(), path.end());
        buffer.push_back('\0');
        path = HTSimplify(buffer.data(), record);
    }
    path_ = path;
    CATrace("Simplify.... path down to \"%s\".\n", path_.c_str());
}

// Rebuilds the text in a member buffer on each call. The pointer holds until the next call of this
// method or transparentStringitize, or until the URL is deleted; callers that need it longer copy
// it.
const char *CAURL::stringitize() {
    if (!scheme_.empty() && !host_.empty())
        text_ = scheme_ + "://" + host_ + path_;
    else
        text_ = path_;
    return text_.c_str();
}

// Gives the path alone, and overwrites the buffer that stringitize uses.
const char *CAURL::transparentStringitize() {
    text_ = path_;
    return text_.c_str();
}

// Decides whether a found link is worth queuing, and changes neither the processed set nor the
// host table. Another thread may add the same URL right after the check here, so the result of
// insert() on the set has to settle who queues it.
bool CAURL::interesting(CAURL *page) {
    const std::string url = stringitize();
    // The limit itself is still allowed: with a delve_depth of 2, depth 2 passes and depth 3 is
    // refused.
    if (depth_ > ac.delve_depth) {
        CATrace("URL......... %s is too deep (%d > %d).\n", url.c_str(), depth_, ac.delve_depth);
        return false;
    }
    if (ac.ignoreURL(this)) return false;
    if (ac.onlyCheck(this)) return false;
    if (CAConfig::queryURL(this) && !ac.cacheThisQuery(this)) {
        CATrace("URL......... %s will be ignored: query string.\n", url.c_str());
        return false;
    }
    // Without a page there is no host to compare with, so the test is skipped.
    if (!ac.delve_across_hosts && page != nullptr && host_ != page->host_) {
        CATrace("URL......... %s will be ignored: jump from host %s to %s.\n", url.c_str(), page->host_.c_str(),
                host_.c_str());
        return false;
    }
    if (processedUrls.contains(url.c_str())) {
        CATrace("URL......... %s will be ignored: already processed.\n", url.c_str());
        return false;
    }
    const int limit = ac.getMaxHits(host_.c_str(), lib_gettp());
    const int hits = ht.getHits(host_.c_str());
    // A limit of 0 means none. With a limit of 5, a host at 4 hits passes and one at 5 is refused.
    if (limit != 0 && hits >= limit) {
        CATrace("Host........ %s: %d hits, %d max --> ignoring \"%s\".\n", host_.c_str(), hits, limit, url.c_str());
        return false;
    }
    return true;
}

CAHostTable::CAHostTable() : table_(HashCreate(1009, host_equal, host_hash, 0)) {}

// The records belong to this class, so clear() releases them before the table itself goes.
CAHostTable::~CAHostTable() {
    clear();
    HashDestroy(table_);
}

// Creates the host's record on first sight and adds to it. CATrace takes its own lock while this
// one is held; that order is harmless as CATrace calls nothing back here.
void CAHostTable::addHits(const char *host, int count) {
    CATrace("Adding...... %d hit(s) for host \"%s\".\n", count, host);
    std::lock_guard<std::mutex> lock(mutex_);
    const CAHost key = host_key(host);
    auto *record = static_cast<CAHost *>(HashLookup(table_, &key));
    if (record == nullptr) {
        // Starts at 0 because the addition below serves new and known hosts alike: a first call
        // with 3 leaves 3, and a second with 2 leaves 5.
        record = new CAHost{strdup(host), 0};
        HashAdd(table_, record);
        CATrace("Added....... new host \"%s\" to host table.\n", host);
    }
    record->count += count;
}

// An unknown host counts as 0 and gets no record from being asked about.
int CAHostTable::getHits(const char *host) {
    std::lock_guard<std::mutex> lock(mutex_);
    const CAHost key = host_key(host);
    auto *record = static_cast<CAHost *>(HashLookup(table_, &key));
    if (record == nullptr) {
        CATrace("Never....... hit site \"%s\".\n", host);
        return 0;
    }
    return record->count;
}

void CAHostTable::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The records are collected first and freed after the wipe, so the table never holds pointers
    // to freed names while it is walked or emptied.
    std::vector<CAHost *> records;
    HashCursor *cursor = HashStartEnumeration(table_);
    while (void *object = HashEnumerateNext(table_, cursor)) records.push_back(static_cast<CAHost *>(object));
    HashEndEnumeration(table_, cursor);
    HashWipe(table_);
    for (CAHost *record : records) {
        std::free(record->name);
        delete record;
    }
}

CAProcessedSet::CAProcessedSet() : table_(HashCreate(1009, string_equal, string_hash, 0)) {}

CAProcessedSet::~CAProcessedSet() {
    clear();
    HashDestroy(table_);
}

// The answer can be out of date as soon as the lock is released, so use it to skip work and not to
// claim a URL.
bool CAProcessedSet::contains(const char *url) {
    std::lock_guard<std::mutex> lock(mutex_);
    return HashLookup(table_, url) != nullptr;
}

bool CAProcessedSet::insert(const char *url) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (HashLookup(table_, url) != nullptr) return false;
    // Stores a copy, since callers may pass a URL's own text buffer, which changes or dies with
    // the URL. The copy is freed in clear().
    HashAdd(table_, strdup(url));
    ++count_;
    return true;
}

int CAProcessedSet::size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}

void CAProcessedSet::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<char *> strings;
    HashCursor *cursor = HashStartEnumeration(table_);
    while (void *object = HashEnumerateNext(table_, cursor)) strings.push_back(static_cast<char *>(object));
    HashEndEnumeration(table_, cursor);
    HashWipe(table_);
    for (char *text : strings) std::free(text);
    count_ = 0;
}

// Filters of the configuration.

bool CAConfig::ignoreURL(CAURL *url) {
    const std::string text = url->stringitize();
    for (const CAPatternEntry &entry : ignore_patterns) {
        if (HTPattern_match(entry.pattern, nullptr, text.c_str(), 1, lib_gettp()) == nullptr) continue;
        CATrace("Ignoring.... URL \"%s\" - matched pattern \"%s\".\n", text.c_str(), entry.text.c_str());
        return true;
    }
    return false;
}

// True means refuse. An empty list lets all URLs through; once the list has patterns, a URL must
// match at least one of them.
bool CAConfig::onlyCheck(CAURL *url) {
    if (only_patterns.empty()) return false;
    const std::string text = url->stringitize();
    for (const CAPatternEntry &entry : only_patterns) {
        if (HTPattern_match(entry.pattern, nullptr, text.c_str(), 1, lib_gettp()) == nullptr) continue;
        CATrace("Passing..... only-check for URL \"%s\" - matched pattern \"%s\".\n", text.c_str(),
                entry.text.c_str());
        return false;
    }
    return true;
}

bool CAConfig::queryURL(CAURL *url) { return std::strchr(url->stringitize(), '?') != nullptr; }

// Meant for URLs that have a query, which callers test first with queryURL: it does not look for
// the "?" itself.
bool CAConfig::cacheThisQuery(CAURL *url) {
    if (cache_all_queries) return true;
    const std::string text = url->stringitize();
    for (const CAPatternEntry &entry : query_patterns)
        if (HTPattern_url_match(entry.pattern, nullptr, text.c_str(), lib_gettp()) != nullptr) return true;
    return false;
}

// The first matching entry wins, so order matters. An entry without a pattern applies to any host
// and hides those after it. The 0 returned when nothing matches means no limit to interesting().
int CAConfig::getMaxHits(const char *host, HTThdGlobals *record) {
    for (const CAHostLimit &entry : host_limits) {
        if (entry.pattern == nullptr) return entry.limit;
        if (HTPattern_match(entry.pattern, nullptr, host, 0, record) != nullptr) return entry.limit;
    }
    return 0;
}

void CAConfig::queueConfiguredURL(CAQueue *queue, const char *value) {
    std::string text = value;
    if (text.find("://") == std::string::npos) text.insert(0, "http://");
    auto *url = new CAURL(text.c_str());
    // Refused queries leave before any counting, so they appear neither in configured_urls nor in
    // the processed set.
    if (queryURL(url) && !cacheThisQuery(url)) {
        CATrace("Not loading... URL with ? \"%s\".\n", url->stringitize());
        delete url;
        return;
    }
    url->setSource(SOURCE_CONFIG);
    // Copied, and all bookkeeping done, before the URL is queued: from then on a worker may take
    // and delete it. Without a queue the URL is still counted and registered, then freed here.
    const std::string form = url->stringitize();
    ht.addHit(url->host().c_str());
    processedUrls.insert(form.c_str());
    ++configured_urls;
    CATrace("Will load... URL \"%s\".\n", form.c_str());
    if (queue != nullptr)
        queue->enqueue(url);
    else
        delete url;
}

// Queues URLs from the first top_n well-formed lines of the hit list. False means that the list
// was switched off, not permitted by the configuration or not readable; true does not promise that
// something was queued.
bool CAConfig::loadURLsInHitsFile(CAQueue *queue) {
    if (top_n < 1) return false;
    if (g_ca_hits_filename.empty() || caching != ALWAYS) {
        CATrace("Not......... loading files specified in hits file.\n");
        errorLog(934, "Not able to load files specified in hits file, check proxy server configuration.\n");
        return false;
    }
    std::FILE *file = std::fopen(g_ca_hits_filename.c_str(), "re");
    if (file == nullptr) {
        CATrace("ldAgtConfig. hits file \"%s\" not opened; errno was %d.\n", g_ca_hits_filename.c_str(), errno);
        return false;
    }
    CATrace("ldAgtConfig. hits file \"%s\" was opened.\n", g_ca_hits_filename.c_str());
    char line[1024];
    int taken = 0;
    // The count is tested before reading, so no line is read once the quota is reached.
    while (taken < top_n && std::fgets(line, sizeof line, file) != nullptr) {
        if (line[0] == '\n' || line[0] == '\r' || line[0] == '#') continue;
        char hits[1024], percent[1024], field[1024];
        if (std::sscanf(line, "%1023s %1023s %1023s", hits, percent, field) != 3) {
            CATrace("HITSFILE.... Ignoring bad line. . .\n");
            continue;
        }
        CATrace("Number of Hits %s for URL \"%s\".\n", hits, field);
        auto *url = new CAURL(field);
        url->setSource(SOURCE_HITLIST);
        url->setHits(std::atoi(hits));
        // Counted before the filters below, so a refused URL uses up its place: with a top_n of
        // 10, the first ten well-formed lines are considered and fewer than ten may be queued.
        ++taken;
        if (queryURL(url) && !cacheThisQuery(url)) {
            CATrace("Not loading... URL with ? \"%s\".\n", url->stringitize());
            delete url;
            continue;
        }
        if (ignoreURL(url) || processedUrls.contains(field)) {
            delete url;
            continue;
        }
        processedUrls.insert(url->stringitize());
        // Adds the number from the list, not 1: a line with 12 hits raises its host by 12, which
        // interesting() then holds against the host's limit.
        ht.addHits(url->host().c_str(), url->getHits());
        if (queue != nullptr)
            queue->enqueue(url);
        else
            delete url;
    }
    std::fclose(file);
    return true;
}

bool CAConfig::loadURLsInConfigFile(CAQueue *queue, const char *path) {
    // Opened just to tell an unreadable file, reported as false, from one that has no loadurl
    // lines.
    std::FILE *probe = std::fopen(path, "re");
    if (probe == nullptr) return false;
    std::fclose(probe);
    CATrace("Loading..... URLs in config file \"%s\".\n", path);
    // Blocks, splitting and short lines as when the file was first read; only
    // loadurl lines count now.
    CAForEachDirective(path, [&](int, char **arguments, const char *) {
        // Works on a copy because standardize is given a writable buffer; the directive's own
        // arguments stay as they were.
        std::string name = arguments[0];
        standardize(name.data());
        if (std::strcmp(name.c_str(), "loadurl") == 0) queueConfiguredURL(queue, arguments[1]);
    });
    return true;
}

void CAConfig::reloadURLs(CAQueue *queue) {
    // Counted per run, so that the report's "Top N" count (queued minus named) holds.
    configured_urls = 0;
    // The named URLs go first, so that the hit-list pass can find them in the processed set and
    // skip them. Neither that set nor the host table is cleared here, so entries left from before
    // still have their effect.
    for (const std::string &file : config_files) loadURLsInConfigFile(queue, file.c_str());
    loadURLsInHitsFile(queue);
}
