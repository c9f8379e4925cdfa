#pragma once
/* Set-Cookie rewriting for responses served as a reverse proxy: the domain of
 * cookies by a configured table of domain pairs, and the junction path put in
 * front of the path of selected cookies. */

#include "library/core/ht_defs.h"

HT_BEGIN_DECLS

void HTRWC_AddDomainPatterns(const char *domain, const char *replacement);
/* Empties the table (for tests and reconfiguration). */
void HTRWC_ClearDomainPatterns(void);
int HTRWC_HasDomainPatterns(void);
void HTRWC_SetCookieDomain(HTThdGlobals *record);
void *HTRWC_junctionRewriteSetCookie(HTList *cookie_names, HTThdGlobals *record);

HT_END_DECLS
