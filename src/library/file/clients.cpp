// The user-agent client list: a client entry weighs one suffix for the
// browsers whose User-Agent matches its pattern.

#include <cstring>

#include "library/core/errors.h"
#include "library/core/ht_alloc.h"
#include "library/core/library_config.h"
#include "library/core/source_ids.h"
#include "library/core/thread_record.h"
#include "library/file/owned_text.h"
#include "library/file/suffixes.h"
#include "library/lists/list.h"
#include "library/rules/pattern.h"

namespace {
const char kSourceId[] = HT_SOURCE_ID("HTFILE");
}  // namespace

extern "C" {

// The entry owns its copy of the extension and its pattern object, and HTClient_clearList frees
// both. A null extension, pattern or configuration adds nothing.
void HTAddClient(const char *extension, const char *pattern, float value, HTLibraryConfig *config,
                 HTThdGlobals *) {
    if (extension == nullptr || pattern == nullptr || config == nullptr) return;
    auto *entry = static_cast<HTClientEntry *>(HTAlloc_calloc(1, sizeof(HTClientEntry)));
    if (entry == nullptr) out_of_memory(kSourceId, "HTAddClient", __LINE__, sizeof(HTClientEntry));
    entry->extension = weblib_file::OwnedCopy(extension, "HTAddClient");
    entry->pattern = HTPattern_new(pattern);
    if (entry->pattern == nullptr) out_of_memory(kSourceId, "HTAddClient", __LINE__, std::strlen(pattern) + 1);
    entry->value = value;
    // The list is created with the first client, so a null list means that no client is
    // configured.
    if (config->clients == nullptr) config->clients = HTList_new(nullptr);
    HTList_appendObject(config->clients, entry, nullptr);
}

void HTClient_lookup(const char *user_agent, HTThdGlobals *record) {
    if (record == nullptr) return;
    // Cleared before anything else, so a record used for an earlier request cannot keep that
    // request's client when nothing matches now.
    record->request.current_client = nullptr;
    if (user_agent == nullptr || record->config == nullptr) return;
    // HTList_nextObjectF moves the cursor it is given, so a local copy is walked and the
    // configuration's list pointer stays put.
    HTList *cursor = record->config->clients;
    while (auto *entry = static_cast<HTClientEntry *>(HTList_nextObjectF(&cursor))) {
        if (HTPattern_match(entry->pattern, nullptr, user_agent, 1, record) != nullptr) {
            // The first match wins. The record only borrows the entry, which must not be used
            // after HTClient_clearList.
            record->request.current_client = entry;
            return;
        }
    }
}

void HTClient_clearList(HTLibraryConfig *config) {
    if (config == nullptr || config->clients == nullptr) return;
    HTList *cursor = config->clients;
    while (auto *entry = static_cast<HTClientEntry *>(HTList_nextObjectF(&cursor))) {
        HTAlloc_free(entry->extension);
        HTPattern_free(entry->pattern);
        HTAlloc_free(entry);
    }
    HTList_delete(config->clients, nullptr);
    // With the pointer reset, a second call returns at once and HTAddClient starts a new list.
    config->clients = nullptr;
}

}  // extern "C"
