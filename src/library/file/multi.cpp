// Content negotiation: the variants of a name in its directory, ranked by
// the request's accept lists, and HTMulti, which maps a requested path to
// the file to send.

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "library/atoms/atom.h"
#include "library/core/thread_record.h"
#include "library/file/negotiation.h"
#include "library/file/suffixes.h"
#include "library/lists/list.h"
#include "library/memory/mem_pool.h"
#include "library/net/connection_texts.h"
#include "library/stream/presentation.h"
#include "library/trace/trace.h"

namespace {

bool ends_with_multi(const char *path) {
    const char *dot = std::strrchr(path, '.');
    return dot != nullptr && strcasecmp(dot, ".multi") == 0;
}

bool ends_with_slash(const char *path) {
    const size_t length = std::strlen(path);
    return length > 0 && path[length - 1] == '/';
}

bool readable(const char *path) { return ::access(path, R_OK) == 0; }

// Looks only from index from onwards, so the parts already matched in order are not considered
// again.
bool part_among(const char *part, char **candidate, int from, int count) {
    for (int i = from; i < count; ++i)
        if (std::strcmp(part, candidate[i]) == 0) return true;
    return false;
}

}  // namespace

extern "C" {

// Decides whether a file name is a variant of the wanted one. The leading parts must agree in
// order, at least the first; the remaining wanted parts may stand anywhere after them. Wanted
// "index", ".html" matches "index", ".en", ".html": one part agrees, then ".html" is found further
// on. Extra candidate parts do no harm, but a wanted part that is absent gives 0.
int multi_match(char **required, int required_count, char **candidate, int candidate_count) {
    if (required == nullptr || candidate == nullptr || required_count < 1 || candidate_count < 1) return 0;
    int same = 0;
    while (same < required_count && same < candidate_count && std::strcmp(required[same], candidate[same]) == 0)
        ++same;
    if (same == 0) return 0;
    for (int i = same; i < required_count; ++i)
        if (!part_among(required[i], candidate, same, candidate_count)) return 0;
    return 1;
}

// Returns null when the path has no slash, the directory cannot be opened or nothing matches, so a
// list that is returned holds at least one variant. The caller deletes the list.
HTList *dir_matches(const char *path, HTRequest *request, HTThdGlobals *record) {
    if (path == nullptr) return nullptr;
    const char *slash = std::strrchr(path, '/');
    if (slash == nullptr) return nullptr;
    const std::string directory(path, static_cast<size_t>(slash - path));
    std::string name = slash + 1;
    // "index.multi" is matched as "index", so the ending itself is not demanded of the variants.
    if (name.size() >= 6 && strcasecmp(name.c_str() + name.size() - 6, ".multi") == 0) name.erase(name.size() - 6);
    char *required[HT_SPLIT_PARTS_MAX];
    const int required_count = HTSplitFilename(name.c_str(), required, record);
    // For a path such as "/index" the part before the slash is empty and stands for the root
    // directory.
    DIR *dir = ::opendir(directory.empty() ? "/" : directory.c_str());
    if (dir == nullptr) return nullptr;
    HTList *variants = nullptr;
    while (const struct dirent *entry = ::readdir(dir)) {
        const char *entry_name = entry->d_name;
        if (entry->d_ino == 0 || std::strcmp(entry_name, ".") == 0 || std::strcmp(entry_name, "..") == 0 ||
            std::strcmp(entry_name, HT_BROWSABLE_MARKER) == 0 || std::strlen(entry_name) < name.size())
            continue;
        char *candidate[HT_SPLIT_PARTS_MAX];
        const int candidate_count = HTSplitFilename(entry_name, candidate, record);
        if (!multi_match(required, required_count, candidate, candidate_count)) continue;
        HTContentDescription *description = HTGetContentDescription(candidate, candidate_count, request, record);
        // A variant without a known content type cannot be ranked by type and is left out.
        if (description == nullptr || description->content_type == nullptr) continue;
        description->file_name = HTMemPool_cat(HTMemPool_cat(directory.c_str(), "/", record), entry_name, record);
        if (variants == nullptr) variants = HTList_new(record);
        HTList_addObject(variants, description, record);
    }
    ::closedir(dir);
    return variants;
}

// Collects the variants, lets HTRank judge them against the request's accept lists, and takes the
// first readable one in the list. Null means there are no variants, the ranking failed or none can
// be read.
char *HTGetBest(HTRequest *request, const char *path, HTThdGlobals *record) {
    if (request == nullptr || path == nullptr) return nullptr;
    HTList *variants = dir_matches(path, request, record);
    if (variants == nullptr) return nullptr;
    if (request->presentation != nullptr) {
        // HTSetConversion needs a list to add to, and a request may arrive here without one.
        if (request->conversions == nullptr) request->conversions = HTList_new(record);
        HTSetConversion(request->conversions, "*/*", "www/present", request->presentation, HTMIMEWrapper_name, 1.0f,
                        0, 0, record);
    }
    char *best = nullptr;
    if (HTRank(variants, request->conversions, request->languages, request->encodings, request->charsets,
               &request->vary, record)) {
        HTList *cursor = variants;
        while (auto *variant = static_cast<HTContentDescription *>(HTList_nextObjectF(&cursor))) {
            // An unreadable variant is passed over so that the next one in the list still gets its
            // chance.
            if (!readable(variant->file_name)) continue;
            best = HTMemPoolStrdup(variant->file_name, record);
            break;
        }
    }
    HTList_delete(variants, record);
    return best;
}

// A path ending in a slash goes to its welcome file, an existing file stands for itself, and a
// ".multi" name or a missing file goes to HTGetBest. On success the status describes the returned
// path; null means nothing can be sent.
char *HTMulti(HTRequest *request, const char *path, struct stat *status, HTThdGlobals *record) {
    if (request == nullptr || path == nullptr || status == nullptr || *path == '\0') return nullptr;
    const char *chosen = nullptr;
    if (ends_with_slash(path)) {
        // Set before the welcome look-up, which takes the address to choose among the entries.
        request->server_address = request->server_address_given != nullptr ? request->server_address_given
                                                                           : FetchHTServerAddr(record);
        chosen = get_best_welcome(path, request->server_address, record);
    } else {
        // A ".multi" name skips this test, so it is negotiated even if a file of that very name
        // exists.
        if (!ends_with_multi(path) && HTStat(request, path, status, record) == 0)
            return HTMemPoolStrdup(path, record);
        chosen = HTGetBest(request, path, record);
        if (chosen == nullptr) return nullptr;
    }
    // A directory without a welcome file falls back to its own path.
    const char *result = chosen != nullptr ? chosen : path;
    // The status must be read for the final path, since an earlier call may have failed or not
    // been made at all.
    if (HTStat(request, result, status, record) != 0) return nullptr;
    if (chosen == nullptr) return HTMemPoolStrdup(path, record);
    const char *slash = std::strrchr(chosen, '/');
    // Only the last component is kept: "/srv/index.en.html" gives "index.en.html". It is not set
    // when the path stands for itself.
    request->chosen_name = HTMemPoolStrdup(slash != nullptr ? slash + 1 : chosen, record);
    HT_TRACE(HT_TRACE_fileio, "HTMulti..... \"%s\" becomes \"%s\".\n", path, chosen);
    return const_cast<char *>(chosen);
}

}  // extern "C"
