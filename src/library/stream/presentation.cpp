// Presentation records (recycled through per-thread free lists), conversion
// lists, accept lists, format matching and stream stack building.

#include <cstdlib>
#include <cstring>

#include "library/atoms/atom.h"
#include "library/core/errors.h"
#include "library/core/source_ids.h"
#include "library/core/thread_record.h"
#include "library/core/work_thread.h"
#include "library/lists/list.h"
#include "library/stream/presentation.h"
#include "library/text/strings.h"
#include "library/trace/trace.h"

extern "C" {
// Stores converter registrations and uses them to chain streams from an input format to the format
// a request wants. HTSetConversion fills a record and puts it on a conversion list; HTStreamStack
// asks find_path for the best chain over the request's list and the global one, then wraps the
// output stream converter by converter. HTFormatDelete hands the records back to a free list kept
// in the thread record, from which HTPresentation_allocate takes them again.
// HTPresentation_register must run before those free lists are used; until then records come
// straight from malloc.
float HTMaxSecs = 1e10f;
}

namespace {

const char kSourceId[] = HT_SOURCE_ID("HTFORMAT");
int presentation_slot = -1;

struct FreeList {
    HTPresentation *first;
};

// Null means that this thread has no free list, because the slot is not registered or out of range
// or the create hook has not run. Callers then fall back to plain malloc and free.
FreeList *free_list_of(HTThdGlobals *record) {
    if (record == nullptr || presentation_slot < 0 || presentation_slot >= HT_MODULE_SLOTS) return nullptr;
    return static_cast<FreeList *>(record->module_data[presentation_slot]);
}

// The memory is not cleared, so whoever takes a record must set its fields before they are read,
// as HTSetConversion does.
HTPresentation *new_record() {
    auto *presentation = static_cast<HTPresentation *>(std::malloc(sizeof(HTPresentation)));
    if (presentation == nullptr) out_of_memory(kSourceId, "HTPresentation_allocate", __LINE__, sizeof(HTPresentation));
    return presentation;
}

void refill(FreeList *list) {
    for (int i = 0; i < HT_PRESENTATION_BATCH; ++i) {
        HTPresentation *presentation = new_record();
        presentation->link = list->first;
        list->first = presentation;
    }
}

bool contains_star(const char *text) { return std::strchr(text, '*') != nullptr; }

// Lower-casing happens in the caller's own buffer, so with `lower` set the name must be writable.
// An empty name adds nothing, and a repeated name adds a second entry.
void add_accept(HTList *list, char *name, float quality, bool lower, HTThdGlobals *record) {
    if (list == nullptr || name == nullptr || *name == '\0') return;
    if (lower) strlwr(name);
    auto *entry = static_cast<HTAcceptEntry *>(std::calloc(1, sizeof(HTAcceptEntry)));
    if (entry == nullptr) out_of_memory(kSourceId, "HTAccept", __LINE__, sizeof(HTAcceptEntry));
    entry->atom = HTAtom_for(name);
    entry->quality = quality;
    HTList_addObject(list, entry, record);
}

// Identical atoms match without a look at their names; otherwise the first argument is the
// pattern, so swapping the two changes the result.
bool matches(HTAtom *pattern, HTAtom *type) { return pattern == type || mime_match(pattern, type); }

// Depth-first search for the chain with the highest product of qualities. With A to C at 0.5, A to
// B at 0.9 and B to C at 0.8, the detour gives 0.72 and wins whichever entry comes first. The
// returned list only points at records that stay owned by the conversion lists, so deleting a path
// leaves them alone.
HTList *find_path(HTList *lists[2], HTAtom *from, HTAtom *to, float *quality, HTAtom *origin, int depth,
                  HTThdGlobals *record) {
    float best = -1e30f;
    HTList *path = nullptr;
    bool done = false;
    for (int l = 0; l < 2 && !done; ++l) {
        HTList *cursor = lists[l];
        while (!done) {
            auto *presentation = static_cast<HTPresentation *>(HTList_nextObjectF(&cursor));
            if (presentation == nullptr) break;
            // A strict comparison keeps the earlier of two equal candidates, and so prefers the
            // request's list, which is searched first. It also prunes: with later qualities of at
            // most 1, a chain starting here cannot exceed this converter's own quality.
            if (!(presentation->quality > best)) continue;
            if (!matches(presentation->rep, from)) continue;
            if (matches(presentation->rep_out, to)) {
                best = presentation->quality;
                if (path != nullptr) HTList_delete(path, record);
                path = HTList_new(record);
                HTList_addObject(path, presentation, record);
                // A direct converter this good ends the search through both lists; below 0.99 the
                // remaining entries may still beat it.
                done = best >= 0.99f;
                HT_TRACE(HT_TRACE_format, done ? "............ we'll use this converter\n"
                                               : "............ we'll consider this converter\n");
                continue;
            }
            // A converter leading back to the format the whole search started from can only make a
            // circle, so it is not followed.
            if (matches(presentation->rep_out, origin)) {
                HT_TRACE(HT_TRACE_format, "............ Oh no! This'll lead to a loop!\n");
                continue;
            }
            // The depth bound keeps a cycle between two intermediate formats
            // from recursing without end; no real stack is this deep.
            if (depth >= 16) continue;
            float sub_quality = 0;
            // The inner search starts with its own lowest best value, so it may return a path that
            // loses once multiplied by this converter's quality; that path is deleted below.
            HTList *sub = find_path(lists, presentation->rep_out, to, &sub_quality, origin, depth + 1, record);
            if (sub == nullptr) continue;
            const float value = sub_quality * presentation->quality;
            if (value > best) {
                best = value;
                if (path != nullptr) HTList_delete(path, record);
                // Appending puts the converter nearest the input last, the order HTStreamStack
                // needs to build from the output end.
                HTList_appendObject(sub, presentation, record);
                path = sub;
                HT_TRACE(HT_TRACE_format, "............ this converter looks like a good start.\n");
            } else {
                HTList_delete(sub, record);
                HT_TRACE(HT_TRACE_format, "............ this converter is just a red herring.\n");
            }
        }
    }
    HT_TRACE(HT_TRACE_format, "findPath.... %s building stack from %s to %s; quality=%0.2f.\n",
             path != nullptr ? "succeeded" : "failed", HTAtom_getName(from), HTAtom_getName(to), best);
    // Written on failure too, when it holds -1e30, so callers should test the returned list.
    if (quality != nullptr) *quality = best;
    return path;
}

}  // namespace

extern "C" {

int HTPresentation_register(void) {
    presentation_slot = HTWorkThread_addModule("HTPresentation", HTPresentation_threadSpecificCreate,
                                               HTPresentation_threadSpecificDestroy, nullptr, nullptr);
    return presentation_slot;
}

// The list is filled before it is stored in the slot. An out-of-range slot leaves the record as it
// was.
HTThdGlobals *HTPresentation_threadSpecificCreate(int slot, int, HTThdGlobals *record) {
    if (record == nullptr || slot < 0 || slot >= HT_MODULE_SLOTS) return record;
    auto *list = static_cast<FreeList *>(std::calloc(1, sizeof(FreeList)));
    if (list == nullptr) out_of_memory(kSourceId, "HTPresentation_threadSpecificCreate", __LINE__, sizeof(FreeList));
    refill(list);
    record->module_data[slot] = list;
    return record;
}

// Frees only the records lying on the free list; those still held by a conversion list are
// untouched. Clearing the slot makes later calls on this record fall back to malloc and free.
void HTPresentation_threadSpecificDestroy(int slot, int, HTThdGlobals *record) {
    if (record == nullptr || slot < 0 || slot >= HT_MODULE_SLOTS) return;
    auto *list = static_cast<FreeList *>(record->module_data[slot]);
    if (list == nullptr) return;
    while (HTPresentation *presentation = list->first) {
        list->first = presentation->link;
        std::free(presentation);
    }
    std::free(list);
    record->module_data[slot] = nullptr;
}

HTPresentation *HTPresentation_allocate(HTThdGlobals *record) {
    FreeList *list = free_list_of(record);
    if (list == nullptr) return new_record();
    if (list->first == nullptr) refill(list);
    HTPresentation *presentation = list->first;
    list->first = presentation->link;
    // The link still pointed into the free list. The other fields keep whatever an earlier use
    // left in them.
    presentation->link = nullptr;
    return presentation;
}

// The records from first to last must already be joined through `link`. With a free list the whole
// chain is spliced in by two writes, whatever its length. Since every record is its own malloc
// block, it may join the list of another thread than the one it came from.
void HTPresentation_deallocateChain(HTPresentation *first, HTPresentation *last, HTThdGlobals *record) {
    if (first == nullptr) return;
    FreeList *list = free_list_of(record);
    if (list == nullptr) {
        while (first != nullptr) {
            // The link is read before the record is freed, and the walk ends at `last` without
            // following its link.
            HTPresentation *next = first == last ? nullptr : first->link;
            std::free(first);
            first = next;
        }
        return;
    }
    last->link = list->first;
    list->first = first;
}

void HTSetConversion(HTList *list, const char *input, const char *output, HTConverter converter, HTAtom *name,
                     float quality, float secs, float secs_per_byte, HTThdGlobals *record) {
    if (list == nullptr || input == nullptr || output == nullptr) return;
    HTPresentation *presentation = HTPresentation_allocate(record);
    presentation->rep = HTAtom_for(input);
    presentation->rep_name = HTAtom_getName(presentation->rep);
    presentation->rep_out = HTAtom_for(output);
    presentation->rep_out_name = HTAtom_getName(presentation->rep_out);
    presentation->converter = converter;
    presentation->converter_name = name;
    // A recycled record must not carry an old pointer here, because HTFormatDelete frees the
    // parameter.
    presentation->parameter = nullptr;
    presentation->quality = quality;
    presentation->secs = secs;
    presentation->secs_per_byte = secs_per_byte;
    presentation->link = nullptr;
    HTList_addObject(list, presentation, record);
}

void HTAcceptEncoding(HTList *list, char *name, float quality, HTThdGlobals *record) {
    add_accept(list, name, quality, true, record);
}
void HTAcceptLanguage(HTList *list, char *name, float quality, HTThdGlobals *record) {
    add_accept(list, name, quality, false, record);
}
void HTAcceptCharset(HTList *list, char *name, float quality, HTThdGlobals *record) {
    add_accept(list, name, quality, false, record);
}

void HTFreeAcceptList(HTList *list, HTThdGlobals *record) {
    if (list == nullptr) return;
    HTList_deleteAndFreeContents(list, record);
}

// Joins the records through `link` during the walk, so that after the list is deleted they go back
// in one call. The parameters are freed here because recycling keeps the record but not what it
// points to.
void HTFormatDelete(HTList *list, HTThdGlobals *record) {
    if (list == nullptr) return;
    HTPresentation *first = nullptr;
    HTPresentation *last = nullptr;
    HTList *cursor = list;
    while (auto *presentation = static_cast<HTPresentation *>(HTList_nextObjectF(&cursor))) {
        std::free(presentation->parameter);
        presentation->parameter = nullptr;
        presentation->link = nullptr;
        if (last != nullptr) last->link = presentation;
        else first = presentation;
        last = presentation;
    }
    HTList_delete(list, record);
    HTPresentation_deallocateChain(first, last, record);
}

int mime_match(HTAtom *pattern, HTAtom *type) {
    if (pattern == nullptr || type == nullptr) return 0;
    const char *p = HTAtom_getName(pattern);
    const char *t = HTAtom_getName(type);
    if (p == nullptr || *p == '\0' || t == nullptr) return 0;
    if (std::strcmp(p, "*") == 0) return 1;
    const char *p_slash = std::strchr(p, '/');
    const char *t_slash = std::strchr(t, '/');
    if (contains_star(p) && p_slash != nullptr && t_slash != nullptr) {
        if (p_slash > p && p_slash[-1] == '*') return p_slash[1] == '*' || strcasecomp(p_slash + 1, t_slash + 1) == 0;
        if (p_slash[1] == '*' && p_slash - p == t_slash - t)
            return strncasecomp(p, t, static_cast<int>(p_slash - p)) == 0;
        return 0;
    }
    const size_t length = std::strlen(p);
    for (const char *at = t; *at != '\0'; ++at)
        if (strncasecomp(at, p, static_cast<int>(length)) == 0) return 1;
    return 0;
}

HTList *HTStreamStack_findPath(HTAtom *from, HTAtom *to, HTRequest *request, float *quality, HTAtom *origin,
                               HTThdGlobals *record) {
    HTList *lists[2] = {request != nullptr ? request->conversions : nullptr, HTConversions};
    return find_path(lists, from, to, quality, origin, 0, record);
}

HTStream *HTStreamStack(HTAtom *from, HTRequest *request, HTThdGlobals *record) {
    if (request == nullptr) return nullptr;
    HTAtom *to = request->output_format;
    if (HTTrace_module(HT_TRACE_format) || HTTrace_module(HT_TRACE_stack))
        tfprintf(stderr, "HTFormat.... Constructing stream stack for %s to %s\n", HTAtom_getName(from),
                 HTAtom_getName(to));
    // Nothing needs converting, so the caller writes straight into the request's output stream.
    if (to == WWW_SOURCE || to == from) {
        HT_TRACE(HT_TRACE_format, "HTFormat.... degenerate stream stack constructed.\n");
        return request->output_stream;
    }
    if (request->use_default_converter && request->default_converter != nullptr) {
        HT_TRACE(HT_TRACE_format, "HTFormat.... using default converter.\n");
        return request->default_converter(request, nullptr, from, to, request->output_stream, record);
    }
    float quality = 0;
    HTList *path = HTStreamStack_findPath(from, to, request, &quality, from, record);
    if (path == nullptr) return nullptr;
    HTStream *sink = request->output_stream;
    HTList *cursor = path;
    while (auto *presentation = static_cast<HTPresentation *>(HTList_nextObjectF(&cursor))) {
        HT_TRACE(HT_TRACE_format, "buildStack... adding converter %s.\n", HTAtom_getName(presentation->converter_name));
        // Built backwards: the first converter writes to the output stream, each later one writes
        // to the stream made before it, and the last one, which takes the input, is returned. They
        // receive the formats of the whole stack, not those of their own step.
        sink = presentation->converter(request, presentation->parameter, from, to, sink, record);
    }
    HTList_delete(path, record);
    return sink;
}

// Rates a single conversion step, not a chain, and takes the first fitting entry rather than the
// best. The input format must be the identical atom; only the output side may use a wildcard. No
// entry gives -1e30.
float HTStackValue(HTList *list, HTAtom *from, HTAtom *to, float quality, long length) {
    if (to == WWW_SOURCE || to == from) return 0;
    HTList *lists[2] = {list, HTConversions};
    for (HTList *current : lists) {
        HTList *cursor = current;
        while (auto *presentation = static_cast<HTPresentation *>(HTList_nextObjectF(&cursor))) {
            if (presentation->rep != from || !matches(presentation->rep_out, to)) continue;
            float value = quality * presentation->quality;
            // Zero switches the time cost off and avoids the division. With HTMaxSecs 60, quality
            // 1, converter quality 0.8, 2 seconds fixed and 0.001 per byte, 10000 bytes cost 12 /
            // 60 = 0.2 and the value is 0.6.
            if (HTMaxSecs != 0)
                value -= (presentation->secs_per_byte * static_cast<float>(length) + presentation->secs) / HTMaxSecs;
            return value;
        }
    }
    return -1e30f;
}

}  // extern "C"
