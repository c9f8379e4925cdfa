#pragma once
/* The suffix table of local files: file name suffixes mapped to content
 * type, encoding, language, charset and a quality, kept in the library
 * configuration; the user-agent client list that weighs suffixes per
 * client; and the content description of a name made from them. The FTP,
 * Gopher and listing units ask it for the type of a name too. */

#include "library/core/ht_defs.h"
#include "library/stream/presentation.h"

HT_BEGIN_DECLS

typedef struct HTSuffixEntry {
    char *suffix; /* with its leading "."; "*" and "*.*" for the built-in entries */
    HTAtom *type;
    HTAtom *encoding; /* lower case */
    HTAtom *language;
    float quality;
    HTAtom *charset;
} HTSuffixEntry;

typedef struct HTClientEntry {
    char *extension;
    float value;
    struct HTPattern *pattern; /* matched against the User-Agent text, case counting */
} HTClientEntry;

/* The description of a variant: the path word is set by content negotiation. */
typedef HTVariant HTContentDescription;

#define HT_SPLIT_PARTS_MAX 15

void HTAddType(const char *suffix, const char *type, const char *encoding, float quality, const char *charset,
               HTLibraryConfig *config, HTThdGlobals *record);
void HTAddEncoding(const char *suffix, const char *encoding, float quality, HTLibraryConfig *config,
                   HTThdGlobals *record);
void HTAddLanguage(const char *suffix, const char *language, float quality, HTLibraryConfig *config,
                   HTThdGlobals *record);
void HTAddCharset(const char *suffix, const char *charset, float quality, HTLibraryConfig *config,
                  HTThdGlobals *record);
void HTSetSuffix(const char *suffix, const char *type, const char *encoding, const char *language, float quality,
                 const char *charset, HTLibraryConfig *config, HTThdGlobals *record);
/* The built-in entries, made by HTLibraryConfig_init; the table is freed with the configuration. */
void HTSuffix_configDefaults(HTLibraryConfig *config);
void HTSuffix_freeTable(HTLibraryConfig *config);

void HTAddClient(const char *extension, const char *pattern, float value, HTLibraryConfig *config,
                 HTThdGlobals *record);
void HTClient_lookup(const char *user_agent, HTThdGlobals *record);
void HTClient_clearList(HTLibraryConfig *config);

/* Splits the last path component of name at its dots into pool copies;
 * parts needs HT_SPLIT_PARTS_MAX slots. Returns the number of parts. */
int HTSplitFilename(const char *name, char **parts, HTThdGlobals *record);
HTContentDescription *HTGetContentDescription(char **parts, int count, HTRequest *request, HTThdGlobals *record);
HTAtom *HTFileFormat(const char *name, HTAtom **encoding, HTAtom **language, HTAtom **charset,
                     HTThdGlobals *record);

HT_END_DECLS
