// The suffix table and the content description of a file name.

#include "library/file/suffixes.h"

#include <cctype>
#include <cstring>
#include <string>

#include "library/atoms/atom.h"
#include "library/core/errors.h"
#include "library/core/ht_alloc.h"
#include "library/core/library_config.h"
#include "library/core/source_ids.h"
#include "library/core/thread_record.h"
#include "library/memory/mem_pool.h"
#include "library/request/request.h"
#include "library/rules/btree.h"
#include "library/text/strings.h"

namespace {

const char kSourceId[] = HT_SOURCE_ID("HTFILE");
// Qualities at or below this floor are left out of the product in HTGetContentDescription, so a
// suffix with quality 0 does not wipe out the quality of the whole name.
constexpr float kQualityFloor = 0.0000001f;

// Both arguments are whole HTSuffixEntry objects, so a search needs an entry as its key. The
// result is positive when the key sorts after the entry in the tree.
int compare_case(const void *in_tree, const void *key) {
    return std::strcmp(static_cast<const HTSuffixEntry *>(key)->suffix,
                       static_cast<const HTSuffixEntry *>(in_tree)->suffix);
}
int compare_nocase(const void *in_tree, const void *key) {
    return strcasecomp(static_cast<const HTSuffixEntry *>(key)->suffix,
                       static_cast<const HTSuffixEntry *>(in_tree)->suffix);
}

// The zeroed atom fields mean "not set", and 1.0 is neutral when qualities are multiplied. The
// entry owns its copy of the suffix; free_entry releases both.
HTSuffixEntry *new_entry(const char *suffix) {
    auto *entry = static_cast<HTSuffixEntry *>(HTAlloc_calloc(1, sizeof(HTSuffixEntry)));
    if (entry == nullptr) out_of_memory(kSourceId, "HTSetSuffix", __LINE__, sizeof(HTSuffixEntry));
    entry->suffix = HTAlloc_strdup(suffix);
    if (entry->suffix == nullptr) out_of_memory(kSourceId, "HTSetSuffix", __LINE__, std::strlen(suffix) + 1);
    entry->quality = 1.0f;
    return entry;
}

HTBTree *suffix_tree(HTLibraryConfig *config) { return static_cast<HTBTree *>(config->suffix_tree); }

HTSuffixEntry *find_suffix(HTLibraryConfig *config, const char *suffix) {
    if (config->suffix_tree == nullptr) return nullptr;
    // A throwaway key on the stack that borrows the caller's text; the comparison functions only
    // read it.
    HTSuffixEntry key = {};
    key.suffix = const_cast<char *>(suffix);
    HTBTElement *found = HTBTree_find(suffix_tree(config), &key);
    return found != nullptr ? static_cast<HTSuffixEntry *>(found->object) : nullptr;
}

HTAtom *lower_atom(const char *text) {
    std::string lower(text);
    // The cast is needed because tolower is undefined for negative char values. Lower case makes
    // "GZIP" and "gzip" the same atom.
    for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return HTAtom_for(lower.c_str());
}

// Must follow the same case rule as the tree's comparison function, so that client extensions and
// table suffixes are matched alike.
bool same_suffix(const char *a, const char *b, const HTLibraryConfig *config) {
    return config->suffix_case ? std::strcmp(a, b) == 0 : strcasecomp(a, b) == 0;
}

// The config of the calling thread, which every lookup reads.
HTLibraryConfig *config_of(HTThdGlobals *record) { return record != nullptr ? record->config : nullptr; }

void free_entry(HTSuffixEntry *entry) {
    if (entry == nullptr) return;
    HTAlloc_free(entry->suffix);
    HTAlloc_free(entry);
}

}  // namespace

extern "C" {

// Sets both entries without looking at old values, so it must run only while they are null. They
// are created together here and cleared together in HTSuffix_freeTable.
void HTSuffix_configDefaults(HTLibraryConfig *config) {
    config->no_suffix = new_entry("*");
    config->unknown_suffix = new_entry("*.*");
}

void HTSuffix_freeTable(HTLibraryConfig *config) {
    if (auto *tree = suffix_tree(config); tree != nullptr) {
        // The walk goes over the tree's elements, which stay in place while the entries they point
        // to are freed; the tree itself must go last.
        for (HTBTElement *at = HTBTree_next(tree, nullptr); at != nullptr; at = HTBTree_next(tree, at))
            free_entry(static_cast<HTSuffixEntry *>(at->object));
        HTBTree_free(tree);
    }
    config->suffix_tree = nullptr;
    free_entry(static_cast<HTSuffixEntry *>(config->no_suffix));
    free_entry(static_cast<HTSuffixEntry *>(config->unknown_suffix));
    // With the pointers cleared, a second call finds nothing to free and the table can be filled
    // anew.
    config->no_suffix = config->unknown_suffix = nullptr;
}

// Creates or updates the entry of a suffix. Null arguments leave the fields as they are, so
// separate calls add up, but the quality is overwritten by each call: a type set for ".html" with
// 0.8, followed by a language with 1.0, keeps the type and ends at 1.0.
void HTSetSuffix(const char *suffix, const char *type, const char *encoding, const char *language, float quality,
                 const char *charset, HTLibraryConfig *config, HTThdGlobals *record) {
    if (suffix == nullptr || config == nullptr) return;
    HTSuffixEntry *entry = nullptr;
    // "*" (names without a suffix) and "*.*" (unknown suffixes) live in their own fields, so an
    // ordinary search of the tree does not find them.
    if (std::strcmp(suffix, "*") == 0) {
        if (config->no_suffix == nullptr) HTSuffix_configDefaults(config);
        entry = static_cast<HTSuffixEntry *>(config->no_suffix);
    } else if (std::strcmp(suffix, "*.*") == 0) {
        if (config->unknown_suffix == nullptr) HTSuffix_configDefaults(config);
        entry = static_cast<HTSuffixEntry *>(config->unknown_suffix);
    } else {
        // The case rule is fixed when the tree is created, so suffix_case has to be set before the
        // first ordinary suffix is added.
        if (config->suffix_tree == nullptr)
            config->suffix_tree = HTBTree_new(config->suffix_case ? compare_case : compare_nocase, 0, nullptr);
        entry = find_suffix(config, suffix);
        if (entry == nullptr) {
            entry = new_entry(suffix);
            HTBTree_add(suffix_tree(config), entry);
        }
    }
    (void)record;
    if (type != nullptr) entry->type = HTAtom_for(type);
    if (encoding != nullptr) entry->encoding = lower_atom(encoding);
    if (language != nullptr) entry->language = HTAtom_for(language);
    if (charset != nullptr) entry->charset = HTAtom_for(charset);
    entry->quality = quality;
}

void HTAddType(const char *suffix, const char *type, const char *encoding, float quality, const char *charset,
               HTLibraryConfig *config, HTThdGlobals *record) {
    HTSetSuffix(suffix, type, encoding, nullptr, quality, charset, config, record);
}
void HTAddEncoding(const char *suffix, const char *encoding, float quality, HTLibraryConfig *config,
                   HTThdGlobals *record) {
    HTSetSuffix(suffix, nullptr, encoding, nullptr, quality, nullptr, config, record);
}
void HTAddLanguage(const char *suffix, const char *language, float quality, HTLibraryConfig *config,
                   HTThdGlobals *record) {
    HTSetSuffix(suffix, nullptr, nullptr, language, quality, nullptr, config, record);
}
void HTAddCharset(const char *suffix, const char *charset, float quality, HTLibraryConfig *config,
                  HTThdGlobals *record) {
    HTSetSuffix(suffix, nullptr, nullptr, nullptr, quality, charset, config, record);
}

// Cuts the last component into its base and its suffixes, which keep their dots: "/srv/a.tar.gz"
// gives "a", ".tar", ".gz" and returns 3. A leading dot starts no new part, so ".profile" is one
// part. The copies are pool memory; an empty name or one ending in a slash gives 0.
int HTSplitFilename(const char *name, char **parts, HTThdGlobals *record) {
    if (name == nullptr || *name == '\0' || parts == nullptr) return 0;
    int count = 0;
    const char *start = name;
    for (const char *at = name;; ++at) {
        if (*at == '/') {
            // Only the last component is split: dots in directory names are no suffixes.
            count = 0;
            start = at + 1;
            continue;
        }
        // A part ends at a dot that is not its first character, or at the end.
        if (*at != '\0' && (*at != '.' || at == start)) continue;
        if (at > start) {
            // The caller's array holds HT_SPLIT_PARTS_MAX parts; once it is full, the rest of the
            // name is dropped.
            if (count == HT_SPLIT_PARTS_MAX) break;
            parts[count++] = HTMemPool_copy(start, static_cast<size_t>(at - start), record);
        }
        if (*at == '\0') break;
        start = at;
    }
    return count;
}

// Reads the suffixes from right to left; parts[0] is the base and is not looked up. "page.html.gz"
// takes its encoding from ".gz" and its type from ".html", and the qualities are multiplied, so
// 0.8 and 0.5 give 0.4. Returns null without a suffix or when the last one is unknown.
HTContentDescription *HTGetContentDescription(char **parts, int count, HTRequest *request, HTThdGlobals *record) {
    HTLibraryConfig *config = config_of(record);
    if (config == nullptr || config->suffix_tree == nullptr || count < 2) return nullptr;
    auto *description = static_cast<HTContentDescription *>(HTMemPool_calloc(1, sizeof(HTContentDescription), record));
    description->quality = 1.0f;
    // The record is not null here, because config_of would have given no config for a null one.
    const auto *client = static_cast<const HTClientEntry *>(record->request.current_client);
    int stopped_at = -1;
    for (int i = count - 1; i >= 1; --i) {
        const char *suffix = parts[i];
        // A suffix that equals the current client's extension weighs the variant by the client's
        // value. The choice then depends on the client, so User-Agent is added to the request's
        // vary text.
        if (client != nullptr && same_suffix(client->extension, suffix, config)) {
            description->quality *= client->value;
            if (request != nullptr)
                request->vary = HTMemPool_cat(request->vary != nullptr ? request->vary : "", ", User-Agent", record);
            continue;
        }
        const HTSuffixEntry *entry = find_suffix(config, suffix);
        if (entry == nullptr) {
            // An unknown suffix ends the walk but keeps what was found to its right:
            // "notes.v2.txt" stops at ".v2" and still has the type of ".txt".
            stopped_at = i;
            break;
        }
        // Only empty fields are filled, so the rightmost suffix that sets a field wins.
        if (description->content_type == nullptr) description->content_type = entry->type;
        if (description->encoding == nullptr) description->encoding = entry->encoding;
        if (description->language == nullptr) description->language = entry->language;
        if (description->charset == nullptr) description->charset = entry->charset;
        if (entry->quality > kQualityFloor) description->quality *= entry->quality;
    }
    return stopped_at == count - 1 ? nullptr : description;
}

// Falls back in steps: the description from the suffixes, then the "*.*" entry for a name with a
// dot if that entry has a type, then the "*" entry. The returned type is never left unset, as
// WWW_BINARY stands in for a missing one.
HTAtom *HTFileFormat(const char *name, HTAtom **encoding, HTAtom **language, HTAtom **charset,
                     HTThdGlobals *record) {
    if (name == nullptr) return WWW_BINARY;
    char *parts[HT_SPLIT_PARTS_MAX];
    const int count = HTSplitFilename(name, parts, record);
    HTAtom *type = nullptr;
    HTAtom *found_encoding = nullptr, *found_language = nullptr, *found_charset = nullptr;
    // The null request keeps a plain type look-up from changing a vary text.
    if (const HTContentDescription *description = HTGetContentDescription(parts, count, nullptr, record)) {
        type = description->content_type;
        found_encoding = description->encoding;
        found_language = description->language;
        found_charset = description->charset;
    } else if (HTLibraryConfig *config = config_of(record); config != nullptr) {
        const auto *unknown = static_cast<const HTSuffixEntry *>(config->unknown_suffix);
        const auto *none = static_cast<const HTSuffixEntry *>(config->no_suffix);
        const HTSuffixEntry *entry =
            std::strchr(name, '.') != nullptr && unknown != nullptr && unknown->type != nullptr ? unknown : none;
        if (entry != nullptr) {
            type = entry->type;
            found_encoding = entry->encoding;
            found_language = entry->language;
            found_charset = entry->charset;
        }
    }
    // A missing encoding is reported as "binary", while a missing language or charset stays null,
    // so callers must test those two.
    if (encoding != nullptr) *encoding = found_encoding != nullptr ? found_encoding : HTAtom_for("binary");
    if (language != nullptr) *language = found_language;
    if (charset != nullptr) *charset = found_charset;
    return type != nullptr ? type : WWW_BINARY;
}

}  // extern "C"
