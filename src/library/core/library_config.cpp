// The configuration record and its defaults.

#include "library/core/library_config.h"

#include <cstring>

#include "library/core/errors.h"
#include "library/core/ht_alloc.h"
#include "library/core/source_ids.h"
#include "library/core/startup_hooks.h"
#include "library/lists/list.h"

namespace {
// Names this unit in the out-of-memory report.
const char kSourceId[] = HT_SOURCE_ID("HTCONFIG");
}

extern "C" {

// Meant for fresh memory: the old contents are overwritten, not released, so lists held by a
// record in use would be lost.
void HTLibraryConfig_init(HTLibraryConfig *config) {
    if (config == nullptr) return;
    // Every field not set below starts as 0 or null.
    std::memset(config, 0, sizeof *config);
    config->ftp_home_base = 1;
    config->cache_keep_percentage = 75;
    config->cache_keep_limit_kb = 4000;
    config->icons = HTList_new(nullptr);
    config->icon_hrefs = HTList_new(nullptr);
    config->readme_position = 1;
    config->notes_position = 1;
    config->title_descriptions = 1;
    config->listing_flags = 0x4061;
    config->name_width_min = 15;
    config->name_width_max = 22;
    config->description_length = 25;
    config->listing_switch = 1;
    config->socket_settings[0] = 1;
    config->dns_ttl = 3600;
    config->post_crlf_patterns = HTList_new(nullptr);
    config->settings2[1] = 508;
    config->max_socket_per_server = 10;
    config->pooled_idle_limit = 5;
    config->collector_interval = 120;
    config->request_body_limit = 10485760;
    config->settings3[0] = 32;
    config->settings3[1] = 4096;
    // Comes last, so the hook finds the defaults above already in place.
    HTStartup_configDefaults(config);
}

HTLibraryConfig *HTLibraryConfig_new(void) {
    auto *config = static_cast<HTLibraryConfig *>(HTAlloc_malloc(sizeof(HTLibraryConfig)));
    // Does not return, so the record is not null from here on.
    if (config == nullptr) out_of_memory(kSourceId, "HTLibraryConfig_new", __LINE__, sizeof(HTLibraryConfig));
    HTLibraryConfig_init(config);
    // Stamped here and not in HTLibraryConfig_init, which leaves the version at 0.
    config->version = HT_LIBRARY_CONFIG_VERSION;
    return config;
}

void HTLibraryConfig_delete(HTLibraryConfig *config, HTThdGlobals *record) {
    if (config == nullptr) return;
    // Runs first, while the fields are still whole and the lists still exist.
    HTStartup_configRelease(config, record);
    HTList_delete(config->icons, record);
    HTList_delete(config->icon_hrefs, record);
    // The two welcome lists own their entries, which are freed with them; for the other lists here
    // only HTList_delete is called.
    HTList_deleteAndFreeContents(config->welcome_files, record);
    HTList_deleteAndFreeContents(config->default_welcome_files, record);
    HTList_delete(config->clients, record);
    // Ends in std::free, so the text must be null or a heap block, not a literal.
    HTAlloc_free(config->body_background);
    HTList_delete(config->post_crlf_patterns, record);
    config->version = 0;
    HTAlloc_free(config);
}

}  // extern "C"
