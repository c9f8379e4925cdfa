// The roots that local reads are held to: a file: URL is outside input, so
// it may only reach files inside the directories the program named.

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "library/core/errors.h"
#include "library/core/ht_alloc.h"
#include "library/core/library_config.h"
#include "library/core/source_ids.h"
#include "library/core/thread_record.h"
#include "library/file/local_file.h"
#include "library/file/owned_text.h"
#include "library/lists/list.h"
#include "library/memory/mem_pool.h"
#include "library/trace/trace.h"
#include "library/url/url.h"

namespace {

// The real path of path, or of its directory followed by its last component
// when only that is missing (content negotiation looks for variants of it).
bool resolve(const std::string &path, std::string &out) {
    char real[PATH_MAX];
    if (::realpath(path.c_str(), real) != nullptr) {
        out = real;
        return true;
    }
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    const std::string directory = slash == 0 ? "/" : path.substr(0, slash);
    const std::string last = path.substr(slash + 1);
    if (last == "." || last == ".." || ::realpath(directory.c_str(), real) == nullptr) return false;
    out = std::string(real) + (std::strcmp(real, "/") == 0 ? "" : "/") + last;
    return true;
}

bool inside(const std::string &path, const std::string &root) {
    if (root == "/") return true;
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

bool has_parent_step(const std::string &path) {
    return path == ".." || path.rfind("../", 0) == 0 || path.find("/../") != std::string::npos ||
           (path.size() >= 3 && path.compare(path.size() - 3, 3, "/..") == 0);
}

}  // namespace

extern "C" {

void HTFileRoot_add(const char *directory, HTLibraryConfig *config) {
    if (directory == nullptr || *directory == '\0' || config == nullptr) return;
    char real[PATH_MAX];
    // A root is kept as its real path, so that links inside it compare with it.
    const char *kept = ::realpath(directory, real) != nullptr ? real : directory;
    char *copy = weblib_file::OwnedCopy(kept, "HTFileRoot_add");
    if (config->file_roots == nullptr) config->file_roots = HTList_new(nullptr);
    HTList_appendObject(config->file_roots, copy, nullptr);
}

void HTFileRoot_clear(HTLibraryConfig *config) {
    if (config == nullptr) return;
    HTList_deleteAndFreeContents(config->file_roots, nullptr);
    config->file_roots = nullptr;
}

int HTFileRoot_permits(const char *path, HTThdGlobals *record) {
    if (path == nullptr || *path != '/' || record == nullptr || record->config == nullptr) return 0;
    char *simple = HTSimplify(HTMemPoolStrdup(path, record), record);
    if (simple == nullptr || has_parent_step(simple)) return 0;
    std::string real;
    if (!resolve(simple, real)) return 0;
    HTList *cursor = record->config->file_roots;
    while (auto *root = static_cast<const char *>(HTList_nextObjectF(&cursor)))
        if (inside(real, root)) return 1;
    HT_TRACE(HT_TRACE_fileio, "HTFile...... \"%s\" lies outside every file root.\n", path);
    return 0;
}

}  // extern "C"
