#pragma once
/* Presentations (registered converters between formats), the stream stack
 * that chains converters from a protocol's input format to the request's
 * output format, the ranking of negotiated variants by the request's Accept
 * qualities, and the accept lists. */

#include "library/core/ht_defs.h"
#include "library/request/request.h"
#include "library/stream/stream.h"

HT_BEGIN_DECLS

typedef struct HTPresentation {
    HTAtom *rep;
    const char *rep_name;
    HTAtom *rep_out;
    const char *rep_out_name;
    HTConverter converter;
    HTAtom *converter_name;
    char *parameter; /* freed with the record when set */
    float quality;
    float secs;
    float secs_per_byte;
    struct HTPresentation *link;
} HTPresentation;

/* A negotiated variant (made by content negotiation, ranked here). */
typedef struct HTVariant {
    char *file_name;
    HTAtom *content_type;
    HTAtom *language;
    HTAtom *encoding;
    HTAtom *charset;
    void *spare;
    float quality;
} HTVariant;

#define HT_PRESENTATION_BATCH 32

extern float HTMaxSecs;

int HTPresentation_register(void);
HTThdGlobals *HTPresentation_threadSpecificCreate(int slot, int type, HTThdGlobals *record);
void HTPresentation_threadSpecificDestroy(int slot, int type, HTThdGlobals *record);
HTPresentation *HTPresentation_allocate(HTThdGlobals *record);
void HTPresentation_deallocateChain(HTPresentation *first, HTPresentation *last, HTThdGlobals *record);

void HTSetConversion(HTList *list, const char *input, const char *output, HTConverter converter, HTAtom *name,
                     float quality, float secs, float secs_per_byte, HTThdGlobals *record);
void HTAcceptEncoding(HTList *list, char *name, float quality, HTThdGlobals *record);
void HTAcceptLanguage(HTList *list, char *name, float quality, HTThdGlobals *record);
void HTAcceptCharset(HTList *list, char *name, float quality, HTThdGlobals *record);
void HTFreeAcceptList(HTList *list, HTThdGlobals *record);
void HTFormatDelete(HTList *list, HTThdGlobals *record);

int mime_match(HTAtom *pattern, HTAtom *type);
int HTRank(HTList *variants, HTList *types, HTList *languages, HTList *encodings, HTList *charsets, char **vary,
           HTThdGlobals *record);
float HTStackValue(HTList *list, HTAtom *from, HTAtom *to, float quality, long length);
/* A path from the converter producing `to` (first) to the one taking `from`
 * (last), or null; the list is the caller's. */
HTList *HTStreamStack_findPath(HTAtom *from, HTAtom *to, HTRequest *request, float *quality, HTAtom *origin,
                               HTThdGlobals *record);
HTStream *HTStreamStack(HTAtom *from, HTRequest *request, HTThdGlobals *record);

HT_END_DECLS
