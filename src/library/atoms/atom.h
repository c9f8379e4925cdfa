#pragma once
/* Atoms, the library's interned strings (every media type, encoding and
 * protocol name is one unique HTAtom, so formats compare by pointer), and
 * anchors, the per-request record of the address being loaded. Atoms live
 * until the process ends; anchors live in their thread's memory pool. */

#include <stddef.h>

#include "library/core/ht_defs.h"

HT_BEGIN_DECLS

#define HT_ATOM_CHAINS 437

struct HTAtom {
    struct HTAtom *next;
    char *name;
    size_t length;
};

extern HTAtom *hash_table[HT_ATOM_CHAINS];

extern HTAtom *WWW_SOURCE, *WWW_PRESENT, *WWW_MIME, *WWW_PRINT, *WWW_UNKNOWN, *WWW_PLAINTEXT, *WWW_POSTSCRIPT,
    *WWW_RICHTEXT, *WWW_AUDIO, *WWW_HTML, *WWW_BINARY, *WWW_BOOK, *WWW_ENC_7BIT, *WWW_ENC_8BIT, *WWW_ENC_EBCDIC,
    *WWW_ENC_BINARY, *WWW_ENC_COMPRESS, *WWW_SSI, *WWW_PDF, *HTMIMEWrapper_name, *HTHACKWrapper_name,
    *HTWSRCConvert_name, *Atom_ftp, *Atom_http, *Atom_gopher, *Atom_https;

/* Creates the atom mutex; start-up calls it before HTAtom_Init. */
int HTAtom_createMutex(void);
void HTAtom_Init(void);
void HTLoadGlobalAtoms(void);
HTAtom *HTAtom_for(const char *name);
HTAtom *HTAtom_lookup(const char *name, int chain);
HTAtom *HTAtom_hardlookup(const char *name, int chain);
const char *HTAtom_getName(const HTAtom *atom);

typedef struct HTProtocol HTProtocol;

typedef struct HTAnchor {
    char *address;
    HTAtom *format;
    char *title;
    void *spare1;
    HTProtocol *protocol;
    char *physical;
    void *spare2;
    HTThdGlobals *owner;
} HTAnchor;

HTAnchor *HTAnchor_findAddress(const char *address, HTThdGlobals *record);
int HTAnchor_delete(HTAnchor *anchor);
char *HTAnchor_address(HTAnchor *anchor);
void HTAnchor_setAddress(HTAnchor *anchor, const char *address);
char *HTAnchor_physical(HTAnchor *anchor);
void HTAnchor_setPhysical(HTAnchor *anchor, const char *address, HTThdGlobals *record);
HTProtocol *HTAnchor_protocol(HTAnchor *anchor);
void HTAnchor_setProtocol(HTAnchor *anchor, HTProtocol *protocol);
HTAtom *HTAnchor_format(HTAnchor *anchor);
void HTAnchor_setFormat(HTAnchor *anchor, HTAtom *format);
char *HTAnchor_title(HTAnchor *anchor);
void HTAnchor_setTitle(HTAnchor *anchor, const char *title);
void HTAnchor_appendTitle(HTAnchor *anchor, const char *text);

HT_END_DECLS
