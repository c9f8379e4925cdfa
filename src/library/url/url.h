#pragma once
/* The URL toolkit: splitting a URL into its parts in place, rebuilding a URL
 * from the parts of a URL and a base URL, simplifying paths, expressing a URL
 * relative to another, escaping and unescaping, and a few cleaners. Results
 * that need memory come from the calling thread's memory pool. */

#include "library/core/ht_defs.h"

HT_BEGIN_DECLS

/* Five pointers into the scanned text, or null. */
typedef struct HTURLParts {
    char *scheme;
    char *host;     /* everything between "//" and the next "/", user and port included */
    char *absolute; /* the path after the "/" that follows the host or begins the URL */
    char *relative; /* the text after the scheme when it does not begin with "/" */
    char *fragment; /* between the first and the second "#" */
} HTURLParts;

#define PARSE_ACCESS 0x10
#define PARSE_HOST 0x08
#define PARSE_PATH 0x04
#define PARSE_ANCHOR 0x02
#define PARSE_PUNCTUATION 0x01
#define PARSE_NO_DEFAULT_PATH 0x20
#define PARSE_ALL 0x1F

/* Escape classes: a byte stays unescaped when its table entry shares a bit
 * with the mask. */
#define URL_XALPHAS 1
#define URL_XPALPHAS 2
#define URL_PATH 4

void HTParse_scan(char *text, HTURLParts *parts, int length);
/* The destination must hold both URLs plus 10 bytes; may clear parts of base. */
void HTParse_format(HTURLParts *url, HTURLParts *base, char *destination, int flags, HTThdGlobals *record);
char *HTParse(const char *url, const char *base, int flags, HTThdGlobals *record);
char *HTParseWithLen(const char *url, int url_length, const char *base, int base_length, int flags,
                     HTThdGlobals *record);
void HTParse_cleanParts(HTURLParts *parts);
char *HTSimplify(char *text, HTThdGlobals *record);
char *HTRelative(const char *url, const char *base, HTThdGlobals *record);
char *HTEscape(const char *text, int mask, HTThdGlobals *record);
char *HTUnEscape(char *text);
int HTCleanTelnetString(char *text);
char *HTStrip(char *text);
/* The port text; writes NULs into the text. */
const char *HTParse_getPort(char *text);

HT_END_DECLS
