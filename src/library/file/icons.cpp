// The icon and icon-link tables of listings and their look-ups.

#include <cstring>
#include <string>

#include "library/atoms/atom.h"
#include "library/core/errors.h"
#include "library/core/ht_alloc.h"
#include "library/core/library_config.h"
#include "library/core/source_ids.h"
#include "library/core/thread_record.h"
#include "library/dns/inet.h"
#include "library/file/icons.h"
#include "library/file/owned_text.h"
#include "library/lists/list.h"
#include "library/memory/mem_pool.h"
#include "library/rules/pattern.h"

namespace {

// Keeps the icons and icon links of a configuration and picks the ones a listing entry gets. The
// HTAdd functions build heap entries and hang them on the HTLibraryConfig, in the pattern list,
// the suffix list or one of four special slots, and HTClearIcons frees them again. The HTGet
// functions reach the same tables through the thread record and return pointers into them, not
// copies. A result therefore lasts until the tables are cleared or its slot is replaced.
const char kSourceId[] = HT_SOURCE_ID("HTICONS");
// Stands in for the machine's name when it cannot be had.
const char kPlaceholderHost[] = "localhost";

// The entry owns its three texts and is released with free_icon. The function argument is the name
// that an out-of-memory report carries.
HTIconEntry *new_icon(const char *url, const char *alt, const char *pattern, const char *function) {
    auto *icon = static_cast<HTIconEntry *>(HTAlloc_calloc(1, sizeof(HTIconEntry)));
    if (icon == nullptr) out_of_memory(kSourceId, function, __LINE__, sizeof(HTIconEntry));
    icon->url = weblib_file::OwnedCopy(url, function);
    icon->alt = weblib_file::OwnedCopy(alt, function);
    icon->pattern = weblib_file::OwnedCopy(pattern, function);
    return icon;
}

void free_icon(HTIconEntry *icon) {
    if (icon == nullptr) return;
    HTAlloc_free(icon->url);
    HTAlloc_free(icon->alt);
    HTAlloc_free(icon->pattern);
    HTAlloc_free(icon);
}

// With create false, a configuration without special icons yields null and stays as it was, which
// the look-ups and HTClearIcons count on. A new block is zeroed, so its four slots start out null.
HTSpecialIcons *specials(HTLibraryConfig *config, bool create) {
    if (config->special_icons == nullptr && create) {
        config->special_icons = HTAlloc_calloc(1, sizeof(HTSpecialIcons));
        if (config->special_icons == nullptr) out_of_memory(kSourceId, "HTAddIcon", __LINE__, sizeof(HTSpecialIcons));
    }
    return static_cast<HTSpecialIcons *>(config->special_icons);
}

// The member pointer chooses the slot, so the four functions for special icons share this code. A
// null url empties the slot. The icon that was there is freed, so pointers to it from an earlier
// look-up must no longer be used. The pattern stays null because special icons are reached by slot
// and not by matching.
void replace_special(HTIconEntry *HTSpecialIcons::*slot, const char *url, const char *alt, HTLibraryConfig *config) {
    if (config == nullptr) return;
    HTSpecialIcons *icons = specials(config, true);
    free_icon(icons->*slot);
    icons->*slot = url != nullptr ? new_icon(url, alt, nullptr, "HTAddSpecialIcon") : nullptr;
}

const HTSpecialIcons *specials_of(HTThdGlobals *record) {
    return record != nullptr && record->config != nullptr ? specials(record->config, false) : nullptr;
}

const HTIconEntry *unknown_icon(const HTSpecialIcons *icons) {
    if (icons == nullptr) return nullptr;
    return icons->unknown != nullptr ? icons->unknown : icons->blank;
}

// Both halves of "type/subtype" match their halves of the pattern.
bool type_matches(const char *pattern, const char *type) {
    const char *pattern_slash = std::strchr(pattern, '/');
    const char *type_slash = std::strchr(type, '/');
    if (pattern_slash == nullptr || type_slash == nullptr) return false;
    const std::string pattern_major(pattern, static_cast<size_t>(pattern_slash - pattern));
    const std::string type_major(type, static_cast<size_t>(type_slash - type));
    return HTAA_templateMatch(pattern_major.c_str(), type_major.c_str()) &&
           HTAA_templateMatch(pattern_slash + 1, type_slash + 1);
}

// The pattern's own form chooses what it is tested against: one with a slash goes with the content
// type, one without goes with the encoding. An entry that lacks the atom in question does not
// match.
bool icon_matches(const HTIconEntry *icon, HTAtom *type, HTAtom *encoding) {
    if (std::strchr(icon->pattern, '/') != nullptr)
        return type != nullptr && type_matches(icon->pattern, HTAtom_getName(type));
    return encoding != nullptr && HTAA_templateMatch(icon->pattern, HTAtom_getName(encoding));
}

}  // namespace

extern "C" {

// HTGetIcon returns the first match in list order, so the order of these calls matters where
// patterns overlap. A null alt is accepted, but a call with a null url or pattern is dropped
// without a report.
void HTAddIcon(const char *url, const char *alt, const char *pattern, HTLibraryConfig *config, HTThdGlobals *) {
    if (url == nullptr || pattern == nullptr || config == nullptr) return;
    if (config->icons == nullptr) config->icons = HTList_new(nullptr);
    HTList_appendObject(config->icons, new_icon(url, alt, pattern, "HTAddIcon"), nullptr);
}

// The suffix has to begin with its dot and hold no second one. HTGetHref searches with the text
// from the last dot on, so an entry for ".tar.gz" would not be found.
void HTAddHref(const char *url, const char *suffix, HTLibraryConfig *config, HTThdGlobals *) {
    if (url == nullptr || suffix == nullptr || config == nullptr) return;
    auto *href = static_cast<HTHrefEntry *>(HTAlloc_calloc(1, sizeof(HTHrefEntry)));
    if (href == nullptr) out_of_memory(kSourceId, "HTAddHref", __LINE__, sizeof(HTHrefEntry));
    href->url = weblib_file::OwnedCopy(url, "HTAddHref");
    href->suffix = weblib_file::OwnedCopy(suffix, "HTAddHref");
    if (config->icon_hrefs == nullptr) config->icon_hrefs = HTList_new(nullptr);
    HTList_addObject(config->icon_hrefs, href, nullptr);
}

void HTAddUnknownIcon(const char *url, const char *alt, HTLibraryConfig *config) {
    replace_special(&HTSpecialIcons::unknown, url, alt, config);
}
void HTAddBlankIcon(const char *url, const char *alt, HTLibraryConfig *config) {
    replace_special(&HTSpecialIcons::blank, url, alt, config);
}
void HTAddParentIcon(const char *url, const char *alt, HTLibraryConfig *config) {
    replace_special(&HTSpecialIcons::parent, url, alt, config);
}
void HTAddDirIcon(const char *url, const char *alt, HTLibraryConfig *config) {
    replace_special(&HTSpecialIcons::directory, url, alt, config);
}

void HTClearIcons(HTLibraryConfig *config) {
    if (config == nullptr) return;
    // The entries go first, since the list is needed to reach them. Setting the pointer to null
    // afterwards lets a later HTAddIcon start a new list.
    HTList *cursor = config->icons;
    while (auto *icon = static_cast<HTIconEntry *>(HTList_nextObjectF(&cursor))) free_icon(icon);
    HTList_delete(config->icons, nullptr);
    config->icons = nullptr;
    cursor = config->icon_hrefs;
    while (auto *href = static_cast<HTHrefEntry *>(HTList_nextObjectF(&cursor))) {
        HTAlloc_free(href->url);
        HTAlloc_free(href->suffix);
        HTAlloc_free(href);
    }
    HTList_delete(config->icon_hrefs, nullptr);
    config->icon_hrefs = nullptr;
    if (HTSpecialIcons *icons = specials(config, false); icons != nullptr) {
        // The slots are read out of the block, so it is freed after the icons it points to.
        for (HTIconEntry *icon : {icons->unknown, icons->blank, icons->parent, icons->directory}) free_icon(icon);
        HTAlloc_free(icons);
        config->special_icons = nullptr;
    }
}

// The 0x8000 bit is tested first, so a mode such as 0xA000, which also holds 0x2000, takes the
// pattern search and not the directory icon. A search without a match, a missing directory icon
// and the remaining modes end at the unknown icon, then the blank one, and at null when neither is
// set.
const HTIconEntry *HTGetIcon(unsigned int mode, HTAtom *type, HTAtom *encoding, HTThdGlobals *record) {
    const HTSpecialIcons *icons = specials_of(record);
    if ((mode & 0x8000) != 0) {
        HTList *cursor = record != nullptr && record->config != nullptr ? record->config->icons : nullptr;
        while (auto *icon = static_cast<const HTIconEntry *>(HTList_nextObjectF(&cursor)))
            if (icon_matches(icon, type, encoding)) return icon;
        return unknown_icon(icons);
    }
    if ((mode & 0x4000) != 0 || (mode & 0x2000) != 0) {
        if (icons != nullptr && icons->directory != nullptr) return icons->directory;
    }
    return unknown_icon(icons);
}

// For "notes.old.txt" the text compared is ".txt", and letter case counts. A name without a dot
// has no link.
const HTHrefEntry *HTGetHref(const char *name, HTThdGlobals *record) {
    if (name == nullptr || record == nullptr || record->config == nullptr) return nullptr;
    const char *dot = std::strrchr(name, '.');
    if (dot == nullptr) return nullptr;
    HTList *cursor = record->config->icon_hrefs;
    while (auto *href = static_cast<const HTHrefEntry *>(HTList_nextObjectF(&cursor)))
        if (std::strcmp(href->suffix, dot) == 0) return href;
    return nullptr;
}

const HTIconEntry *HTGetParentIcon(HTThdGlobals *record) {
    const HTSpecialIcons *icons = specials_of(record);
    if (icons == nullptr) return nullptr;
    // The list gives the order of preference, and the first slot that is filled wins.
    for (const HTIconEntry *icon : {icons->parent, icons->directory, icons->blank, icons->unknown})
        if (icon != nullptr) return icon;
    return nullptr;
}

// Has no fall-back: an unset blank icon gives null even when other special icons exist.
const HTIconEntry *HTGetBlankIcon(HTThdGlobals *record) {
    const HTSpecialIcons *icons = specials_of(record);
    return icons != nullptr ? icons->blank : nullptr;
}

char *HTFullSelfReference(const char *host, const char *path, int port, int pooled, HTThdGlobals *record) {
    if (path == nullptr || *path != '/') return nullptr;
    const char *name = host != nullptr && *host != '\0' ? host : HTHostName();
    if (name == nullptr || *name == '\0') name = kPlaceholderHost;
    std::string url = std::string("http://") + name;
    if (port > 0 && port != 80) url += ":" + std::to_string(port);
    url += path;
    return pooled ? HTMemPoolStrdup(url.c_str(), record) : HTAlloc_strdup(url.c_str());
}

}  // extern "C"
