#pragma once
/* The Gopher gateway: "gopher" addresses to selectors sent to a Gopher
 * server, with menus and CSO phone-book answers turned into HTML pages (or
 * text for "www/save"), search pages for index items without a query, and
 * documents passed through the presentation stack. HTLoadGopher itself is
 * declared with the other protocol clients in library/request/request.h. */

#include "library/atoms/atom.h"
#include "library/core/ht_defs.h"
#include "library/stream/stream.h"

HT_BEGIN_DECLS

/* error_code values of the gateway. */
#define HT_ERROR_GOPHER_NO_PHYSICAL 2006
#define HT_ERROR_GOPHER_EMPTY_ADDRESS 2007
#define HT_ERROR_CSO_SAVE_WITHOUT_QUERY 2600

#define HT_GOPHER_DEFAULT_PORT 70

/* The page and text writers read the answer from the input socket until its
 * end (or a menu's "." line) and free the stream when done. */
void parse_menu(HTInputSocket *input, HTAnchor *anchor, HTStream *stream, HTThdGlobals *record);
void save_menu(HTInputSocket *input, HTStream *stream, HTThdGlobals *record);
void parse_cso(HTInputSocket *input, HTStream *stream, HTThdGlobals *record);
void save_cso(HTInputSocket *input, HTStream *stream, HTThdGlobals *record);
/* One linked menu item; text is the display text as the server sent it and
 * link an href already URL-escaped. Absent type and encoding: null. */
void write_anchor(const char *text, const char *link, const char *kind, const char *alt, const char *type,
                  const char *encoding, HTStream *stream, HTThdGlobals *record);
/* Decodes percent escapes of escaped into out (as long as escaped, plus one);
 * gives the decoded length, which counts a decoded NUL too. */
int de_escape(char *out, const char *escaped);
/* The table of bytes a selector may keep unescaped in a link. */
void go_init_acceptable(void);

HT_END_DECLS
