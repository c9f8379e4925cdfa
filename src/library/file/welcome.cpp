// Welcome files of directories: the configured list (entries may be bound
// to the server address a request arrived on) before the default names.

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "library/core/errors.h"
#include "library/core/ht_alloc.h"
#include "library/core/library_config.h"
#include "library/core/source_ids.h"
#include "library/core/thread_record.h"
#include "library/file/negotiation.h"
#include "library/file/owned_text.h"
#include "library/lists/list.h"
#include "library/memory/mem_pool.h"
#include "library/text/strings.h"

namespace {

// Picks the file that is served for a directory. Configuration calls fill two lists through
// append_entry: the configured names, which may be bound to a server address or host name, and the
// built-in default names. For a request, get_best_welcome tries the configured list in order and
// turns to the defaults only if nothing was found and no bound entry matched the server address.
// The lists own their entries until HTClearWelcomes frees them, while the path returned comes from
// the record's pool.
const char kSourceId[] = HT_SOURCE_ID("HTMULTI");

// The entry owns copies of both texts, which free_list releases. A null list pointer means that no
// entry was added yet; the list is made on first use.
void append_entry(HTList *&list, const char *name, const char *pattern) {
    auto *entry = static_cast<HTWelcomeEntry *>(HTAlloc_calloc(1, sizeof(HTWelcomeEntry)));
    if (entry == nullptr) out_of_memory(kSourceId, "HTAddWelcome", __LINE__, sizeof(HTWelcomeEntry));
    entry->name = weblib_file::OwnedCopy(name, "HTAddWelcome");
    entry->pattern = weblib_file::OwnedCopy(pattern, "HTAddWelcome");
    if (list == nullptr) list = HTList_new(nullptr);
    HTList_appendObject(list, entry, nullptr);
}

// The official name and the aliases of a dotted address.
std::vector<std::string> names_of(const char *dotted) {
    std::vector<std::string> names;
    struct in_addr address = {};
    // An empty result, for a text that is no IPv4 address or a failed lookup, leaves HTAddWelcome
    // with just the entry for the address itself.
    if (inet_pton(AF_INET, dotted, &address) != 1) return names;
    struct hostent entry = {};
    struct hostent *found = nullptr;
    // The texts in the hostent lie in this buffer, so they are copied into strings before it goes
    // away.
    std::vector<char> buffer(8192);
    int error = 0;
    if (gethostbyaddr_r(&address, sizeof address, AF_INET, &entry, buffer.data(), buffer.size(), &found, &error) != 0 ||
        found == nullptr)
        return names;
    if (found->h_name != nullptr) names.emplace_back(found->h_name);
    for (char **alias = found->h_aliases; alias != nullptr && *alias != nullptr; ++alias) names.emplace_back(*alias);
    return names;
}

bool is_dotted_ipv4(const char *text) {
    struct in_addr address = {};
    return inet_pton(AF_INET, text, &address) == 1;
}

void free_list(HTList *&list) {
    HTList *cursor = list;
    while (auto *entry = static_cast<HTWelcomeEntry *>(HTList_nextObjectF(&cursor))) {
        HTAlloc_free(entry->name);
        HTAlloc_free(entry->pattern);
        HTAlloc_free(entry);
    }
    HTList_delete(list, nullptr);
    // Null again, so that append_entry starts a new list if entries are added after a clear.
    list = nullptr;
}

bool is_file(const std::string &path) {
    struct stat status = {};
    return ::stat(path.c_str(), &status) == 0;
}

enum class Applied { No, Yes };

// The first entry of the list whose file exists in the directory.
const HTWelcomeEntry *first_present(HTList *list, const std::string &directory, const char *server_address,
                                    Applied &bound_applied) {
    HTList *cursor = list;
    while (auto *entry = static_cast<const HTWelcomeEntry *>(HTList_nextObjectF(&cursor))) {
        // Without a server address a bound entry is tried like an unbound one and does not set
        // bound_applied.
        if (entry->pattern != nullptr && server_address != nullptr) {
            if (compare_host_names(server_address, entry->pattern) != 0) continue;
            // Set before the file is looked for: a matching bound entry switches the default names
            // off even if its file is absent.
            bound_applied = Applied::Yes;
        }
        const std::string candidate = directory + (directory == "/" ? "" : "/") + entry->name;
        if (is_file(candidate)) return entry;
    }
    return nullptr;
}

}  // namespace

extern "C" {

void HTAddWelcome(const char *name, const char *pattern, HTLibraryConfig *config, HTThdGlobals *) {
    if (name == nullptr || *name == '\0' || config == nullptr) return;
    const bool bound = pattern != nullptr && *pattern != '\0';
    append_entry(config->welcome_files, name, bound ? pattern : nullptr);
    // A bound host name makes one entry. An IPv4 address makes one more for each name the resolver
    // gives, looked up once here and not per request.
    if (!bound || !is_dotted_ipv4(pattern)) return;
    // The entry applies whether the request's server address is the address or one of its names.
    for (const std::string &host : names_of(pattern)) append_entry(config->welcome_files, name, host.c_str());
}

void HTAddDefaultWelcome(HTLibraryConfig *config, HTThdGlobals *) {
    if (config == nullptr) return;
    for (const char *name : {"Welcome.html", "welcome.html", "index.html"})
        append_entry(config->default_welcome_files, name, nullptr);
}

void HTClearWelcomes(HTLibraryConfig *config) {
    if (config == nullptr) return;
    free_list(config->welcome_files);
    free_list(config->default_welcome_files);
}

char *get_best_welcome(const char *path, const char *server_address, HTThdGlobals *record) {
    if (path == nullptr || record == nullptr || record->config == nullptr) return nullptr;
    std::string directory = path;
    const size_t slash = directory.rfind('/');
    // "/docs/" becomes "/docs"; a slash at position 0 is kept, so "/" stays the root instead of
    // becoming empty.
    if (slash != std::string::npos) directory.erase(slash == 0 ? 1 : slash);
    Applied bound_applied = Applied::No;
    const HTWelcomeEntry *found = first_present(record->config->welcome_files, directory, server_address, bound_applied);
    if (found == nullptr && bound_applied == Applied::No)
        found = first_present(record->config->default_welcome_files, directory, nullptr, bound_applied);
    if (found == nullptr) return nullptr;
    const size_t length = std::strlen(path);
    const bool ends_in_slash = length > 0 && path[length - 1] == '/';
    return HTMemPool_cat(ends_in_slash ? path : HTMemPool_cat(path, "/", record), found->name, record);
}

}  // extern "C"
