// Ranking of negotiated variants by the request's Accept qualities.

#include <string>
#include <vector>

#include "library/atoms/atom.h"
#include "library/lists/list.h"
#include "library/memory/mem_pool.h"
#include "library/stream/presentation.h"
#include "library/trace/trace.h"

namespace {

// Scores variants against the request's accept lists and rewrites the variant list with the best
// first. HTRank looks up a quality for type, language, encoding and charset through scan,
// multiplies them into the variant's own quality and drops variants without an acceptable type.
// The type list holds presentations while the other three hold accept entries, and the enum tells
// the helpers which layout to read. Header names whose entries matched are gathered for the
// caller's vary string.
enum class Kind { Presentation, Accept };

// The list stores untyped pointers, so the kind must fit the list being scanned; a wrong one would
// read the entry through the wrong structure.
HTAtom *atom_of(void *entry, Kind kind) {
    return kind == Kind::Presentation ? static_cast<HTPresentation *>(entry)->rep
                                      : static_cast<HTAcceptEntry *>(entry)->atom;
}

float quality_of(void *entry, Kind kind) {
    return kind == Kind::Presentation ? static_cast<HTPresentation *>(entry)->quality
                                      : static_cast<HTAcceptEntry *>(entry)->quality;
}

// The quality the list gives the value: an entry of the same atom at once,
// else the last entry that matches; `found` tells whether any did.
float scan(HTList *list, HTAtom *value, Kind kind, bool &found) {
    found = false;
    float quality = 0;
    HTList *cursor = list;
    while (void *entry = HTList_nextObjectF(&cursor)) {
        HTAtom *atom = atom_of(entry, kind);
        if (atom == value) {
            found = true;
            return quality_of(entry, kind);
        }
        if (mime_match(atom, value)) {
            found = true;
            quality = quality_of(entry, kind);
        }
    }
    return quality;
}

// These encodings leave the factor at 1 without consulting the encoding list.
bool plain_encoding(HTAtom *encoding) {
    return encoding == WWW_ENC_7BIT || encoding == WWW_ENC_8BIT || encoding == WWW_ENC_BINARY;
}

struct Ranked {
    HTVariant *variant;
    size_t order;
};

const char *name_or(HTAtom *atom, const char *fallback) {
    const char *name = atom != nullptr ? HTAtom_getName(atom) : nullptr;
    return name != nullptr ? name : fallback;
}

}  // namespace

extern "C" {

// Changes the variants' qualities in place, so ranking the same variants again would multiply the
// factors in twice. Returns 1 when at least one variant is left, 0 otherwise. Dropped variants
// leave the list but are not freed here.
int HTRank(HTList *variants, HTList *types, HTList *languages, HTList *encodings, HTList *charsets, char **vary,
           HTThdGlobals *record) {
    if (variants == nullptr) return 0;
    std::vector<Ranked> kept;
    std::string added;
    size_t order = 0;
    HTList *cursor = variants;
    while (auto *variant = static_cast<HTVariant *>(HTList_nextObjectF(&cursor))) {
        bool found = false;
        // Stays negative when the variant has no type, there is no type list or nothing matches,
        // and the test further down then drops the variant.
        float type = -1;
        if (variant->content_type != nullptr && types != nullptr) {
            const float q = scan(types, variant->content_type, Kind::Presentation, found);
            if (found) {
                type = q;
                added += ", Accept";
            }
        }
        // Used when the variant names no language, the list is empty or nothing matches. A variant
        // whose language matches at 0.5 thus scores five times as high as one left at this
        // default.
        float language = 0.1f;
        if (variant->language != nullptr && !HTList_isEmptyF(languages)) {
            const float q = scan(languages, variant->language, Kind::Accept, found);
            if (found) {
                language = q;
                added += ", Accept-Language";
            }
        }
        // Unlike language, an encoding or charset without a matching entry costs nothing.
        float encoding = 1.0f;
        if (variant->encoding != nullptr && !plain_encoding(variant->encoding) && !HTList_isEmptyF(encodings)) {
            const float q = scan(encodings, variant->encoding, Kind::Accept, found);
            if (found) {
                encoding = q;
                added += ", Accept-Encoding";
            }
        }
        float charset = 1.0f;
        if (variant->charset != nullptr && !HTList_isEmptyF(charsets)) {
            const float q = scan(charsets, variant->charset, Kind::Accept, found);
            if (found) {
                charset = q;
                added += ", Accept-Charset";
            }
        }
        if (HTTrace_level(HT_TRACE_format, HT_TRACE_HIGH))
            tfprintf(stderr, " ## FOR FILE \"%s\" (%.3f) VALUES type %.3f enc %.3f lang %.3f chr %.3f\n",
                     variant->file_name != nullptr ? variant->file_name : "", variant->quality, type, encoding,
                     language, charset);
        // Only the type can exclude a variant; a zero for language, encoding or charset keeps it
        // in the list with quality 0.
        if (type <= 0) continue;
        // Own quality 1.0, type 0.8 and language 0.5 give 0.4; with the default language the same
        // variant gets 0.08.
        variant->quality *= type * language * encoding * charset;
        kept.push_back({variant, order++});
    }
    // Highest quality first; equal qualities keep the order they came in.
    std::vector<Ranked> sorted;
    // Insertion sort: qualities 0.4, 0.08, 0.4 place the third variant behind the first and ahead
    // of the second.
    for (const Ranked &entry : kept) {
        auto at = sorted.begin();
        while (at != sorted.end() && at->variant->quality >= entry.variant->quality) ++at;
        sorted.insert(at, entry);
    }
    // The list is emptied and refilled rather than replaced, so the caller's pointer stays valid.
    while (HTList_removeFirstObject(variants, record) != nullptr) {
    }
    for (const Ranked &entry : sorted) HTList_appendObject(variants, entry.variant, record);
    // A null string counts as empty, and with no match the caller's string is left unchanged.
    if (vary != nullptr && !added.empty()) *vary = HTMemPool_cat(*vary != nullptr ? *vary : "", added.c_str(), record);
    if (HTTrace_module(HT_TRACE_format) && !sorted.empty()) {
        tfprintf(stderr, "Ranking..... RANK QUALITY CONTENT-TYPE         LANGUAGE ENCODING    FILE\n");
        int rank = 1;
        for (const Ranked &entry : sorted)
            tfprintf(stderr, "%d.   %.4f  %-20.20s %-8.8s %-10.10s %-12.12s %s\n", rank++, entry.variant->quality,
                     name_or(entry.variant->content_type, "-"), name_or(entry.variant->language, "-"),
                     name_or(entry.variant->encoding, "-"), name_or(entry.variant->charset, "-"),
                     entry.variant->file_name != nullptr ? entry.variant->file_name : "");
    }
    return sorted.empty() ? 0 : 1;
}

}  // extern "C"
